// What a technician types at CdHost's prompt or in a script: numbers with either
// decimal separator against the C library's reading of the same number, whole numbers
// against strtoll, and the split into a command word and its text.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "InputParsing.h"
#include "Text.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    double decimal = 0;
    if (cdhost::ParseDecimal(text, decimal)) {
        std::string normal = rtl::Trim(text);
        for (char& c : normal)
            if (c == ',') c = '.';
        Check(normal.find_first_not_of("+-.0123456789") == std::string::npos);
        errno = 0;
        char* end = nullptr;
        const double reference = std::strtod(normal.c_str(), &end);
        Check(end == normal.c_str() + normal.size());
        Check(decimal == reference || (errno == ERANGE && decimal == 0));
    }
    long whole = 0;
    if (cdhost::ParseWhole(text, whole)) {
        const std::string trimmed = rtl::Trim(text);
        errno = 0;
        char* end = nullptr;
        const long long reference = std::strtoll(trimmed.c_str(), &end, 10);
        Check(errno == 0 && end == trimmed.c_str() + trimmed.size() && reference == whole);
        Check(whole >= INT32_MIN && whole <= INT32_MAX);
    }
    std::string rest;
    const std::string word = cdhost::FirstWord(text, rest);
    Check(word.find_first_of(" \t") == std::string::npos);
    Check(word.size() + rest.size() <= text.size());
    Check(text.find(word) != std::string::npos);
    if (!rest.empty()) Check(text.compare(text.size() - rest.size(), rest.size(), rest) == 0);
    return 0;
}
