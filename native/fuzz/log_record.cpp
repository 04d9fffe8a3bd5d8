// The host tool's reader of log records: any line (a record of another version, a
// torn or foreign one) parsed and judged; and every record the library's own formatter
// writes read back with its level and message.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "DateTime.h"
#include "LogRecordFormat.h"
#include "LogRecords.h"
#include "Text.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) {
        const std::string line = in.ConsumeRemainingBytesAsString();
        const cdhost::LogRecord record = cdhost::ParseLogRecord(line);
        Check(record.line == line);
        Check(record.message.size() <= line.size());
        cdhost::JudgeRecord(record);
        cdhost::LevelName(record.level);
        return 0;
    }
    const unsigned level = in.ConsumeIntegralInRange<unsigned>(0, 9);
    rtl::DateTimeParts moment;
    moment.year = in.ConsumeIntegralInRange<int>(1, 9999);
    moment.month = in.ConsumeIntegralInRange<int>(1, 12);
    moment.day = in.ConsumeIntegralInRange<int>(1, 28);
    moment.hour = in.ConsumeIntegralInRange<int>(0, 23);
    moment.minute = in.ConsumeIntegralInRange<int>(0, 59);
    moment.second = in.ConsumeIntegralInRange<int>(0, 59);
    moment.millisecond = in.ConsumeIntegralInRange<int>(0, 999);
    const std::string message = in.ConsumeRemainingBytesAsString();
    logging::RecordSwitches switches;
    switches.prefix = "[ver 2,00]";
    switches.dateTimeFormat = "dd.mm.yyyy hh:nn:ss.zzz";
    const std::string line = logging::FormatRecord(message, level, switches, rtl::EncodeDateTime(moment),
                                                   rtl::FormatSettings::Fixed(), 1, 2);
    if (line.empty()) {
        Check(rtl::Trim(message).empty());  // nothing to write
        return 0;
    }
    const cdhost::LogRecord record = cdhost::ParseLogRecord(line);
    Check(record.level == (level <= logging::llOther ? level : logging::llNone));
    Check(record.message == rtl::Trim(message));
    return 0;
}
