/*
 * Records the library's keys in the [Port] section of cnf.ini when it is constructed. Restore then
 * puts that picture back: it deletes keys the session added, rewrites changed values, writes back
 * removed keys, flushes the profile and reports how many keys it touched.
 */
#include "SessionSettings.h"

#include <windows.h>

#include <cstring>

#include "CnfAndRegistry.h"
#include "Format.h"
#include "TillCleanup.h"

namespace cdhost {

// The section arrives as null-terminated "key=value" strings ending in an extra null. When it does
// not fit, the call returns the buffer size minus 2, so the buffer grows fourfold from 64 KiB
// until the section fits or the buffer reaches 64 MiB.
std::map<std::string, std::string> StoredLibrarySettings() {
    const std::string file = config::CnfFileName();
    std::vector<char> buffer(1 << 16);
    DWORD n = 0;
    for (;;) {
        n = GetPrivateProfileSectionA("Port", buffer.data(), static_cast<DWORD>(buffer.size()), file.c_str());
        if (n + 2 < buffer.size() || buffer.size() >= (1u << 26)) break;
        buffer.resize(buffer.size() * 4);
    }
    std::map<std::string, std::string> values;
    // Entries without '=' are skipped, keys that IsLibrarySetting rejects are left out, and a
    // repeated key keeps its last value.
    for (const char* p = buffer.data(); p < buffer.data() + n && *p; p += strlen(p) + 1) {
        const std::string line = p;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        if (IsLibrarySetting(key)) values[key] = line.substr(equals + 1);
    }
    return values;
}

SessionSettings::SessionSettings() : before_(StoredLibrarySettings()) {}

std::string SessionSettings::Restore() {
    const std::string file = config::CnfFileName();
    const std::map<std::string, std::string> now = StoredLibrarySettings();
    size_t changed = 0;
    for (const auto& [key, value] : now) {
        auto was = before_.find(key);
        if (was == before_.end()) {
            // A null value deletes the key: it did not exist before the session.
            WritePrivateProfileStringA("Port", key.c_str(), nullptr, file.c_str());
            ++changed;
        } else if (was->second != value) {
            WritePrivateProfileStringA("Port", key.c_str(), was->second.c_str(), file.c_str());
            ++changed;
        }
    }
    for (const auto& [key, value] : before_) {
        if (now.count(key)) continue;
        WritePrivateProfileStringA("Port", key.c_str(), value.c_str(), file.c_str());
        ++changed;
    }
    // Calling it with all three names null flushes the cached profile to the file.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());
    return changed == 0 ? "Settings: the session changed none of the library's keys in cnf.ini."
                        : "Settings: " + rtl::ZeroPadded(changed) +
                              " of the library's keys in cnf.ini put back as they were before the session.";
}

}  // namespace cdhost
