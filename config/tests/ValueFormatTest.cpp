/*
 * Tests for the INI value format. Values are cut into chunks, line breaks are stored as a
 * six-character token, and chunks are quoted where the INI reader would trim or unquote them.
 * AsReaderReturns imitates what the reader does to one stored chunk. Reassemble passes every chunk
 * through it and DecodeValue, so a round trip checks encoding and reading together.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "TestValues.h"
#include "ValueFormat.h"

using config::ChunkList;
using config::DecodeValue;
using config::MaxChunkLength;
using config::SplitValue;
using config::ValueHash;

namespace {

const std::string kToken = config::LineBreakToken;

// What the INI reader does to a stored chunk: trim, then drop one pair of quotes.
std::string AsReaderReturns(const std::string& stored) {
    size_t b = 0, e = stored.size();
    while (b < e && static_cast<unsigned char>(stored[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(stored[e - 1]) <= 32) --e;
    std::string t = stored.substr(b, e - b);
    // Only one pair is dropped, and only when both ends hold the same quote, so "'abc\"" stays as
    // it is.
    if (t.size() >= 2 && (t[0] == '"' || t[0] == '\'') && t.back() == t[0]) t = t.substr(1, t.size() - 2);
    return t;
}

std::string Reassemble(const ChunkList& list) {
    std::string value;
    // Chunks are decoded one by one and then joined, so a token split across two chunks would not
    // come back as CR LF.
    for (const std::string& stored : list.stored) value += DecodeValue(AsReaderReturns(stored));
    return value;
}

}  // namespace

TEST(ValueHash, MatchesTheCheckValues) {
    EXPECT_EQ(ValueHash(""), 0);
    // Fixed check values pin the hash's exact results; the empty text hashes to 0.
    EXPECT_EQ(ValueHash("a"), -794527);
    EXPECT_EQ(ValueHash("abc"), 397824173);
    EXPECT_NE(ValueHash("\xE0"), ValueHash("\x60")) << "bytes count unsigned";
}

TEST(LineBreakToken, IsSixCharacters) {
    EXPECT_EQ(kToken, std::string("<@") + '\\' + "n@>");
    EXPECT_EQ(kToken.size(), 6u);
}

TEST(AddChunk, QuotesWhatTheReaderWouldTrimOrUnquote) {
    struct Case {
        std::string raw;
        bool quoted;
    } cases[] = {
        {"abc", false},      {" abc", true},     {"abc ", true},       {"\tabc", true},    {"abc\x01", true},
        {"\"abc", true},     {"abc\"", true},    {"\"abc\"", true},    {"'abc'", true},    {"'abc", true},
        {"a\"b'c", false},   {"`abc`", false},   {"\xE0\xFF", false},  {"\xA0x\x98", false}, {"\"", true},
        {" ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        ChunkList list;
        list.AddChunk(c.raw);
        ASSERT_EQ(list.stored.size(), 1u);
        EXPECT_EQ(list.stored[0], c.quoted ? '"' + c.raw + '"' : c.raw);
        EXPECT_EQ(list.firstRaw, c.raw);
        // Every stored form must pass through the reader back to the raw chunk.
        EXPECT_EQ(AsReaderReturns(list.stored[0]), c.raw) << "the reader must give the raw chunk back";
    }
    ChunkList list;
    list.AddChunk("first");
    list.AddChunk(" second");
    EXPECT_EQ(list.firstRaw, "first") << "only the first chunk is remembered";
    EXPECT_EQ(list.stored[1], "\" second\"");
}

TEST(SplitValue, EncodesLineBreaksAndCutsChunks) {
    // Each chunk holds at most 65532 bytes; these lengths sit just under that limit.
    const std::string x65526(65526, 'x'), x65530(65530, 'x'), x65532(65532, 'x');
    struct Case {
        const char* name;
        std::string value;
        std::vector<std::string> stored;
    } cases[] = {
        {"empty", "", {}},
        {"CR LF", "a\r\nb", {"a" + kToken + "b"}},
        {"lone LF", "a\nb", {"a" + kToken + "b"}},
        {"lone CR dropped", "a\rb", {"ab"}},
        {"break at the end", "ab\r\n", {"ab" + kToken}},
        {"65532 in one key", x65532, {x65532}},
        {"65533 in two", x65532 + "y", {x65532, "y"}},
        {"token fits exactly", x65526 + "\n", {x65526 + kToken}},
        {"token would straddle", x65530 + "\nz", {x65530, kToken + "z"}},
        {"second chunk quoted", x65532 + " y", {x65532, "\" y\""}},
        {"CR does not count", x65532 + "\r", {x65532}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkList list = SplitValue(c.value, false);
        EXPECT_EQ(list.stored, c.stored);
        // Only a split value carries firstHash, the hash of its first raw chunk.
        if (list.stored.size() > 1) EXPECT_EQ(list.firstHash, ValueHash(list.firstRaw));
        else EXPECT_EQ(list.firstHash, 0) << "a single chunk carries no hash";
    }
}

TEST(SplitValue, PlainModeKeepsTheFirstChunkOnly) {
    const std::string x65532(65532, 'x'), x65530(65530, 'x');
    // Plain mode keeps only the first chunk and gives no hash, even when more text follows.
    EXPECT_EQ(SplitValue(x65532 + "tail", true).stored, std::vector<std::string>{x65532});
    EXPECT_EQ(SplitValue(x65530 + "\ntail", true).stored, std::vector<std::string>{x65530});
    EXPECT_EQ(SplitValue("a\nb", true).stored, std::vector<std::string>{"a" + kToken + "b"});
    EXPECT_EQ(SplitValue(x65532 + "tail", true).firstHash, 0);
}

TEST(DecodeValue, TurnsEveryWholeTokenIntoCrLf) {
    struct Case {
        std::string stored, decoded;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a" + kToken + "b", "a\r\nb"},
        {kToken + kToken, "\r\n\r\n"},
        {"<@" + kToken, "<@\r\n"},
        {"a<@\\n@", "a<@\\n@"},  // a partial token at the end stays
        {"<@\\n@<@\\n@>", "<@\\n@\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(DecodeValue(c.stored), c.decoded);
    }
    EXPECT_EQ(DecodeValue("a" + kToken, ""), "a" + kToken) << "an empty token switches decoding off";
}

TEST(AuxiliaryKeys, AreNamedAfterTheKey) {
    EXPECT_EQ(config::CountKey("Text"), "Text__$Count");
    EXPECT_EQ(config::HashKey("Text"), "Text__$Hash");
    EXPECT_EQ(config::LineKey("Text", 2), "Text__$Line2");
    EXPECT_EQ(config::LineKey("Text", 10), "Text__$Line10");
}

// Encoding, the reader's unquoting and decoding give every value back, line breaks as CR LF.
TEST(SplitValue, RoundTripsGeneratedValues) {
    const uint32_t seed = 20261212;
    // The seed is printed so a failing case can be run again.
    std::printf("value format round trip seed: %u\n", seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> shortLength(0, 80), longLength(65000, 200000);
    for (int i = 0; i < 300; ++i) {
        // Every tenth case is 65000 to 200000 bytes and spans several chunks; the others are 0 to
        // 80. Even cases get line breaks.
        const size_t length = i % 10 == 0 ? longLength(rng) : shortLength(rng);
        std::string value = config_test::RandomValue(rng(), length, i % 2 == 0);
        // Put quote-sensitive characters at the ends and around the chunk borders.
        const char ends[] = {' ', '"', '\'', '\t', 'a'};
        // Two cases in three get a character from ends at each end.
        if (i % 3 != 0) value = ends[i % 5] + value + ends[(i / 5) % 5];
        SCOPED_TRACE("case " + std::to_string(i));
        ChunkList list = SplitValue(value, false);
        // The two extra bytes allow for the quotes AddChunk may add.
        for (const std::string& stored : list.stored) ASSERT_LE(stored.size(), MaxChunkLength + 2);
        ASSERT_EQ(Reassemble(list), value);
    }
}
