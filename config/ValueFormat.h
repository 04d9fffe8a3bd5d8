// How a value of any length, with line breaks and with blanks or quotes at its ends,
// is laid out in INI keys that hold one line each and come back trimmed and
// unquoted. Other programs open the same files, so every detail here is a file
// format: the line-break token, the chunk size, the quoting rule, the auxiliary key
// names and the hash that guards the joining of chunks.
//
//   K              first chunk (the whole value when it fits; empty for "")
//   K__$Count      number of chunks n, only when n >= 2
//   K__$Hash       ValueHash of the first chunk as stored (unquoted), signed decimal
//   K__$Line2..n   the remaining chunks
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace config {

// Stands for one line break inside a stored value: '<' '@' '\' 'n' '@' '>'.
extern const char LineBreakToken[];
// The reader's buffer is 65535 bytes: less the terminator and two quotes.
constexpr size_t MaxChunkLength = 65532;

// 32-bit add-and-rotate hash over the bytes of the text.
int32_t ValueHash(const std::string& text);

// Whether a chunk must be stored between double quotes to survive the INI reader,
// which trims blanks and removes one pair of enclosing quotes.
bool NeedsQuotes(const std::string& chunk);

// The chunks of one value as they go into the keys.
struct ChunkList {
    std::vector<std::string> stored;  // possibly quoted
    std::string firstRaw;             // first chunk before quoting
    bool hasFirst = false;
    int32_t firstHash = 0;            // ValueHash(firstRaw), set when stored.size() > 1

    void AddChunk(const std::string& raw);
};

// Encodes a value: CR dropped, LF replaced by the token, cut into chunks of at most
// MaxChunkLength with no token split between two chunks. Plain mode keeps only the
// first chunk.
ChunkList SplitValue(const std::string& value, bool plainMode, const std::string& token = LineBreakToken);

// Replaces every token in one stored chunk by CR LF. An empty token leaves the text.
std::string DecodeValue(const std::string& raw, const std::string& token = LineBreakToken);

// What the store gives for one key: trimmed and unquoted, before decoding; the
// fallback when the key is missing.
using StoredReader = std::function<std::string(const std::string& key, const std::string& fallback)>;

// The count read when K__$Count is missing or not a number.
constexpr int32_t kNoChunkCount = -65535;
// A 32-bit process cannot hold a value of 2 GiB, so a larger count is damage; walking
// it key by key would take hours instead of failing.
constexpr int32_t kMaxChunkCount = 32768;

// The read rule of a value under key K: K decoded, followed by its further chunks when
// K__$Count says there are several and K__$Hash matches the first chunk as stored (with
// verifyHash off any valid hash text joins them). Anything else gives the first chunk
// alone: another writer replaced K without this layout.
std::string JoinStoredValue(const StoredReader& read, const std::string& key, const std::string& fallback,
                            bool verifyHash);

std::string CountKey(const std::string& key);
std::string HashKey(const std::string& key);
std::string LineKey(const std::string& key, int32_t index);

}  // namespace config
