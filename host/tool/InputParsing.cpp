/*
 * Parses what a technician types: decimal and whole numbers through std::from_chars after
 * trimming, and the first word of a command line.
 */
#include "InputParsing.h"

#include <charconv>
#include <climits>

#include "Text.h"

namespace cdhost {

// Each comma or dot becomes a dot first, so "52,30" parses as 52.3; "1.2,3" has two separators and
// fails.
bool ParseDecimal(const std::string& text, double& value) {
    std::string t = rtl::Trim(text);
    size_t separators = 0;
    for (char& c : t) {
        if (c == ',' || c == '.') {
            c = '.';
            ++separators;
        } else if (!(c >= '0' && c <= '9') && c != '-' && c != '+') {
            return false;  // no exponents, no "inf": nobody types those for a price
        }
    }
    if (separators > 1) return false;
    size_t start = (!t.empty() && t[0] == '+') ? 1 : 0;
    // Rejects a lone "+", "++5" and "+-5"; from_chars takes a leading minus but no plus, hence the
    // skip.
    if (start >= t.size() || t[start] == '+' || (start == 1 && t[start] == '-')) return false;
    const char* first = t.data() + start;
    const char* last = t.data() + t.size();
    // from_chars does not follow the C run-time's locale, which the library's host may change.
    auto result = std::from_chars(first, last, value, std::chars_format::fixed);
    // The whole text must be consumed: "5+3" stops at the plus and fails.
    return result.ec == std::errc() && result.ptr == last;
}

bool ParseWhole(const std::string& text, long& value) {
    std::string t = rtl::Trim(text);
    size_t start = (!t.empty() && t[0] == '+') ? 1 : 0;
    if (start >= t.size() || (start == 1 && t[start] == '-')) return false;
    long long v = 0;
    const char* last = t.data() + t.size();
    auto result = std::from_chars(t.data() + start, last, v);
    // Read as long long so that "3000000000" fails the 32-bit range check.
    if (result.ec != std::errc() || result.ptr != last || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<long>(v);
    return true;
}

std::string FirstWord(const std::string& text, std::string& rest) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    // For "  show  a b" the word is "show" and rest is " a b": only one blank is dropped.
    rest = end < text.size() ? text.substr(end + 1) : std::string();
    return text.substr(i, end - i);
}

}  // namespace cdhost
