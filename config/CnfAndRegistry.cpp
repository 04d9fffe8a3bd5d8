/*
 * Builds the path of cnf.ini from the Windows folder and reads or writes it through a TSafeIniFile
 * made for each call. It also keeps time-stamped markers under one HKEY_LOCAL_MACHINE key. A
 * marker's value name joins the three parts with the calling process and thread ids, so
 * ClearRegistryEvent finds only a marker that SetRegistryEvent stored from the same thread of the
 * same process.
 */
#include "CnfAndRegistry.h"

#include <windows.h>

#include "DateTime.h"
#include "Exceptions.h"
#include "Format.h"
#include "SafeIniFiles.h"
#include "Win32.h"

namespace config {

const char RegistryEventsKey[] = "SOFTWARE\\Tarvolin\\Orvex\\RegistryEvents";

std::string WindowsDirectory() {
    std::string path(MAX_PATH, '\0');
    UINT n = GetWindowsDirectoryA(&path[0], static_cast<UINT>(path.size()));
    if (n > path.size()) {
        // The answer is the size needed: a longer folder must not be cut or overrun.
        path.assign(n, '\0');
        n = GetWindowsDirectoryA(&path[0], static_cast<UINT>(path.size()));
        // If the second answer still does not fit, the length becomes 0. A failing call also
        // returns 0, so the result is then the backslash alone.
        if (n >= path.size()) n = 0;
    }
    // Drops the unused tail of nulls, leaving exactly the folder's characters.
    path.resize(n);
    return path + "\\";
}

std::string CnfFileName() { return WindowsDirectory() + "cnf.ini"; }

void WriteCnfString(const std::string& section, const std::string& key, const std::string& value) {
    TSafeIniFile ini(CnfFileName());
    ini.WriteString(section, key, value);
}

std::string ReadCnfQuotedString(const std::string& section, const std::string& key, const std::string& fallback) {
    TSafeIniFile ini(CnfFileName());
    return ini.ReadQuotedString(section, key, fallback, '`');
}

TIniSectionSnapshot ReadCnfSection(const std::string& section) {
    TSafeIniFile ini(CnfFileName());
    return ini.ReadSectionSnapshot(section);
}

std::string RegistryEventName(const std::string& a, const std::string& b, const std::string& c) {
    // The ids make the name distinct per thread, so parallel threads with the same three parts
    // keep separate markers.
    return rtl::Format("%s_%s_%s (%d, %d)", {a, b, c, static_cast<unsigned long>(GetCurrentProcessId()),
                                               static_cast<unsigned long>(GetCurrentThreadId())});
}

void SetRegistryEvent(const std::string& a, const std::string& b, const std::string& c) {
    rtl::UniqueRegKey key;
    // Creates the key when missing; when that fails no marker is left, and no error is raised.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, RegistryEventsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return;
    const std::string name = RegistryEventName(a, b, c);
    const double now = rtl::Now();
    // The value is the 8 bytes of the double from rtl::Now, stored as REG_BINARY in the machine's
    // byte order.
    LONG rc = RegSetValueExA(key.get(), name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(&now),
                             sizeof now);
    // Only a failed write raises; the message names the value and the system's error text.
    if (rc != ERROR_SUCCESS)
        throw rtl::ERegistryException(rtl::Format("Не удалось записать значение реестра '%s': %s",
                                                  {name, rtl::SysErrorMessage(static_cast<DWORD>(rc))}));
}

void ClearRegistryEvent(const std::string& a, const std::string& b, const std::string& c) {
    rtl::UniqueRegKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, RegistryEventsKey, 0, KEY_ALL_ACCESS, key.put()) != ERROR_SUCCESS) return;
    const std::string name = RegistryEventName(a, b, c);
    // Asking first keeps a missing value silent, so clearing twice does no harm.
    if (RegQueryValueExA(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
        RegDeleteValueA(key.get(), name.c_str());  // a failed delete leaves the marker, as a trace
}

}  // namespace config
