// What the technician's commands print, as UTF-8 lines: the library's version and
// back-end, the settings in use, the serial ports, and the explanation when the
// library cannot be loaded.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "SystemInfo.h"
#include "TestHost.h"

namespace cdhost {

// "component" or "direct" as the file's version resource names its build; empty when it
// names none (an older build, another file).
std::string BuildOf(const FileVersion& resource);

// "2.00" for 200.
std::string VersionText(int32_t version);

// The library file, its version resource (or that it has none: back-end unknown),
// GetVersion when `host` is loaded, and where the component's ProgID leads.
std::vector<std::string> VersionReport(const std::string& dllPath, testhost::TestHost* host);
// For an integrator: the file's build, version, commit, SHA-256 and signer. `broken` is
// set when the file is missing or its signature does not match its bytes.
std::vector<std::string> VerifyReport(const std::string& dllPath, bool& broken);
// Every setting the library uses, defaults marked with "*", and unusable texts explained.
std::vector<std::string> ConfigReport();
// Only the settings whose text cannot be used, one line each (for the self-test).
std::vector<std::string> SettingProblems();
std::vector<std::string> PortsReport();

// Why the library could not be loaded from `dllPath` (`error` from LoadLibrary), where
// it was looked for and what to copy there.
std::vector<std::string> LibraryMissingReport(const std::string& dllPath, DWORD error, bool named);

}  // namespace cdhost
