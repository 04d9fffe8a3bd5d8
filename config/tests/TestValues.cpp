/*
 * Deterministic test values. RandomValue draws bytes from a seeded mt19937. TaggedValue adds a
 * header and seeds from the writer and the iteration. IsWholeTaggedValue parses that header and
 * builds the value again to compare it in full.
 */
#include "TestValues.h"

#include <cstdio>
#include <random>

#include "ValueFormat.h"

namespace config_test {

std::string RandomValue(uint32_t seed, size_t length, bool lineBreaks) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<int> breakChance(0, 63);
    std::string text;
    text.reserve(length);
    while (text.size() < length) {
        // A break is allowed only when two places remain, so the result is exactly length bytes;
        // each allowed place has a one-in-64 chance.
        if (lineBreaks && length - text.size() >= 2 && breakChance(rng) == 0) {
            text += "\r\n";
            continue;
        }
        int b = byte(rng);
        if (b == '\r' || b == '\n') b = 'x';
        text += static_cast<char>(b);
    }
    // Overwriting the first character removes that occurrence of the token, and the search
    // restarts until none is left.
    for (size_t pos; (pos = text.find(config::LineBreakToken)) != std::string::npos;) text[pos] = 'x';
    return text;
}

std::string TaggedValue(int writer, int iteration, size_t length) {
    char header[64];
    std::snprintf(header, sizeof header, "W%dI%dL%u|", writer, iteration, static_cast<unsigned>(length));
    // For example, writer 2 and iteration 5 give seed 200011, and length 10 gives the header
    // "W2I5L10|".
    return header + RandomValue(static_cast<uint32_t>(writer * 100003 + iteration), length, true);
}

bool IsWholeTaggedValue(const std::string& text, int* writer, int* iteration) {
    if (text.empty()) return true;
    int w, i;
    unsigned length;
    int consumed = 0;
    // %n is not counted in the return value of 3 and is written only when the scan reaches '|', so
    // a consumed count of 0 means the header ended early.
    if (std::sscanf(text.c_str(), "W%dI%dL%u|%n", &w, &i, &length, &consumed) != 3 || consumed == 0) return false;
    if (writer) *writer = w;
    if (iteration) *iteration = i;
    return text == TaggedValue(w, i, length);
}

}  // namespace config_test
