// The text side of the INI layer, apart from the store: the fixed text forms of dates,
// times and numbers, what the store's reader makes of a stored text, and a section read
// in one go and looked up in memory.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "DateTime.h"
#include "FormatSettings.h"

namespace config {

// Unit-wide: check the first chunk's hash before joining chunks (TSafeIniFile too).
inline bool VerifyHash = true;

extern const char QuoteChar[];  // default quote of ReadQuotedString

// Fixed forms: "dd.mm.yyyy", "hh:nn:ss.zzzz", '.' as date, ':' as time and '.' as
// decimal separator. Built once, from the user's locale for everything else.
const rtl::FormatSettings& IniFormatSettings();

std::string IniDateToStr(rtl::TDateTime value);      // 07.12.2026
std::string IniTimeToStr(rtl::TDateTime value);      // 14:05:09.042
std::string IniDateTimeToStr(rtl::TDateTime value);  // date, and " time" unless h, n, s are all 0
std::string IniFloatToStr(double value);             // general form, 15 digits, '.'
bool TryIniStrToDate(const std::string& text, rtl::TDateTime& value);
bool TryIniStrToTime(const std::string& text, rtl::TDateTime& value);
bool TryIniStrToDateTime(const std::string& text, rtl::TDateTime& value);
bool TryIniStrToFloat(const std::string& text, double& value);

// What the store's reader returns for a stored text: one pair of enclosing single or
// double quotes removed, cut to its buffer of 65535 characters with the terminator.
std::string ReaderValue(const std::string& stored);
// The reader's default: trailing blanks cut (a default of blanks keeps one), then
// unquoted like a stored text.
std::string ReaderDefault(const std::string& fallback);
// One pair of enclosing `quote` characters removed; 0 means QuoteChar.
std::string WithoutQuotePair(std::string text, char quote);

// The message of a read or write without a key name; %s is the file's name.
extern const char NoKeyMessage[];

// One section of a file as it stood at one moment: read in one go under the file's
// lock, then looked up in memory by the rules of TSafeIniFile::ReadString (the store's
// trimming and unquoting, long values joined, line-break tokens decoded). Several
// values read from one snapshot never mix two states of the file, and the file is
// opened once instead of once per value. The one difference: the store's listing
// leaves out comment lines, so a key that starts with ';' reads as missing.
class TIniSectionSnapshot {
public:
    TIniSectionSnapshot() = default;
    // From the store's listing of a section: "key=value" entries, each ended by a NUL,
    // up to an empty entry or `size` bytes.
    static TIniSectionSnapshot FromListing(const std::string& fileName, bool plainMode, const char* listing,
                                           size_t size);

    std::string ReadString(const std::string& key, const std::string& fallback) const;
    // As TSafeIniFile::ReadQuotedString.
    std::string ReadQuotedString(const std::string& key, const std::string& fallback, char quote = 0) const;

private:
    // What the store's reader gives for one key, before decoding.
    std::string StoredText(const std::string& key, const std::string& fallback) const;

    std::string fileName_;
    bool plainMode_ = false;
    // Lower-case key -> stored text as the store lists it (blanks trimmed, quotes
    // kept); the first of several equal keys, as the store's lookup finds it. A key
    // listed without "=" has no value and reads as missing.
    std::map<std::string, std::optional<std::string>> entries_;
};

}  // namespace config
