// A session's own settings: the library's keys of cnf.ini [Port] as they stood before
// a session (scripts write greetings, short delays and the like) are put back when it
// ends, so a session tried at a till leaves the till's settings as it found them.
// Other programs' keys are not touched.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace cdhost {

class SessionSettings {
public:
    SessionSettings();  // remembers the library's keys as stored now
    SessionSettings(const SessionSettings&) = delete;
    SessionSettings& operator=(const SessionSettings&) = delete;

    // Puts every library key back as it was (removing the ones the session added);
    // the keys changed back, one line.
    std::string Restore();

private:
    std::map<std::string, std::string> before_;  // key -> stored text, as written in the file
};

// The library's keys of section [Port] as stored (no quotes taken off), by key.
std::map<std::string, std::string> StoredLibrarySettings();

}  // namespace cdhost
