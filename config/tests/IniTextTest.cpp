// The INI layer's text side without the store: a section's listing read in memory, and
// the fixed text forms of dates, times and numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IniText.h"
#include "ValueFormat.h"

namespace config {
namespace {

TIniSectionSnapshot Snapshot(const std::string& listing) {
    return TIniSectionSnapshot::FromListing("cnf.ini", false, listing.data(), listing.size());
}

TEST(SectionListing, EntriesReadAsTheStoreReadsThem) {
    const std::string listing = std::string("Key=  plain  ") + '\0' + "QUOTED=\" blanks \"" + '\0' + "single='x'" +
                                '\0' + "key=second" + '\0' + "NoValue" + '\0' + "Lines=a<@\\n@>b" + '\0' + '\0';
    const TIniSectionSnapshot s = Snapshot(listing);
    EXPECT_EQ("plain", s.ReadString("kEY", "d"));       // the first of two equal keys
    EXPECT_EQ(" blanks ", s.ReadString("quoted", "d"));  // one pair of quotes removed
    EXPECT_EQ("x", s.ReadString("single", "d"));
    EXPECT_EQ("d", s.ReadString("NoValue", "d"));       // listed without "=": missing
    EXPECT_EQ("a\r\nb", s.ReadString("lines", "d"));
    EXPECT_EQ("fallback", s.ReadString("missing", "fallback  "));
    EXPECT_EQ("q", s.ReadQuotedString("missing", "`q`", '`'));
}

TEST(SectionListing, ChunksJoinOnlyWithTheirHash) {
    const std::string first(MaxChunkLength, 'a');
    const std::string hash = std::to_string(ValueHash(first));
    auto listing = [&](const std::string& storedHash) {
        return "V=" + first + '\0' + "V__$Count=2" + '\0' + "V__$Hash=" + storedHash + '\0' + "V__$Line2=tail" + '\0';
    };
    EXPECT_EQ(first + "tail", Snapshot(listing(hash)).ReadString("v", ""));
    EXPECT_EQ(first, Snapshot(listing("1")).ReadString("v", ""));  // another writer replaced the key
}

// The store may hand over a listing cut inside its last entry: it is read up to its
// size and not a byte further.
TEST(SectionListing, ListingCutShortIsReadWithinItsSize) {
    const std::string text = std::string("a=1") + '\0' + "b=22";
    const std::vector<char> listing(text.begin(), text.end());  // no NUL after "22"
    const TIniSectionSnapshot s = TIniSectionSnapshot::FromListing("cnf.ini", false, listing.data(), listing.size());
    EXPECT_EQ("1", s.ReadString("a", ""));
    EXPECT_EQ("22", s.ReadString("b", ""));
    EXPECT_EQ("", TIniSectionSnapshot::FromListing("cnf.ini", false, listing.data(), 2).ReadString("a", "d"));
    EXPECT_EQ("d", TIniSectionSnapshot::FromListing("cnf.ini", false, listing.data(), 1).ReadString("a", "d"));
}

}  // namespace
}  // namespace config
