/*
 * Implements the long-value layout. SplitValue encodes a value and cuts it into chunks, quoting
 * every chunk the reader would trim or unquote, and hashes the first chunk. JoinStoredValue
 * reverses this through a caller's reader. It decodes the first key and appends the further chunks
 * only when the count and hash keys agree with that first chunk.
 */
#include "ValueFormat.h"

#include "Format.h"

namespace config {

const char LineBreakToken[] = "<@\\n@>";

int32_t ValueHash(const std::string& text) {
    // Unsigned arithmetic makes the wrap-around defined. The final cast gives the signed value
    // that is written as decimal. For "a": h = 97, its rotation left by 13 is 794624, and 97 -
    // 794624 wraps to -794527.
    uint32_t h = 0;
    for (unsigned char b : text) {
        h += b;
        h -= (h << 13) | (h >> 19);
    }
    return static_cast<int32_t>(h);
}

namespace {
bool IsQuoteSensitive(unsigned char c) {
    // The reader trims every code up to 32 and strips a matching pair of either quote.
    return c <= 32 || c == '"' || c == '\'';
}
}  // namespace

bool NeedsQuotes(const std::string& chunk) {
    // An empty chunk stays unquoted, so "" is stored as an empty key.
    if (chunk.empty()) return false;
    return IsQuoteSensitive(static_cast<unsigned char>(chunk.front())) ||
           IsQuoteSensitive(static_cast<unsigned char>(chunk.back()));
}

void ChunkList::AddChunk(const std::string& raw) {
    // Only the first chunk is kept before quoting, because the reader returns it unquoted and the
    // hash must match that text.
    if (!hasFirst) {
        firstRaw = raw;
        hasFirst = true;
    }
    if (NeedsQuotes(raw)) stored.push_back('"' + raw + '"');
    else stored.push_back(raw);
}

ChunkList SplitValue(const std::string& value, bool plainMode, const std::string& token) {
    ChunkList list;
    if (value.empty()) return list;
    std::string buffer;
    buffer.reserve(value.size() < MaxChunkLength ? value.size() + token.size() : MaxChunkLength);
    bool stopped = false;
    auto close = [&] {
        list.AddChunk(buffer);
        buffer.clear();
        // In plain mode the first closed chunk ends the work, and the rest of the value is
        // dropped.
        if (plainMode) stopped = true;
    };
    for (char c : value) {
        // The check comes before the byte is added, so a chunk closes at exactly MaxChunkLength
        // bytes.
        if (buffer.size() == MaxChunkLength) {
            close();
            if (stopped) break;
        }
        if (c == '\n') {
            // A token never straddles two chunks: it starts the next one instead.
            if (buffer.size() + token.size() > MaxChunkLength) {
                close();
                if (stopped) break;
            }
            buffer += token;
        } else if (c != '\r') {
            buffer += c;
        }
    }
    // A value made only of CR bytes leaves the buffer empty and yields no chunk at all.
    if (!stopped && !buffer.empty()) list.AddChunk(buffer);
    // The hash is set only for two or more chunks, the only case with count and hash keys.
    if (list.stored.size() > 1) list.firstHash = ValueHash(list.firstRaw);
    return list;
}

std::string DecodeValue(const std::string& raw, const std::string& token) {
    if (token.empty()) return raw;
    std::string out;
    out.reserve(raw.size());
    size_t pos = 0;
    for (;;) {
        // The search resumes after each match, so tokens are replaced left to right without
        // overlapping.
        size_t hit = raw.find(token, pos);
        if (hit == std::string::npos) break;
        out.append(raw, pos, hit - pos);
        out += "\r\n";
        pos = hit + token.size();
    }
    out.append(raw, pos, std::string::npos);
    return out;
}

std::string JoinStoredValue(const StoredReader& read, const std::string& key, const std::string& fallback,
                            bool verifyHash) {
    // A missing or non-numeric count gives kNoChunkCount, which fails the range test below, and
    // only the first chunk is returned.
    const int32_t count = rtl::StrToIntDef(DecodeValue(read(CountKey(key), "")), kNoChunkCount);
    const std::string first = read(key, fallback);
    // The hash is taken over the first chunk as read, before decoding, which is how SplitValue
    // hashed it.
    const int32_t hash = verifyHash ? ValueHash(first) : 0;
    std::string value = DecodeValue(first);
    if (count > 1 && count <= kMaxChunkCount) {
        int32_t stored;
        if (rtl::TryStrToInt(DecodeValue(read(HashKey(key), "")), stored)) {
            // With verification off, both sides are 0, so any hash text that parses lets the
            // chunks join.
            if (!verifyHash) stored = 0;
            // A missing line key reads as "" and adds nothing, so a short set of line keys yields
            // a shortened value rather than a failure.
            if (stored == hash)
                for (int32_t i = 2; i <= count; ++i) value += DecodeValue(read(LineKey(key, i), ""));
        }
    }
    return value;
}

std::string CountKey(const std::string& key) { return key + "__$Count"; }
std::string HashKey(const std::string& key) { return key + "__$Hash"; }
std::string LineKey(const std::string& key, int32_t index) { return key + "__$Line" + rtl::ZeroPadded(index); }

}  // namespace config
