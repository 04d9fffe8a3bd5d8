/*
 * Byte helpers that need no locale: trimming codes up to 32 at both ends, and upper case for ASCII
 * letters only.
 */
#include "Text.h"

namespace rtl {

std::string Trim(const std::string& text) {
    // An all-blank text leaves begin equal to end, so the result is empty.
    size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
    return text.substr(begin, end - begin);
}

std::string UpperCaseAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace rtl
