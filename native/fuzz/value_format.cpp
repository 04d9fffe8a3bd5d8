// Long values through their whole way: encoded into chunks, listed as the store lists
// a section, and read back by the section reader. What is written reads back the same:
// line breaks as CR LF, a CR alone dropped. Plain mode keeps the first chunk. (A value
// that holds the line-break token's own text, or makes it when a CR is dropped, is the
// format's limit: that text reads as a line break unless a chunk's end cuts it.)
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "IniText.h"
#include "ValueFormat.h"

using namespace config;

namespace {

// The stored form of a whole value before it is cut: CR dropped, LF as the token.
std::string Encoded(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\n') out += LineBreakToken;
        else if (c != '\r') out += c;
    }
    return out;
}

// What the reader gives back: CR dropped, LF as CR LF.
std::string ReadForm(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\n') out += "\r\n";
        else if (c != '\r') out += c;
    }
    return out;
}

// Whether the token's text stands in the value itself, once its CRs are dropped.
bool HoldsToken(const std::string& value) {
    std::string text;
    for (char c : value)
        if (c != '\r') text += c;
    return text.find(LineBreakToken) != std::string::npos;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool plain = in.ConsumeBool();
    // Long values are a piece repeated past the chunk size, so that chunk ends fall on
    // every kind of byte and token.
    const size_t length = in.ConsumeBool() ? in.ConsumeIntegralInRange<size_t>(0, 3 * MaxChunkLength + 20) : 0;
    std::string piece = in.ConsumeRemainingBytesAsString();
    // A listing cannot hold a NUL: the store ends a value there.
    for (char& c : piece)
        if (c == '\0') c = ' ';
    std::string value = piece;
    if (length > 0 && !piece.empty()) {
        value.clear();
        while (value.size() < length) value += piece;
        value.resize(length);
    }

    const ChunkList chunks = SplitValue(value, plain);
    std::string listing;
    for (size_t i = 0; i < chunks.stored.size(); ++i) {
        Check(chunks.stored[i].size() <= MaxChunkLength + 2);
        const std::string key = i == 0 ? std::string("Value") : LineKey("Value", static_cast<int32_t>(i + 1));
        listing += key + "=" + chunks.stored[i] + '\0';
    }
    if (chunks.stored.size() > 1) {
        listing += CountKey("Value") + "=" + std::to_string(chunks.stored.size()) + '\0';
        listing += HashKey("Value") + "=" + std::to_string(chunks.firstHash) + '\0';
    }
    if (chunks.stored.empty()) listing += std::string("Value=") + '\0';
    listing += '\0';

    const TIniSectionSnapshot snapshot = TIniSectionSnapshot::FromListing("cnf.ini", false, listing.data(),
                                                                          listing.size());
    const std::string back = snapshot.ReadString("Value", "missing");
    const std::string encoded = Encoded(value);
    if (HoldsToken(value)) return 0;
    if (!plain) {
        Check(back == ReadForm(value));
    } else {
        // The first chunk alone, never a token cut in two.
        const std::string first = chunks.stored.empty() ? std::string() : chunks.firstRaw;
        Check(encoded.compare(0, first.size(), first) == 0);
        Check(back == DecodeValue(first));
    }
    return 0;
}
