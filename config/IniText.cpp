/*
 * Handles the text side of the INI layer. Dates, times and numbers are converted to and from fixed
 * forms, using a copy of the user's locale with its separators forced. Two helpers return what the
 * profile reader would give for a stored text or for a default. A section snapshot is built from a
 * NUL-separated listing. A snapshot's ReadString looks up the lower-cased key and passes the
 * stored text or the default through ReaderValue or ReaderDefault. It then either decodes
 * line-break tokens or lets JoinStoredValue pull further chunks from the same map. The date and
 * time parsers share one Scanner cursor and reject any trailing text that is not blank.
 */
#include "IniText.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Exceptions.h"
#include "Format.h"
#include "Guarded.h"
#include "Text.h"
#include "ValueFormat.h"

namespace config {

const char QuoteChar[] = "\"";
const char NoKeyMessage[] = "Не указано название переменной. Имя файла: %s";

namespace {

const char kDateFormat[] = "dd.mm.yyyy";
const char kTimeFormat[] = "hh:nn:ss.zzzz";
const char kDateSeparator[] = ".";
const char kTimeSeparator[] = ":";
const char kDecimalSeparator[] = ".";

constexpr size_t kReadBufferSize = 65535;

// An empty separator constant keeps the locale's own separator instead of storing a NUL character.
char FirstOr(const char* text, char fallback) { return text[0] ? text[0] : fallback; }

rtl::FormatSettings BuildIniFormatSettings() {
    rtl::FormatSettings fs = rtl::FormatSettings::UserLocale();
    fs.dateSeparator = FirstOr(kDateSeparator, fs.dateSeparator);
    fs.timeSeparator = FirstOr(kTimeSeparator, fs.timeSeparator);
    fs.decimalSeparator = FirstOr(kDecimalSeparator, fs.decimalSeparator);
    return fs;
}

// Built once during static initialization. Every formatter and parser below reads these settings,
// so the separators do not follow the user's locale.
const rtl::FormatSettings gIniFormatSettings = BuildIniFormatSettings();

}  // namespace

// Matches GetPrivateProfileStringA value for value, so a value read from a section
// snapshot is the one a single read would give.
std::string ReaderValue(const std::string& stored) {
    // A quote pair counts only when both ends hold the same quote character and there are at least
    // two characters, so a lone quote stays.
    const bool quoted =
        stored.size() >= 2 && (stored.front() == '"' || stored.front() == '\'') && stored.back() == stored.front();
    const size_t start = quoted ? 1 : 0;
    const size_t rest = stored.size() - start;  // with the closing quote
    // The copy is capped at 65534 characters, the buffer minus its terminator. For example,
    // "'abc'" gives start 1 and rest 4, so the substring is "abc'".
    std::string out = stored.substr(start, std::min<size_t>(rest, kReadBufferSize - 1));
    // When rest is at most the buffer size, the last kept character is dropped, turning "abc'"
    // into "abc". Longer texts lose their closing quote to the cap instead.
    if (quoted && kReadBufferSize >= rest) out.pop_back();
    return out;
}

// Trailing blanks are cut but never the first character. For example, "ab  " becomes "ab", and "
// " stops at end 1.
std::string ReaderDefault(const std::string& fallback) {
    size_t end = fallback.size();
    while (end > 1 && fallback[end - 1] == ' ') --end;
    return ReaderValue(fallback.substr(0, end));
}

std::string WithoutQuotePair(std::string text, char quote) {
    // A zero quote falls back to QuoteChar's first character, or to a double quote if QuoteChar is
    // empty.
    if (quote == 0) quote = FirstOr(QuoteChar, '"');
    if (!text.empty() && text.front() == quote && text.back() == quote)
        text = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
    return text;
}

namespace {

// Only spaces and tabs are trimmed; other whitespace stays.
std::string TrimBlanks(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.substr(begin, end - begin);
}

// --- text to date-time in the fixed forms -------------------------------------------

struct Scanner {
    // Holds a reference, so the scanned string must outlive the Scanner.
    const std::string& s;
    size_t i = 0;
    void SkipBlanks() {
        while (i < s.size() && s[i] == ' ') ++i;
    }
    // Reads at most maxDigits digits and leaves any further digits for the next step. For example,
    // "12345" with a limit of 4 yields 1234 and leaves the cursor on '5'. Returns false when no
    // digit was read.
    bool Number(int& value, int maxDigits, int* digitsOut = nullptr) {
        int digits = 0;
        value = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && digits < maxDigits) {
            value = value * 10 + (s[i++] - '0');
            ++digits;
        }
        if (digitsOut) *digitsOut = digits;
        return digits > 0;
    }
    bool Char(char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool AtEnd() const { return i == s.size(); }
};

bool ScanDate(Scanner& sc, rtl::DateTimeParts& parts) {
    const char sep = gIniFormatSettings.dateSeparator;
    int day, month, year, yearDigits = 0;
    sc.SkipBlanks();
    // Day and month accept up to four digits each; their range is checked only by IsValidDate
    // below.
    if (!sc.Number(day, 4) || !sc.Char(sep) || !sc.Number(month, 4)) return false;
    // The current year serves both a missing year and a two-digit year.
    rtl::DateTimeParts now = rtl::DecodeDateTime(rtl::Now());
    if (sc.Char(sep)) {
        if (!sc.Number(year, 4, &yearDigits)) return false;
        if (yearDigits <= 2) {
            // Two-digit years fall into the fifty years either side of now.
            int century = now.year - 50;
            // Worked example with now.year 2026: century is 1976, and 1976/100*100 gives 1900. So
            // "80" becomes 1980, while "30" becomes 1930, which is below 1976 and so is raised to
            // 2030.
            year += century / 100 * 100;
            if (year < century) year += 100;
        }
    } else {
        // Without a second separator, the date means that day and month in the current year.
        year = now.year;
    }
    if (!rtl::IsValidDate(year, month, day)) return false;
    parts.year = year;
    parts.month = month;
    parts.day = day;
    return true;
}

bool ScanTime(Scanner& sc, rtl::DateTimeParts& parts) {
    int hour, minute, second = 0, ms = 0;
    sc.SkipBlanks();
    if (!sc.Number(hour, 2) || !sc.Char(gIniFormatSettings.timeSeparator) || !sc.Number(minute, 2)) return false;
    if (sc.Char(gIniFormatSettings.timeSeparator)) {
        if (!sc.Number(second, 2)) return false;
        // A decimal separator must be followed by a digit. The fraction is read as up to three
        // digits of milliseconds, so ":09.5" gives 5 ms, and a fourth digit is left for Finish to
        // reject.
        if (sc.Char(gIniFormatSettings.decimalSeparator) && !sc.Number(ms, 3)) return false;
    }
    // The parsed numbers cannot be negative, so only the upper bounds need checking.
    if (hour > 23 || minute > 59 || second > 59) return false;
    parts.hour = hour;
    parts.minute = minute;
    parts.second = second;
    parts.millisecond = ms;
    return true;
}

bool Finish(Scanner& sc) {
    sc.SkipBlanks();
    return sc.AtEnd();
}

}  // namespace

const rtl::FormatSettings& IniFormatSettings() { return gIniFormatSettings; }

std::string IniDateToStr(rtl::TDateTime value) {
    return rtl::FormatDateTime(kDateFormat, value, gIniFormatSettings);
}

std::string IniTimeToStr(rtl::TDateTime value) {
    return rtl::FormatDateTime(kTimeFormat, value, gIniFormatSettings);
}

std::string IniDateTimeToStr(rtl::TDateTime value) {
    rtl::DateTimeParts p = rtl::DecodeDateTime(value);
    std::string text = IniDateToStr(value);
    // Milliseconds alone do not add the time, so 00:00:00.5 is written as a bare date.
    if (p.hour != 0 || p.minute != 0 || p.second != 0) text += ' ' + IniTimeToStr(value);
    return text;
}

std::string IniFloatToStr(double value) { return rtl::FloatToStr(value, gIniFormatSettings.decimalSeparator); }

bool TryIniStrToDate(const std::string& text, rtl::TDateTime& value) {
    Scanner sc{text};
    rtl::DateTimeParts parts;
    return ScanDate(sc, parts) && Finish(sc) && rtl::TryEncodeDateTime(parts, value);
}

bool TryIniStrToTime(const std::string& text, rtl::TDateTime& value) {
    Scanner sc{text};
    rtl::DateTimeParts parts;
    if (!ScanTime(sc, parts) || !Finish(sc)) return false;
    // Computed straight as a fraction of a day with no date part; for example, 12:00 gives
    // 43200/86400 = 0.5.
    value = ((parts.hour * 60.0 + parts.minute) * 60.0 + parts.second + parts.millisecond / 1000.0) / 86400.0;
    return true;
}

bool TryIniStrToDateTime(const std::string& text, rtl::TDateTime& value) {
    Scanner sc{text};
    rtl::DateTimeParts parts;
    // The time-only retry rescans the text from its start with a fresh Scanner.
    if (!ScanDate(sc, parts)) return TryIniStrToTime(text, value);  // a time alone is a time of day 0
    // Whatever follows the date must be one time and then nothing but blanks.
    if (!Finish(sc)) {
        if (!ScanTime(sc, parts) || !Finish(sc)) return false;
    }
    return rtl::TryEncodeDateTime(parts, value);
}

bool TryIniStrToFloat(const std::string& text, double& value) {
    return rtl::TryStrToFloat(text, value, gIniFormatSettings.decimalSeparator);
}

TIniSectionSnapshot TIniSectionSnapshot::FromListing(const std::string& fileName, bool plainMode, const char* listing,
                                                     size_t size) {
    TIniSectionSnapshot snapshot;
    snapshot.fileName_ = fileName;
    snapshot.plainMode_ = plainMode;
    // "key=value" entries, each ended by a NUL; a key listed without "=" has no value.
    // A listing cut short ends inside its last entry: nothing is read past its size.
    const char* const end = listing + size;
    // The loop stops at an empty entry (a double NUL) or at the listing's end.
    for (const char* p = listing; p < end && *p;) {
        const char* stop = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
        if (!stop) stop = end;
        const std::string entry(p, stop);
        p = stop == end ? end : stop + 1;
        // The entry is split at the first '=', so a value may itself contain '='. Without any '=',
        // the whole entry is the key.
        const size_t equals = entry.find('=');
        const std::string key = rtl::AnsiLowerCase(TrimBlanks(entry.substr(0, equals)));
        std::optional<std::string> value;
        if (equals != std::string::npos) value = TrimBlanks(entry.substr(equals + 1));
        // emplace keeps the first of several equal keys, which is how the store's lookup resolves
        // duplicates.
        snapshot.entries_.emplace(key, std::move(value));
    }
    return snapshot;
}

std::string TIniSectionSnapshot::StoredText(const std::string& key, const std::string& fallback) const {
    auto found = entries_.find(rtl::AnsiLowerCase(key));
    // A missing key and a key without a value both give the fallback, treated the way the reader
    // treats a default.
    if (found == entries_.end() || !found->second) return ReaderDefault(fallback);
    return ReaderValue(*found->second);
}

std::string TIniSectionSnapshot::ReadString(const std::string& key, const std::string& fallback) const {
    return Guarded("TSafeIniFile.ReadString", [&] {
        if (key.empty()) throw rtl::EIniFileException(rtl::Format(NoKeyMessage, {fileName_}));
        // Plain mode reads one key per value. Otherwise JoinStoredValue fetches the count, hash
        // and chunk keys through StoredText, all from this same snapshot.
        if (plainMode_) return DecodeValue(StoredText(key, fallback), LineBreakToken);
        return JoinStoredValue([this](const std::string& k, const std::string& f) { return StoredText(k, f); }, key,
                               fallback, VerifyHash);
    });
}

std::string TIniSectionSnapshot::ReadQuotedString(const std::string& key, const std::string& fallback,
                                                  char quote) const {
    // The string is fully read and joined first, and only then is one pair of quotes stripped.
    return Guarded("TSafeIniFile.ReadQuotedString",
                   [&] { return WithoutQuotePair(ReadString(key, fallback), quote); });
}

}  // namespace config
