#include "TestSupport.h"

#include <fstream>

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
    std::string cmd = commandLine;
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    rtl::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}

DecimalSeparator::DecimalSeparator(const std::string& separator) : shown_(LocaleDecimalSeparator()) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kInternational, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        char buffer[16] = {};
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
    WriteDecimal(shown_);  // the cache back to what the process saw before
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kInternational, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, "sDecimal");
        RegCloseKey(key);
    }
}

std::string LocaleDecimalSeparator() {
    char buffer[8] = {};
    GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buffer, sizeof buffer);
    return buffer;
}

}  // namespace testsupport
