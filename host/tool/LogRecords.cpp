/*
 * Turns one line of the library's log into a level and a message and judges it: a fixed table of
 * known message openings is tried first, and only when none matches does the level decide.
 */
#include "LogRecords.h"

#include "LogRecordFormat.h"
#include "Text.h"

namespace cdhost {

namespace {

// Also the offset where a level tag is looked for: the tag is compared at position 23 exactly,
// with no blank skipped first.
constexpr size_t kTimestampLength = 23;  // dd.mm.yyyy hh:nn:ss.zzz

struct KnownRecord {
    const char* messageStart;  // code page 1251 (the sources' narrow literals are)
    Verdict verdict;
    const char* why;
};

// Records whose level alone would mislead a technician.
const KnownRecord kKnownRecords[] = {
    {"Обращение к устаревшему методу ShowData()", Verdict::Fine, "written at every ShowData"},
    {"При попытке загрузки драйвера дисплея покупателя произошла ошибка", Verdict::Fine,
     "the component was not registered: the library runs regsvr32 itself, the next records tell how that went"},
    {"Установка драйвера дисплея покупателя выполнена", Verdict::Fine, "the library registered the component"},
    {"Значение \"", Verdict::Fail, "a setting in cnf.ini cannot be used: `CdHost.exe config` explains it"},
    {"Мониторов: 1; монитора номер ", Verdict::Fine,
     "a till with one monitor: the customer's screen is a window of CustDisplayWindowWidth x CustDisplayWindowHeight "
     "in its corner"},
    {"Output error for port COM", Verdict::Fail,
     "the display's line stopped taking bytes: cable, adapter, or the port's driver"},
};

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

}  // namespace

LogRecord ParseLogRecord(const std::string& line) {
    LogRecord record;
    record.line = line;
    record.level = logging::llNone;
    size_t at = kTimestampLength;
    // A line too short for a timestamp keeps no level and becomes the whole message.
    if (line.size() < at) {
        record.message = rtl::Trim(line);
        return record;
    }
    // The first level whose non-empty tag matches wins; with none, the level stays llNone and the
    // message starts right after the timestamp.
    for (unsigned level = logging::llInfo; level <= logging::llOther; ++level) {
        const std::string& tag = logging::LevelTag(level);
        if (!tag.empty() && line.compare(at, tag.size(), tag) == 0) {
            record.level = level;
            at += tag.size();
            break;
        }
    }
    std::string rest = line.substr(at);
    if (StartsWith(rest, " [ver ")) {
        size_t end = rest.find("] ");
        // A "[ver" prefix without its closing "] " leaves an empty message.
        rest = end == std::string::npos ? std::string() : rest.substr(end + 2);
    }
    record.message = rtl::Trim(rest);
    return record;
}

Judgement JudgeRecord(const LogRecord& record) {
    // The table overrides the level, in table order, by prefix of the trimmed message, so an error
    // record can be judged Fine.
    for (const KnownRecord& known : kKnownRecords)
        if (StartsWith(record.message, known.messageStart)) return {known.verdict, known.why};
    switch (record.level) {
    // Records with no level tag are taken as an export's failure.
    case logging::llNone: return {Verdict::Fail, "an export failed"};
    case logging::llError:
    case logging::llFailure: return {Verdict::Fail, ""};
    case logging::llWarning: return {Verdict::Fail, ""};
    default: return {Verdict::Fine, ""};
    }
}

std::string LevelName(unsigned level) {
    static const char* const names[] = {"failure", "info", "error", "failure", "warning", "event", "debug", "other"};
    // Levels of 8 and above print as "other".
    return level < 8 ? names[level] : "other";
}

}  // namespace cdhost
