// Deterministic test values shared by the tests and their child program.
#pragma once

#include <cstdint>
#include <string>

namespace config_test {

// Random bytes 1..255 without CR and LF, with CR LF line breaks mixed in when asked
// (the one line-break form that comes back unchanged), never containing the
// line-break token itself. The same seed always gives the same value.
std::string RandomValue(uint32_t seed, size_t length, bool lineBreaks);

// A value that names its writer, iteration and length in a header, so that a reader
// can rebuild the whole expected value from the header and tell a torn one.
std::string TaggedValue(int writer, int iteration, size_t length);
// True when text is empty or is exactly the tagged value its header names.
bool IsWholeTaggedValue(const std::string& text, int* writer = nullptr, int* iteration = nullptr);

}  // namespace config_test
