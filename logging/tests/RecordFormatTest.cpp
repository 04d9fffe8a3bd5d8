// The layout of one record line.
#include <gtest/gtest.h>

#include "DateTime.h"
#include "LogRecordFormat.h"

using namespace logging;

namespace {

// A fixed moment makes every expected timestamp a constant string.
double Moment() { return rtl::EncodeDateTime({2026, 12, 7, 5, 36, 5, 123}); }

// The fixed settings give '.' and ':' separators. The process and thread ids 4660 and 77 appear in
// the lines as "<P:4660;T:77>".
std::string Line(const std::string& message, unsigned level, const RecordSwitches& switches) {
    return FormatRecord(message, level, switches, Moment(), rtl::FormatSettings::Fixed(), 4660, 77);
}

}  // namespace

TEST(LevelTable, TagsAndMarkersInLevelOrder) {
    // Element n is the tag for level n. Level 0 has an empty tag, and each other tag starts with
    // its own blank.
    const char* tags[] = {"", " [инф]", " [ошиб]", " [сбой]", " [вним]", " [событ]", " [отлад]", " [другое]"};
    // Character n of the string is the marker for level n, so level 4 gives '#'.
    const char markers[] = "-+?!#$%@";
    for (unsigned level = 0; level < 8; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(tags[level], LevelTag(level));
        EXPECT_EQ(markers[level], LevelMarker(level));
    }
    // A level past the table gives an empty tag instead of an out-of-range read.
    EXPECT_EQ("", LevelTag(8));
    EXPECT_EQ("", LevelTag(255));
}

TEST(FormatRecord, LayoutForEverySwitch) {
    struct Case {
        const char* name;
        unsigned level;
        bool marker, tag, pid, tid;
        const char* prefix;
        const char* message;
        const char* expected;
    };
    // In the expected lines the marker goes first, then the timestamp, the tag, the prefix, the
    // ids and the message. A message that is blank after trimming yields an empty string, whatever
    // the switches say.
    const Case cases[] = {
        {"defaults, info", 1, false, true, false, false, "", "hello", "07.12.2026 05:36:05.123 [инф] hello"},
        {"level 0 has no tag and no double blank", 0, false, true, false, false, "", "hello",
         "07.12.2026 05:36:05.123 hello"},
        {"prefix after the tag", 1, false, true, false, false, "[ver 2,00]", "msg",
         "07.12.2026 05:36:05.123 [инф] [ver 2,00] msg"},
        {"marker in front of the timestamp", 4, true, true, false, false, "", "w",
         "# 07.12.2026 05:36:05.123 [вним] w"},
        {"marker of level 0", 0, true, true, false, false, "", "w", "- 07.12.2026 05:36:05.123 w"},
        {"tag switched off", 2, false, false, false, false, "", "e", "07.12.2026 05:36:05.123 e"},
        {"process and thread", 7, false, true, true, true, "", "o", "07.12.2026 05:36:05.123 [другое] <P:4660;T:77> o"},
        {"process only", 5, false, true, true, false, "", "o", "07.12.2026 05:36:05.123 [событ] <P:4660> o"},
        {"thread only", 6, false, true, false, true, "", "o", "07.12.2026 05:36:05.123 [отлад] <T:77> o"},
        {"everything", 3, true, true, true, true, "pre", "all",
         "! 07.12.2026 05:36:05.123 [сбой] pre <P:4660;T:77> all"},
        {"outer blanks and line breaks trimmed, inner kept", 1, false, true, false, false, "",
         " \t\r\n a  b\r\nc \r\n", "07.12.2026 05:36:05.123 [инф] a  b\r\nc"},
        {"blank message gives an empty line", 1, true, true, true, true, "pre", " \r\n\t ", ""},
        {"empty message gives an empty line", 0, false, true, false, false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fields not set here, such as the prefix, are overwritten on every pass, so one case does
        // not leak into the next.
        RecordSwitches switches;
        switches.showLevelMarker = c.marker;
        switches.showLevelTag = c.tag;
        switches.showProcessId = c.pid;
        switches.showThreadId = c.tid;
        switches.prefix = c.prefix;
        EXPECT_EQ(c.expected, Line(c.message, c.level, switches));
    }
}

TEST(FormatRecord, SeparatorsComeFromTheSettingsGiven) {
    rtl::FormatSettings slashes = rtl::FormatSettings::Fixed();
    slashes.dateSeparator = '/';
    slashes.timeSeparator = '-';
    // The date separator '/' and the time separator '-' are taken from the settings given. The '.'
    // before the milliseconds stays.
    EXPECT_EQ("07/12/2026 05-36-05.123 m", FormatRecord("m", 0, RecordSwitches{}, Moment(), slashes, 1, 1));
}
