#include "LogRecords.h"

#include "LogWriter.h"
#include "Text.h"
#include "Win32.h"

namespace cdhost {

namespace {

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
    if (line.size() < at) {
        record.message = rtl::Trim(line);
        return record;
    }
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
        rest = end == std::string::npos ? std::string() : rest.substr(end + 2);
    }
    record.message = rtl::Trim(rest);
    return record;
}

Judgement JudgeRecord(const LogRecord& record) {
    for (const KnownRecord& known : kKnownRecords)
        if (StartsWith(record.message, known.messageStart)) return {known.verdict, known.why};
    switch (record.level) {
    case logging::llNone: return {Verdict::Fail, "an export failed"};
    case logging::llError:
    case logging::llFailure: return {Verdict::Fail, ""};
    case logging::llWarning: return {Verdict::Fail, ""};
    default: return {Verdict::Fine, ""};
    }
}

std::string LevelName(unsigned level) {
    static const char* const names[] = {"failure", "info", "error", "failure", "warning", "event", "debug", "other"};
    return level < 8 ? names[level] : "other";
}

LogTail::LogTail(std::string path) : path_(std::move(path)) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(path_.c_str(), GetFileExInfoStandard, &data)) offset_ = data.nFileSizeLow;
}

std::vector<std::string> LogTail::TakeLines() {
    std::vector<std::string> lines;
    rtl::UniqueFile file(CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return lines;
    DWORD size = GetFileSize(file.get(), nullptr);
    if (size == INVALID_FILE_SIZE) return lines;
    if (size < offset_) offset_ = 0;  // the log was cut from its front
    if (size > offset_) {
        std::string chunk(size - offset_, '\0');
        SetFilePointer(file.get(), static_cast<LONG>(offset_), nullptr, FILE_BEGIN);
        DWORD got = 0;
        if (!ReadFile(file.get(), &chunk[0], static_cast<DWORD>(chunk.size()), &got, nullptr)) got = 0;
        chunk.resize(got);
        offset_ += got;
        pending_ += chunk;
    }
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pending_.erase(0, end + 1);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

}  // namespace cdhost
