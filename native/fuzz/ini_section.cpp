// A section of cnf.ini as the store lists it, in any bytes a hand-edited file can give:
// read into a snapshot and every key looked up, plainly and with its quotes removed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "IniText.h"
#include "ValueFormat.h"

using namespace config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The listing as the store hands it over, not always ended by a NUL.
    const std::vector<char> listing(data, data + size);
    for (bool plain : {false, true}) {
        const TIniSectionSnapshot snapshot =
            TIniSectionSnapshot::FromListing("cnf.ini", plain, listing.data(), listing.size());
        // Every name in the listing, and the fallbacks' own rules.
        size_t start = 0;
        for (size_t i = 0; i <= size; ++i) {
            if (i < size && data[i] != 0 && data[i] != '=') continue;
            std::string name(reinterpret_cast<const char*>(data) + start, i - start);
            start = i + 1;
            if (name.empty()) continue;
            const std::string value = snapshot.ReadString(name, name);
            const std::string quoted = snapshot.ReadQuotedString(name, name, '`');
            if (quoted.size() > value.size()) std::abort();
        }
    }
    return 0;
}
