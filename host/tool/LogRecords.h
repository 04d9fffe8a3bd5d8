// The library's log as the host tool reads it: records appended since a point, split
// into level and message, and judged for a technician (is this record a sign of a
// fault?). The judging rules are a table, so records the library learns to write
// later get their verdict in one place.
#pragma once

#include <string>

namespace cdhost {

struct LogRecord {
    std::string line;     // as written, code page 1251
    unsigned level = 0;   // logging::LogLevel; llNone for records without a level tag
    std::string message;  // after the timestamp, the tag and the "[ver ...]" prefix
};

// "07.12.2026 05:36:05.123 [вним] [ver 2,00] text" and its untagged form.
LogRecord ParseLogRecord(const std::string& line);

enum class Verdict {
    Fine,  // what a working library writes: shown as information
    Fail,  // a fault: the step that wrote it fails
};

struct Judgement {
    Verdict verdict = Verdict::Fine;
    std::string why;  // a short English explanation for the technician; may be empty
};

// Errors, failures of exports (untagged records) and warnings are faults, except the
// warnings a working library gives on purpose (ShowData's deprecation notice, the
// registration attempt that the library follows up itself).
Judgement JudgeRecord(const LogRecord& record);

// The level tag in English, for output: "info", "warning", "error", "failure" ...
std::string LevelName(unsigned level);

}  // namespace cdhost
