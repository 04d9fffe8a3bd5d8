// Helpers of the library's tests: the test program's folder, the library's log, the
// component double's registration, the user's decimal separator, and save-and-restore
// guards for cnf.ini and registry values that the tests change.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

std::string ExeDir();  // with a trailing backslash
std::string LogPath();
void DeleteLog();
// The log's lines, without line breaks; none when the file does not exist.
std::vector<std::string> LogLines();
std::vector<std::string> LogLinesOf(const std::string& path);
// Runs a command line and returns its exit code, or -1 when it could not run.
int RunAndWait(const std::string& commandLine);
// Sets HKCU\Control Panel\International "sDecimal" for the lifetime of the object and
// puts the earlier value (or its absence) back.
class DecimalSeparator {
public:
    explicit DecimalSeparator(const std::string& separator);
    ~DecimalSeparator();
    DecimalSeparator(const DecimalSeparator&) = delete;
    DecimalSeparator& operator=(const DecimalSeparator&) = delete;

private:
    std::string shown_;  // what GetLocaleInfoA answered before
    bool hadValue_ = false;
    std::string saved_;
};
// The user's decimal separator as GetLocaleInfoA reports it.
std::string LocaleDecimalSeparator();

// cnf.ini in the Windows folder.
std::string CnfPath();
// One value of section "Port" written as it stands, straight through the profile
// functions (so blanks and quotes are the test's own).
void WriteCnfRaw(const std::string& key, const std::string& value);
// Saves cnf.ini (or its absence), removes it so that the test starts from an empty
// file, and puts the saved state back on destruction.
class CnfIniBackup {
public:
    CnfIniBackup();
    ~CnfIniBackup();
    CnfIniBackup(const CnfIniBackup&) = delete;
    CnfIniBackup& operator=(const CnfIniBackup&) = delete;

private:
    bool existed_ = false;
    std::string content_;
};

// Saves one value under HKEY_LOCAL_MACHINE (or its absence), removes it, and puts the
// saved state back on destruction.
class HklmValueBackup {
public:
    HklmValueBackup(std::string key, std::string name);
    ~HklmValueBackup();
    HklmValueBackup(const HklmValueBackup&) = delete;
    HklmValueBackup& operator=(const HklmValueBackup&) = delete;

private:
    std::string key_, name_;
    bool existed_ = false;
    DWORD type_ = 0;
    std::vector<uint8_t> data_;
};
// Reads a value under HKEY_LOCAL_MACHINE; false when it is not there.
bool ReadHklmValue(const std::string& key, const std::string& name, DWORD& type, std::vector<uint8_t>& data);
void WriteHklmValue(const std::string& key, const std::string& name, DWORD type, const std::vector<uint8_t>& data);
void DeleteHklmValue(const std::string& key, const std::string& name);
// Names of the values under an HKEY_LOCAL_MACHINE key.
std::vector<std::string> HklmValueNames(const std::string& key);

// Registers or unregisters the component double next to the test program with the
// system's regsvr32; true when regsvr32 succeeded. `threadingModel` is what the
// registration writes as ThreadingModel ("none" for no value); Apartment by default.
bool RegisterDouble(bool registered = true, const char* threadingModel = nullptr);
// Registers the double with a threading model for its lifetime, and as an apartment
// server again afterwards.
class DoubleRegistration {
public:
    explicit DoubleRegistration(const char* threadingModel) : ok_(RegisterDouble(true, threadingModel)) {}
    ~DoubleRegistration() { RegisterDouble(true); }
    DoubleRegistration(const DoubleRegistration&) = delete;
    DoubleRegistration& operator=(const DoubleRegistration&) = delete;
    bool Registered() const { return ok_; }

private:
    bool ok_;
};
// Whether the double's ProgID leads to a class now.
bool DoubleRegistered();

}  // namespace testsupport
