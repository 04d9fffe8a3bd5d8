/*
 * Removes what the library leaves in the registry, in the till's log folder and, on request, in
 * cnf.ini, and adds one line to a CleanupReport for each thing removed, kept or failed.
 * RemoveLibraryTraces runs the steps in a fixed order: the library's key, the marker values,
 * RegistryEventsKey and the two parent keys (each taken only when empty), then the log and the
 * settings. A failed step marks the report and the run goes on; only an exception ends it early.
 */
#include "TillCleanup.h"

#include <windows.h>

#include <cstring>

#include "CnfAndRegistry.h"
#include "Format.h"
#include "SafeIniFiles.h"
#include "ScreenView.h"
#include "Text.h"
#include "Win32.h"

namespace cdhost {

namespace {

const char kOrvexKey[] = "SOFTWARE\\Tarvolin\\Orvex";
const char kTarvolinKey[] = "SOFTWARE\\Tarvolin";
const char kLibraryKey[] = "SOFTWARE\\Tarvolin\\Orvex\\CustomerDisplay";
const char kMarkerPrefix[] = "CustomerDisplay_";

// The test is case-sensitive; a text shorter than the prefix gives false.
bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

std::string Reason(LONG error) { return HostToUtf8(rtl::SysErrorMessage(static_cast<DWORD>(error))); }

// Deletes an HKLM key that holds no subkeys; `onlyEmpty` keeps one that still holds values.
void DeleteKey(const char* path, bool onlyEmpty, CleanupReport& report) {
    // With onlyEmpty false, a key that has values but no subkeys is still deleted; a key with
    // subkeys is always reported as kept.
    const std::string name = std::string("HKLM\\") + path;
    rtl::UniqueRegKey key;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.put());
    // A missing key is noted only when onlyEmpty is false, which among the calls here is the
    // library's own key; the parent keys pass silently.
    if (rc == ERROR_FILE_NOT_FOUND) {
        if (!onlyEmpty) report.lines.push_back("not there: " + name);
        return;
    }
    DWORD subkeys = 0, values = 0;
    // An open failure other than not-found skips the query and the delete, and ends in the FAILED
    // line with that error.
    if (rc == ERROR_SUCCESS)
        rc = RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                              nullptr, nullptr, nullptr);
    key.reset();
    if (rc == ERROR_SUCCESS && (subkeys > 0 || (onlyEmpty && values > 0))) {
        report.lines.push_back("kept: " + name + " (other programs' entries are in it)");
        return;
    }
    if (rc == ERROR_SUCCESS) rc = RegDeleteKeyA(HKEY_LOCAL_MACHINE, path);
    if (rc == ERROR_SUCCESS) {
        report.lines.push_back("removed: " + name);
    } else {
        report.lines.push_back("FAILED to remove " + name + ": " + Reason(rc));
        report.failed = true;
    }
}

// The library's markers of unfinished calls; the other values of the key stay.
void RemoveMarkers(CleanupReport& report) {
    const std::string name = std::string("HKLM\\") + config::RegistryEventsKey;
    rtl::UniqueRegKey key;
    // KEY_SET_VALUE is needed so that RegDeleteValueA can use the same handle.
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, config::RegistryEventsKey, 0, KEY_READ | KEY_SET_VALUE, key.put());
    if (rc == ERROR_FILE_NOT_FOUND) return;
    if (rc != ERROR_SUCCESS) {
        report.lines.push_back("FAILED to open " + name + ": " + Reason(rc));
        report.failed = true;
        return;
    }
    std::vector<std::string> markers;
    // Names are collected first and deleted afterwards, because deleting while enumerating by
    // index shifts later values down and some would be skipped.
    for (DWORD i = 0;; ++i) {
        // 16384 bytes hold the longest value name the registry allows, plus its terminator.
        char value[16384];
        DWORD length = sizeof value;
        rc = RegEnumValueA(key.get(), i, value, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        // The prefix match is case-sensitive; an error other than the end of the list just skips
        // that index.
        if (rc == ERROR_SUCCESS && StartsWith(std::string(value, length), kMarkerPrefix))
            markers.emplace_back(value, length);
    }
    for (const std::string& marker : markers) {
        rc = RegDeleteValueA(key.get(), marker.c_str());
        if (rc == ERROR_SUCCESS) {
            report.lines.push_back("removed: " + name + " value \"" + HostToUtf8(marker) + "\"");
        } else {
            report.lines.push_back("FAILED to remove " + name + " value \"" + HostToUtf8(marker) + "\": " + Reason(rc));
            report.failed = true;
        }
    }
}

void RemoveLog(const std::string& hostFolder, CleanupReport& report) {
    const std::string folder = hostFolder + "LogFiles";
    const std::string log = folder + "\\CustomerDisplay.log";
    if (GetFileAttributesA(log.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (DeleteFileA(log.c_str())) {
            report.lines.push_back("removed: " + HostToUtf8(log));
        } else {
            report.lines.push_back("FAILED to remove " + HostToUtf8(log) + ": " + Reason(static_cast<LONG>(GetLastError())));
            report.failed = true;
        }
    }
    // RemoveDirectoryA removes only an empty folder; any failure, whatever its cause, is reported
    // as kept and not as a failure.
    if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    if (RemoveDirectoryA(folder.c_str()))
        report.lines.push_back("removed: " + HostToUtf8(folder));
    else
        report.lines.push_back("kept: " + HostToUtf8(folder) + " (other files are in it)");
}

void RemoveSettings(CleanupReport& report) {
    const std::string file = config::CnfFileName();
    // When there is no cnf.ini there is nothing to do, and the report gets no line.
    if (GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    config::TSafeIniFile ini(file);
    config::TStrings keys;
    ini.ReadSection("Port", keys);
    size_t removed = 0, kept = 0;
    for (const std::string& key : keys) {
        // Keys of other programs are only counted, never changed.
        if (!IsLibrarySetting(key)) {
            ++kept;
            continue;
        }
        ini.DeleteKey("Port", key);
        ++removed;
    }
    // The file is updated once, after every library key has been deleted.
    ini.UpdateFile();
    report.lines.push_back("removed: " + rtl::ZeroPadded(removed) + " keys of the library in " + HostToUtf8(file) +
                           " [Port]; kept " + rtl::ZeroPadded(kept) + " keys of other programs");
}

}  // namespace

// Only the key and a value named Folder must exist; the value's data is not read.
bool PackageInstalled() {
    rtl::UniqueRegKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvolin\\Orvex\\CustomerDisplayPackage", 0, KEY_QUERY_VALUE,
                      key.put()) != ERROR_SUCCESS)
        return false;
    return RegQueryValueExA(key.get(), "Folder", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool IsLibrarySetting(const std::string& key) {
    // The test ignores case: "custdisplayenabled" and "CUSTOMERDISPLAY_X" match, while
    // "CustomerDisplayX" does not.
    const std::string upper = rtl::UpperCaseAscii(key);
    return StartsWith(upper, "CUSTDISPLAY") || StartsWith(upper, "CUSTOMERDISPLAY_");
}

CleanupReport RemoveLibraryTraces(const std::string& hostFolder, bool settings) {
    CleanupReport report;
    try {
        // Children go first: kLibraryKey lies under kOrvexKey, which lies under kTarvolinKey, so
        // each parent's subkey count can drop to zero before its own turn comes.
        DeleteKey(kLibraryKey, false, report);
        RemoveMarkers(report);
        // The library made these keys on its way to its markers; another program's
        // entries keep them.
        DeleteKey(config::RegistryEventsKey, true, report);
        DeleteKey(kOrvexKey, true, report);
        DeleteKey(kTarvolinKey, true, report);
        RemoveLog(hostFolder, report);
        if (settings) RemoveSettings(report);
    } catch (const std::exception& e) {
        report.lines.push_back(std::string("FAILED: ") + HostToUtf8(e.what()));
        report.failed = true;
    }
    return report;
}

}  // namespace cdhost
