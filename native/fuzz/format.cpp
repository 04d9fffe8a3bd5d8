// Format with any format text over a fixed set of arguments of every kind: either a
// text or EConvertError, never anything else; the parts of the result that do not
// come from directives are the format's own bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "Exceptions.h"
#include "Format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    rtl::FormatSettings settings = rtl::FormatSettings::Fixed();
    if (in.ConsumeBool()) {
        settings.decimalSeparator = ',';
        settings.thousandSeparator = ' ';
    }
    double real;
    const uint64_t bits = in.ConsumeIntegral<uint64_t>();
    std::memcpy(&real, &bits, sizeof real);
    const int whole = in.ConsumeIntegral<int>();
    const std::string text = in.ConsumeRandomLengthString(64);
    const std::string format = in.ConsumeRemainingBytesAsString();
    const rtl::FormatArgs args = {whole, real, text, 12, -5, 3.25, "Цена", static_cast<const void*>(nullptr),
                                  INT_MAX, INT_MIN, std::numeric_limits<double>::quiet_NaN(), -1e300};
    try {
        const std::string out = rtl::Format(format, args, settings);
        // Without a "%" the format is its own result.
        if (format.find('%') == std::string::npos && out != format) std::abort();
    } catch (const rtl::EConvertError&) {
        // A malformed format or a mismatched argument: refused as a whole.
    }
    return 0;
}
