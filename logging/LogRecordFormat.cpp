/*
 * Builds one log record line. The message is trimmed first, and an all-blank message gives an
 * empty string. Otherwise the parts are appended in a fixed order: optional level marker,
 * formatted timestamp, optional level tag, prefix, then process and thread numbers, then the
 * message.
 */
#include "LogRecordFormat.h"

#include "DateTime.h"
#include "Format.h"
#include "Text.h"

namespace logging {

namespace {

// One character per level, indexed by level 0 to 7.
const char* const kLevelMarkers = "-+?!#$%@";

const std::string kLevelTags[8] = {
    "", " [инф]", " [ошиб]", " [сбой]", " [вним]", " [событ]", " [отлад]", " [другое]",
};

}  // namespace

const std::string& LevelTag(unsigned level) {
    static const std::string none;
    // Levels 8 and above get a static empty string, so the returned reference stays valid after
    // the call.
    return level < 8 ? kLevelTags[level] : none;
}

// A level of 8 or more gets a space instead of a marker.
char LevelMarker(unsigned level) { return level < 8 ? kLevelMarkers[level] : ' '; }

std::string FormatRecord(const std::string& message, unsigned level, const RecordSwitches& switches,
                         double timestamp, const rtl::FormatSettings& settings, unsigned long processId,
                         unsigned long threadId) {
    std::string text = rtl::Trim(message);
    if (text.empty()) return std::string();
    std::string line;
    if (switches.showLevelMarker) {
        line += LevelMarker(level);
        line += ' ';
    }
    line += rtl::FormatDateTime(switches.dateTimeFormat, timestamp, settings);
    if (switches.showLevelTag) line += LevelTag(level);
    if (!switches.prefix.empty()) line += " " + switches.prefix;
    // With both numbers switched on they share one bracket, as " <P:…;T:…>", rather than two.
    if (switches.showProcessId && switches.showThreadId)
        line += " <P:" + rtl::ZeroPadded(processId) + ";T:" + rtl::ZeroPadded(threadId) + ">";
    else if (switches.showProcessId)
        line += " <P:" + rtl::ZeroPadded(processId) + ">";
    else if (switches.showThreadId)
        line += " <T:" + rtl::ZeroPadded(threadId) + ">";
    line += " " + text;
    return line;
}

}  // namespace logging
