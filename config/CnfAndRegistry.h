// Values of the installation's shared configuration file (cnf.ini in the Windows
// folder), single ones or a whole section at once, each access through its own
// TSafeIniFile so that it is locked against the other programs, and time-stamped
// markers in the registry that an unfinished operation leaves behind.
#pragma once

#include <string>

#include "SafeIniFiles.h"

namespace config {

extern const char RegistryEventsKey[];  // under HKEY_LOCAL_MACHINE

// The Windows folder with a trailing backslash ("\" alone when the system cannot tell).
std::string WindowsDirectory();
std::string CnfFileName();  // WindowsDirectory() + "cnf.ini"

void WriteCnfString(const std::string& section, const std::string& key, const std::string& value);
// The stored value without one pair of enclosing back-quotes.
std::string ReadCnfQuotedString(const std::string& section, const std::string& key, const std::string& fallback);
// A whole section at one moment, for reading several related values (read them with
// ReadQuotedString(key, fallback, '`') for what ReadCnfQuotedString gives).
TIniSectionSnapshot ReadCnfSection(const std::string& section);

// "a_b_c (process, thread)" for the calling thread.
std::string RegistryEventName(const std::string& a, const std::string& b, const std::string& c);
// Stores the current time (8-byte date-time) under the event name. Silent when the
// key cannot be opened; raises ERegistryException when the value cannot be written.
void SetRegistryEvent(const std::string& a, const std::string& b, const std::string& c);
// Removes the event name when present; silent otherwise.
void ClearRegistryEvent(const std::string& a, const std::string& b, const std::string& c);

}  // namespace config
