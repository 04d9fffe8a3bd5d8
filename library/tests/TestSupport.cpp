/*
 * Test helpers that act on the world outside the process: they read the library's log next to the
 * test program, run child processes, and provide scoped guards. Each guard follows the same
 * pattern: its constructor records the current state of the user's decimal separator, cnf.ini in
 * the Windows folder or one HKEY_LOCAL_MACHINE value, then changes it, and its destructor writes
 * the recorded state back or deletes what the test left. The process keeps its own caches of
 * locale and profile data, so these are refreshed around changes to the decimal separator and
 * cnf.ini, and later reads then see the new state.
 */
#include "TestSupport.h"

#include <objbase.h>

#include <fstream>
#include <iterator>

#include "Win32.h"

namespace testsupport {

namespace {
const char kInternational[] = "Control Panel\\International";

// Wine keeps the user's locale values cached in the process, so a registry write
// alone is not seen by GetLocaleInfoA; SetLocaleInfoA writes the same registry value
// and refreshes the cache.
void WriteDecimal(const std::string& value) {
    SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, value.c_str());
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kInternational, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
        // The size counts the terminating zero, so a one-character separator such as "," stores 2
        // bytes.
        RegSetValueExA(key, "sDecimal", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        RegCloseKey(key);
    }
}
}  // namespace

std::string ExeDir() { return rtl::ExeDirectory(); }
std::string LogPath() { return ExeDir() + "LogFiles\\CustomerDisplay.log"; }
void DeleteLog() { DeleteFileA(LogPath().c_str()); }

std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    // Binary mode passes CRLF through, so each line that getline returns ends in '\r' and has to
    // be trimmed; blank lines are dropped, and a missing file yields an empty vector.
    std::ifstream in(LogPath(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

int RunAndWait(const std::string& commandLine) {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // CreateProcessA may write into its command-line buffer, so it gets a private, non-const copy.
    std::string cmd = commandLine;
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    // Both handles are owned here, so they are closed on return even though only the process
    // handle is waited on.
    rtl::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    // This is read only after the wait, so it is the final exit code rather than STILL_ACTIVE.
    GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}

// shown_ is taken before anything is written, so the destructor can bring the locale cache back to
// what this process saw.
DecimalSeparator::DecimalSeparator(const std::string& separator) : shown_(LocaleDecimalSeparator()) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kInternational, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        char buffer[16] = {};
        // One byte is held back, so the zeroed buffer stays terminated even if the stored string
        // has no terminator; a value that does not fit fails the query and is treated as absent.
        DWORD size = sizeof buffer - 1, type = 0;
        if (RegQueryValueExA(key, "sDecimal", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ) {
            hadValue_ = true;
            saved_ = buffer;
        }
        RegCloseKey(key);
    }
    WriteDecimal(separator);
}

DecimalSeparator::~DecimalSeparator() {
    if (hadValue_) {
        WriteDecimal(saved_);
        return;
    }
    // When there was no registry value, the cache is reset first and the value is then deleted, so
    // that its absence is restored as well.
    WriteDecimal(shown_);  // the cache back to what the process saw before
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kInternational, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, "sDecimal");
        RegCloseKey(key);
    }
}

std::string LocaleDecimalSeparator() {
    char buffer[8] = {};
    // If the call fails, the zeroed buffer makes this return an empty string.
    GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buffer, sizeof buffer);
    return buffer;
}

}  // namespace testsupport

namespace testsupport {

std::vector<std::string> LogLinesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::string CnfPath() {
    char buffer[MAX_PATH] = {};
    UINT n = GetWindowsDirectoryA(buffer, MAX_PATH);
    // GetWindowsDirectoryA returns the length without a trailing backslash, which is why the
    // backslash is added here.
    return std::string(buffer, n) + "\\cnf.ini";
}

void WriteCnfRaw(const std::string& key, const std::string& value) {
    WritePrivateProfileStringA("Port", key.c_str(), value.c_str(), CnfPath().c_str());
    // A call with all null arguments flushes the cached file, so the value is on disk before a
    // test reads the file or the library reads it.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, CnfPath().c_str());
}

namespace {
// The profile functions keep the file cached in the process; flush before the file is
// read, replaced or removed behind their back.
void FlushProfileCache() { WritePrivateProfileStringA(nullptr, nullptr, nullptr, CnfPath().c_str()); }
}  // namespace

CnfIniBackup::CnfIniBackup() {
    FlushProfileCache();
    std::ifstream in(CnfPath(), std::ios::binary);
    if (in) {
        existed_ = true;
        content_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The stream is closed so that it no longer holds the file when DeleteFileA removes it.
    in.close();
    DeleteFileA(CnfPath().c_str());
    // Flushing again drops any cached copy of the deleted file, so profile reads start from an
    // empty file.
    FlushProfileCache();
}

CnfIniBackup::~CnfIniBackup() {
    FlushProfileCache();
    // The file is deleted and then rewritten from the saved bytes, which gives back exactly the
    // old content; if there was no file before, it simply stays deleted.
    DeleteFileA(CnfPath().c_str());
    if (existed_) {
        std::ofstream out(CnfPath(), std::ios::binary);
        out.write(content_.data(), static_cast<std::streamsize>(content_.size()));
    }
    FlushProfileCache();
}

bool ReadHklmValue(const std::string& key, const std::string& name, DWORD& type, std::vector<uint8_t>& data) {
    rtl::UniqueRegKey k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, k.put()) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    // The first query only learns the size. A zero-length value still gets a one-byte buffer so
    // that data.data() is usable, and the resize on the next line then shrinks the vector back to
    // the real length, which may be 0.
    if (RegQueryValueExA(k.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    data.assign(size ? size : 1, 0);
    if (RegQueryValueExA(k.get(), name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return false;
    data.resize(size);
    return true;
}

void WriteHklmValue(const std::string& key, const std::string& name, DWORD type, const std::vector<uint8_t>& data) {
    rtl::UniqueRegKey k;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, k.put(), nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueExA(k.get(), name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
}

void DeleteHklmValue(const std::string& key, const std::string& name) {
    rtl::UniqueRegKey k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, k.put()) != ERROR_SUCCESS) return;
    RegDeleteValueA(k.get(), name.c_str());
}

std::vector<std::string> HklmValueNames(const std::string& key) {
    std::vector<std::string> names;
    rtl::UniqueRegKey k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, k.put()) != ERROR_SUCCESS) return names;
    for (DWORD i = 0;; ++i) {
        char name[512];
        DWORD size = sizeof name;
        if (RegEnumValueA(k.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // RegEnumValueA returns the name's length without the terminator in size, so the name is
        // copied by that length.
        names.emplace_back(name, size);
    }
    return names;
}

HklmValueBackup::HklmValueBackup(std::string key, std::string name) : key_(std::move(key)), name_(std::move(name)) {
    // The value is removed whether or not it existed, so every test starts without it; type_ and
    // data_ are only meaningful when existed_ is true.
    existed_ = ReadHklmValue(key_, name_, type_, data_);
    DeleteHklmValue(key_, name_);
}

HklmValueBackup::~HklmValueBackup() {
    if (existed_)
        WriteHklmValue(key_, name_, type_, data_);
    else
        DeleteHklmValue(key_, name_);
}

bool RegisterDouble(bool registered, const char* threadingModel) {
    // regsvr32 inherits the environment; the double's registration reads it.
    SetEnvironmentVariableA("DRVDSPL_THREADING", threadingModel);
    // ExeDir ends in a backslash, so with registered false this builds, for example, regsvr32.exe
    // /u /s "<dir>DrvDspl.dll"; a process that cannot start returns -1 and counts as failure.
    const bool ok = RunAndWait(std::string("regsvr32.exe ") + (registered ? "" : "/u ") + "/s \"" + ExeDir() +
                               "DrvDspl.dll\"") == 0;
    // Passing null removes the variable again, so it does not leak into later child processes.
    SetEnvironmentVariableA("DRVDSPL_THREADING", nullptr);
    return ok;
}

bool DoubleRegistered() {
    CLSID clsid;
    // This succeeds only while the ProgID resolves to a CLSID in the registry, so it reflects the
    // state after the latest register or unregister.
    return SUCCEEDED(CLSIDFromProgID(L"DrvDspl.v1_2", &clsid));
}

}  // namespace testsupport
