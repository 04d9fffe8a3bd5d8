// The layout of one log record: timestamp, level tag, prefix, process and thread
// numbers, message. Other programs and the host tool read records back by it.
#pragma once

#include <cstdint>
#include <string>

#include "FormatSettings.h"

namespace logging {

enum LogLevel : uint8_t { llNone, llInfo, llError, llFailure, llWarning, llEvent, llDebug, llOther };

// " [инф]" and the others; empty for llNone and for levels above llOther.
const std::string& LevelTag(unsigned level);
// "-+?!#$%@", one character per level.
char LevelMarker(unsigned level);

struct RecordSwitches {
    bool showLevelMarker = false;
    bool showLevelTag = true;
    bool showProcessId = false;
    bool showThreadId = false;
    std::string prefix;
    std::string dateTimeFormat = "dd/mm/yyyy hh:nn:ss.zzz";
};

// One record line without its line break. Pure: the caller supplies the moment and
// the process and thread numbers.
std::string FormatRecord(const std::string& message, unsigned level, const RecordSwitches& switches,
                         double timestamp, const rtl::FormatSettings& settings, unsigned long processId,
                         unsigned long threadId);

}  // namespace logging
