// What the library and CdHost leave on a till, taken away at removal: the library's
// registry key, its markers under RegistryEvents (and that key and its parents when
// nothing else is left in them), its log and the log folder when it is empty, and, on
// request, the library's own keys of cnf.ini. Other programs' values, files and
// cnf.ini keys stay.
#pragma once

#include <string>
#include <vector>

namespace cdhost {

struct CleanupReport {
    std::vector<std::string> lines;  // what was removed, what was not there, what failed (UTF-8)
    bool failed = false;             // something there could not be removed
};

// `hostFolder` is the till program's folder with a trailing backslash; `settings` also
// removes the library's keys of section [Port] of cnf.ini.
CleanupReport RemoveLibraryTraces(const std::string& hostFolder, bool settings);

// True while the installer package is installed: it remembers its folder under
// HKLM\SOFTWARE\Tarvolin\Orvex\CustomerDisplayPackage until its own removal.
bool PackageInstalled();

// True for the keys of section [Port] that the library reads: "CustDisplay..." and
// "CustomerDisplay_...".
bool IsLibrarySetting(const std::string& key);

}  // namespace cdhost
