// Seeded random properties of two pure builders that every byte of outside input
// passes through: the long-value layout of the INI files (SplitValue, then each
// stored chunk read back and decoded) and the log record line (FormatRecord). The
// seed is printed; RELIABILITY_SEED repeats a run, RELIABILITY_CASES sets its size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "DateTime.h"
#include "Format.h"
#include "FormatSettings.h"
#include "ValueFormat.h"
#include "LogWriter.h"
#include "ReliabilitySupport.h"

namespace {

using reliability::EnvNumber;

class Bytes {
public:
    explicit Bytes(uint32_t seed) : rng_(seed) {}
    uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    // Mostly short texts, now and then one near or over the chunk size; the alphabet
    // leans on the bytes that matter to the formats: blanks and control codes, quotes,
    // the token's characters, CR, LF, and the upper half of the code page.
    std::string Text(size_t maxShort = 64) {
        size_t length;
        switch (Below(20)) {
            case 0: length = config::MaxChunkLength - 8 + Below(16); break;
            case 1: length = 2 * config::MaxChunkLength + Below(9) - 4; break;
            default: length = Below(static_cast<uint32_t>(maxShort) + 1);
        }
        static const char special[] = {' ', '\t', '"', '<', '@', '\\', 'n', '>', '\r', '\n', '\0', '\x01', '\x1f'};
        std::string text(length, ' ');
        for (char& c : text) {
            uint32_t kind = Below(4);
            if (kind == 0)
                c = special[Below(sizeof special)];
            else if (kind == 1)
                c = static_cast<char>(0x80 + Below(128));
            else
                c = static_cast<char>(Below(256));
        }
        return text;
    }

private:
    std::mt19937 rng_;
};

uint32_t Seed() {
    uint32_t seed = static_cast<uint32_t>(EnvNumber("RELIABILITY_SEED", GetTickCount()));
    std::printf("seed %u (RELIABILITY_SEED=%u repeats this run)\n", seed, seed);
    return seed;
}

int Cases(int normal) { return static_cast<int>(EnvNumber("RELIABILITY_CASES", normal)); }

// What a reader of one key returns for a stored chunk: one pair of enclosing quotes
// removed, as the profile reader does.
std::string Unquote(const std::string& stored) {
    if (stored.size() >= 2 && stored.front() == '"' && stored.back() == '"') return stored.substr(1, stored.size() - 2);
    return stored;
}

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string Hex(const std::string& text) {
    std::string out;
    char buffer[4];
    for (size_t i = 0; i < text.size() && i < 48; ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x ", static_cast<unsigned char>(text[i]));
        out += buffer;
    }
    return out;
}

// CR dropped, LF read back as CR LF: what the format promises to return.
std::string Normalised(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\r') continue;
        if (c == '\n') out += "\r\n";
        else out += c;
    }
    return out;
}

TEST(ValueFormatProperty, SplitThenDecodeGivesTheValueBack) {
    Bytes random(Seed());
    const int cases = Cases(3000);
    int chunksSeen = 0, quotedSeen = 0, multiChunk = 0;
    for (int n = 0; n < cases; ++n) {
        std::string value = random.Text();
        // A value that holds the token text itself cannot come back apart from a line
        // break; that is the format's own limit, not a fault.
        if (value.find(config::LineBreakToken) != std::string::npos) continue;
        const bool plain = random.Below(8) == 0;
        SCOPED_TRACE("case " + std::to_string(n) + ", length " + std::to_string(value.size()) +
                     (plain ? ", plain" : ""));
        config::ChunkList list = config::SplitValue(value, plain);
        if (value.empty()) {
            EXPECT_TRUE(list.stored.empty());
            continue;
        }
        std::string joined;
        for (size_t i = 0; i < list.stored.size(); ++i) {
            const std::string& stored = list.stored[i];
            std::string raw = Unquote(stored);
            ASSERT_FALSE(raw.empty()) << "chunk " << i;
            ASSERT_LE(raw.size(), config::MaxChunkLength) << "chunk " << i;
            // The profile reader strips a pair of either quote, so both kinds at an end
            // ask for the enclosing double quotes.
            const auto sensitive = [](char c) { return IsBlankOrControl(c) || c == '"' || c == '\''; };
            const bool mustQuote = sensitive(raw.front()) || sensitive(raw.back());
            EXPECT_EQ(mustQuote, stored.size() == raw.size() + 2)
                << "chunk " << i << " of " << list.stored.size() << ", raw bytes first "
                << static_cast<int>(static_cast<unsigned char>(raw.front())) << " last "
                << static_cast<int>(static_cast<unsigned char>(raw.back())) << ", stored first "
                << static_cast<int>(static_cast<unsigned char>(stored.front())) << " last "
                << static_cast<int>(static_cast<unsigned char>(stored.back())) << ", value " << Hex(value);
            if (mustQuote) ++quotedSeen;
            // Each chunk decodes on its own: a token split between two chunks would
            // show up as its raw text in the joined result.
            joined += config::DecodeValue(raw);
            ++chunksSeen;
        }
        if (list.stored.size() > 1) {
            ++multiChunk;
            ASSERT_FALSE(plain);
            EXPECT_EQ(config::ValueHash(list.firstRaw), list.firstHash);
            EXPECT_EQ(list.firstRaw, Unquote(list.stored[0]));
        }
        const std::string expected = Normalised(value);
        if (plain)
            EXPECT_EQ(0u, expected.compare(0, joined.size(), joined)) << "plain mode keeps a prefix";
        else
            EXPECT_TRUE(joined == expected) << "value differs after " << joined.size() << " of " << expected.size();
        if (HasFailure()) break;
    }
    std::printf("values %d, chunks %d (quoted %d), values of several chunks %d\n", cases, chunksSeen, quotedSeen,
                multiChunk);
}

TEST(ValueFormatProperty, DecodeOnArbitraryBytesNeverGrowsAndReplacesOnlyTokens) {
    Bytes random(Seed());
    const int cases = Cases(3000);
    for (int n = 0; n < cases; ++n) {
        std::string raw = random.Text(256);
        // Splice in whole and partial tokens at random places.
        for (uint32_t k = random.Below(4); k > 0; --k) {
            std::string token = config::LineBreakToken;
            raw.insert(random.Below(static_cast<uint32_t>(raw.size()) + 1), token.substr(0, 1 + random.Below(6)));
        }
        SCOPED_TRACE("case " + std::to_string(n));
        std::string token = random.Below(10) == 0 ? std::string() : std::string(config::LineBreakToken);
        std::string decoded = config::DecodeValue(raw, token);
        ASSERT_LE(decoded.size(), raw.size());
        if (token.empty() || raw.find(token) == std::string::npos) {
            EXPECT_TRUE(decoded == raw);
            continue;
        }
        // Every token became CR LF (6 bytes to 2), nothing else changed length.
        size_t tokens = 0;
        for (size_t at = raw.find(token); at != std::string::npos; at = raw.find(token, at + token.size())) ++tokens;
        EXPECT_EQ(raw.size() - 4 * tokens, decoded.size());
        EXPECT_EQ(std::string::npos, decoded.find(token)) << "a token survived decoding";
    }
}

TEST(ValueFormatProperty, HashIsTotalAndStable) {
    Bytes random(Seed());
    for (int n = 0; n < Cases(3000); ++n) {
        std::string text = random.Text(512);
        ASSERT_EQ(config::ValueHash(text), config::ValueHash(std::string(text)));
    }
    EXPECT_EQ(0, config::ValueHash(""));
    EXPECT_EQ(-794527, config::ValueHash("a"));
    EXPECT_EQ(397824173, config::ValueHash("abc"));
}

std::string Trimmed(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && IsBlankOrControl(text[b])) ++b;
    while (e > b && IsBlankOrControl(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// For any message bytes and any switches: an empty line for a message of blanks and
// control codes only; otherwise the head (marker, timestamp, tag, prefix, identities)
// does not depend on the message, the message follows it trimmed after one blank, and
// the builder adds no line break of its own.
TEST(RecordFormatProperty, ArbitraryMessagesKeepTheLayout) {
    Bytes random(Seed());
    const rtl::FormatSettings settings = rtl::FormatSettings::Fixed();
    const double moment = 46363.2375 + random.Below(100000) / 1e6;
    int empty = 0, written = 0;
    for (int n = 0; n < Cases(5000); ++n) {
        logging::RecordSwitches sw;
        sw.showLevelMarker = random.Below(2);
        sw.showLevelTag = random.Below(4) != 0;
        sw.showProcessId = random.Below(3) == 0;
        sw.showThreadId = random.Below(3) == 0;
        if (random.Below(2)) sw.prefix = random.Below(2) ? "[ver 2,00]" : "[ver 2.00]";
        const unsigned level = random.Below(8);
        const std::string message = random.Text(200);
        SCOPED_TRACE("case " + std::to_string(n) + ", level " + std::to_string(level));

        std::string head = logging::FormatRecord("x", level, sw, moment, settings, 1234, 5678);
        ASSERT_GE(head.size(), 2u);
        ASSERT_EQ(" x", head.substr(head.size() - 2));
        head.resize(head.size() - 2);

        std::string expectedHead = sw.showLevelMarker ? std::string(1, logging::LevelMarker(level)) + " " : "";
        expectedHead += rtl::FormatDateTime("dd/mm/yyyy hh:nn:ss.zzz", moment, settings);
        if (sw.showLevelTag) expectedHead += logging::LevelTag(level);
        if (!sw.prefix.empty()) expectedHead += " " + sw.prefix;
        if (sw.showProcessId && sw.showThreadId) expectedHead += " <P:1234;T:5678>";
        else if (sw.showProcessId) expectedHead += " <P:1234>";
        else if (sw.showThreadId) expectedHead += " <T:5678>";
        ASSERT_EQ(expectedHead, head);

        std::string line = logging::FormatRecord(message, level, sw, moment, settings, 1234, 5678);
        const std::string body = Trimmed(message);
        if (body.empty()) {
            EXPECT_EQ("", line);
            ++empty;
            continue;
        }
        ++written;
        ASSERT_EQ(head + " " + body, line);
        EXPECT_FALSE(IsBlankOrControl(line.back()));
        const auto breaks = [](const std::string& s) {
            size_t k = 0;
            for (char c : s) k += (c == '\r' || c == '\n');
            return k;
        };
        EXPECT_EQ(breaks(body), breaks(line));
        if (HasFailure()) break;
    }
    std::printf("records %d, empty lines %d\n", written, empty);
}

}  // namespace
