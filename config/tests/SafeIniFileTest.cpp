/*
 * Tests TSafeIniFile, which reads and writes values in an INI file under a lock shared per file
 * path. Values longer than 65532 characters are split over auxiliary keys named Key__$Count,
 * Key__$Hash and Key__$LineN, and line breaks are encoded with a token. Every fixture test gets
 * its own temporary file and an instance on it. ReadFresh reads through a second instance, so a
 * value always comes back from the file itself. The tests cover exact round trips, chunk layout
 * and damaged chunk keys, fixed typed formats, error messages carrying the operation chain, write
 * retries driven by a fake clock, and a section snapshot that must read exactly as single reads
 * do.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "DateTime.h"
#include "Exceptions.h"
#include "SafeIniFiles.h"
#include "SharedMutex.h"
#include "TempIni.h"
#include "TestValues.h"
#include "ValueFormat.h"

using config::TSafeIniFile;
using config::TStrings;
using config_test::StoreRead;
using config_test::TempIniFile;

namespace {

// The text the store writes in place of a CR LF. In the raw listing, each chunk that follows a
// line break begins with it.
const std::string kToken = config::LineBreakToken;

class SafeIniFileTest : public ::testing::Test {
protected:
    TempIniFile file;
    // Members are initialised in declaration order, so `file` must come before `ini`: ini needs
    // file.path() at construction.
    TSafeIniFile ini{file.path()};

    // Uses a separate instance on the same path, so the result comes from the file and not from
    // anything `ini` keeps after its own write.
    std::string ReadFresh(const std::string& section, const std::string& key, const std::string& fallback = "") {
        TSafeIniFile other(file.path());
        return other.ReadString(section, key, fallback);
    }
    // ReadSection lists the auxiliary chunk keys as well, in file order, which lets tests check
    // exactly which keys a write left behind.
    TStrings Keys(const std::string& section) {
        TStrings keys;
        ini.ReadSection(section, keys);
        return keys;
    }
};

// The probe runs on another thread because a Win32 mutex is recursive for its owner, so this
// thread would always get it. WAIT_ABANDONED also counts as acquired. Whatever the probe gets it
// releases at once, leaving the mutex as it found it.
bool OtherThreadCanAcquire(HANDLE mutex) {
    bool acquired = false;
    std::thread probe([&] {
        DWORD r = WaitForSingleObject(mutex, 0);
        acquired = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
        if (acquired) ReleaseMutex(mutex);
    });
    probe.join();
    return acquired;
}

// Message and class of what `action` raises.
rtl::CaughtError Raised(const std::function<void()>& action) {
    // Only rtl::Exception is caught; anything else propagates and fails the test. When nothing is
    // thrown, the fixed message fails any message comparison readably, and the empty class name
    // lets a caller detect the case (RetriesAReadOnlyFile skips on it).
    try {
        action();
    } catch (const rtl::Exception& e) {
        return {e.Message(), e.ClassName(), 0, ""};
    }
    return {"<nothing raised>", "", 0, ""};
}

// Fixed seed 7 gives the same text of `length` characters on every run, so a failure can be
// repeated.
std::string WithLineBreaks(size_t length) { return config_test::RandomValue(7, length, true); }

}  // namespace

// Blanks and quotes at either end must survive, although the plain INI reader trims blanks and
// drops a pair of double quotes (as ReadQuotedStringRemovesOnePairOfQuotes shows). Line endings
// are normalised: a lone LF becomes CR LF and a lone CR disappears. 65532 characters fit one key
// and 65533 need a second chunk. "token would straddle" puts a line break right at the end of a
// 65532-character first chunk.
TEST_F(SafeIniFileTest, ValuesRoundTripExactly) {
    const std::string x65530(65530, 'x');
    std::string megabyte = WithLineBreaks(1 << 20);
    struct Case {
        const char* name;
        std::string value, expected;
    } cases[] = {
        {"empty", "", ""},
        {"plain", "COM5", "COM5"},
        {"leading blanks", "   lead", "   lead"},
        {"trailing blanks", "trail \t ", "trail \t "},
        {"only a blank", " ", " "},
        {"double quotes at both ends", "\"quoted\"", "\"quoted\""},
        {"double quote at the start", "\"start", "\"start"},
        {"double quote at the end", "end\"", "end\""},
        {"single quotes at both ends", "'single'", "'single'"},
        {"a lone quote", "\"", "\""},
        {"back-quotes", "`abc`", "`abc`"},
        {"CR LF", "line 1\r\nline 2", "line 1\r\nline 2"},
        {"lone LF", "line 1\nline 2", "line 1\r\nline 2"},
        {"lone CR is dropped", "line 1\rline 2", "line 1line 2"},
        {"blank lines", "\r\n\r\n", "\r\n\r\n"},
        {"65532 characters", std::string(65532, 'a'), std::string(65532, 'a')},
        {"65533 characters", std::string(65533, 'b'), std::string(65533, 'b')},
        {"token would straddle", x65530 + "\r\nnext", x65530 + "\r\nnext"},
        {"blank after a chunk border", std::string(65532, 'c') + " d ", std::string(65532, 'c') + " d "},
        {"code page 1251", "Цена %5.2f Л %4.2f\r\nСумма ёЁ №", "Цена %5.2f Л %4.2f\r\nСумма ёЁ №"},
        {"one megabyte", megabyte, megabyte},
    };
    // Every case rewrites the same key, so a shorter value written after a longer one also checks
    // that no chunk of the earlier value leaks into the next read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ini.WriteString("Values", "Key", c.value);
        EXPECT_EQ(ReadFresh("Values", "Key", "<missing>"), c.expected);
    }
}

// The seed is printed so that a failing run can be reproduced. Every sixth value (i = 0, 6, 12,
// ...) is 65000 to 300000 characters long and so spans several chunks. Odd i pass true as the last
// argument, as WithLineBreaks does.
TEST_F(SafeIniFileTest, GeneratedValuesRoundTripExactly) {
    const uint32_t seed = 1251;
    std::printf("INI round trip seed: %u\n", seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> shortLength(0, 300), longLength(65000, 300000);
    std::vector<std::string> values;
    for (int i = 0; i < 60; ++i) {
        std::string value = config_test::RandomValue(rng(), i % 6 == 0 ? longLength(rng) : shortLength(rng), i % 2);
        ini.WriteString("Random", "K" + std::to_string(i), value);
        values.push_back(value);
    }
    // Read back only after all are written: neighbours must not disturb one another.
    TSafeIniFile reader(file.path());
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE("K" + std::to_string(i));
        ASSERT_EQ(reader.ReadString("Random", "K" + std::to_string(i), "<missing>"), values[i]);
    }
}

// Covers bytes 1 to 255 except CR and LF. CR and LF are changed by normalisation, as
// ValuesRoundTripExactly shows, and byte 0 cannot be inside a C-string value.
TEST_F(SafeIniFileTest, EveryByteRoundTrips) {
    std::string all;
    for (int b = 1; b < 256; ++b)
        if (b != '\r' && b != '\n') all += static_cast<char>(b);
    ini.WriteString("Bytes", "All", all);
    EXPECT_EQ(ReadFresh("Bytes", "All"), all);
}

// 65533 characters give Text the first 65532 and Text__$Line2 the single "g", with Count 2. The
// hash is taken over the first chunk only: that is what lets a read notice that Text was rewritten
// on its own.
TEST_F(SafeIniFileTest, LongValuesUseAuxiliaryKeys) {
    const std::string first(65532, 'f');
    ini.WriteString("S", "Text", first + "g");
    EXPECT_EQ(Keys("S"), (TStrings{"Text", "Text__$Count", "Text__$Hash", "Text__$Line2"}));
    EXPECT_EQ(StoreRead(file.path(), "S", "Text__$Count"), "2");
    EXPECT_EQ(StoreRead(file.path(), "S", "Text__$Hash"), std::to_string(config::ValueHash(first)));
    EXPECT_EQ(StoreRead(file.path(), "S", "Text__$Line2"), "g");

    // A value of exactly 65532 characters is stored in one key, so the section grows only by
    // Short: 4 + 1 = 5.
    ini.WriteString("S", "Short", first);
    EXPECT_EQ(Keys("S").size(), 5u) << "65532 characters need no auxiliary keys";
}

// The listing is raw: chunk keys appear as stored, and the hash is again over the first chunk
// only. Each chunk after the first starts with the token for the CR LF that preceded it, and the
// count 3 gives one key per piece.
TEST_F(SafeIniFileTest, SectionValuesAreListedRawWithTheirAuxiliaryKeys) {
    const std::string a(65532, 'a'), b(65526, 'b');
    ini.WriteString("S", "Text", a + "\r\n" + b + "\r\nc");
    TStrings lines;
    ini.ReadSectionValues("S", lines);
    const std::string hash = std::to_string(config::ValueHash(a));
    EXPECT_EQ(lines, (TStrings{"Text=" + a, "Text__$Count=3", "Text__$Hash=" + hash, "Text__$Line2=" + kToken + b,
                               "Text__$Line3=" + kToken + "c"}));
}

// 2×65532+10 characters need three chunks, giving Text, Count, Hash, Line2 and Line3; with Before
// that is 6 keys. A short rewrite must delete every auxiliary key while the neighbours and their
// order stay.
TEST_F(SafeIniFileTest, ShortRewriteRemovesTheOldChunks) {
    ini.WriteString("S", "Before", "stays");
    ini.WriteString("S", "Text", std::string(65532 * 2 + 10, 'x'));
    ASSERT_EQ(Keys("S").size(), 6u);
    ini.WriteString("S", "Text", "short");
    ini.WriteString("S", "After", "stays too");
    EXPECT_EQ(Keys("S"), (TStrings{"Before", "Text", "After"}));
    EXPECT_EQ(ReadFresh("S", "Text"), "short");

    // An empty value leaves "Text=" in the file rather than removing the key; only DeleteKey
    // removes it.
    ini.WriteString("S", "Text", "");
    EXPECT_EQ(StoreRead(file.path(), "S", "Text"), "") << "an empty value still writes its key";
}

// Each block writes a fresh three-chunk value and then damages one key directly through the Win32
// call, past TSafeIniFile. Only the first chunk is checked against the hash. So an unreadable or
// missing hash, or an unreadable count, falls back to the first chunk. A missing Line2 is skipped
// and the remaining chunks are still joined.
TEST_F(SafeIniFileTest, DamagedChunkKeysGiveTheFirstChunkWithoutError) {
    const std::string first(65532, '1'), second(65532, '2'), third(100, '3');
    auto writeValue = [&] { ini.WriteString("S", "Text", first + second + third); };

    writeValue();
    // The new main value no longer matches the stored hash, so it is returned alone and the old
    // chunks are not glued to it.
    ASSERT_TRUE(WritePrivateProfileStringA("S", "Text", "rewritten by another program", file.path().c_str()));
    EXPECT_EQ(ReadFresh("S", "Text"), "rewritten by another program");

    writeValue();
    WritePrivateProfileStringA("S", "Text__$Hash", "not a number", file.path().c_str());
    EXPECT_EQ(ReadFresh("S", "Text"), first);

    writeValue();
    WritePrivateProfileStringA("S", "Text__$Hash", nullptr, file.path().c_str());
    EXPECT_EQ(ReadFresh("S", "Text"), first);

    writeValue();
    WritePrivateProfileStringA("S", "Text__$Line2", nullptr, file.path().c_str());
    EXPECT_EQ(ReadFresh("S", "Text"), first + third) << "a missing chunk contributes nothing";

    writeValue();
    WritePrivateProfileStringA("S", "Text__$Count", "many", file.path().c_str());
    EXPECT_EQ(ReadFresh("S", "Text"), first);

    // VerifyHash is a global switch. The scope exit sets it back to true even if the test leaves
    // early, so the later tests still run with the check.
    config::VerifyHash = false;
    auto restore = rtl::MakeScopeExit([] { config::VerifyHash = true; });
    writeValue();
    WritePrivateProfileStringA("S", "Text", "other", file.path().c_str());
    EXPECT_EQ(ReadFresh("S", "Text"), "other" + second + third) << "without the check the chunks are joined";
}

// A damaged count must not turn one read or write into billions of key accesses.
TEST_F(SafeIniFileTest, AnAbsurdChunkCountIsTreatedAsDamage) {
    ini.WriteString("S", "Text", std::string(65532 * 2 + 5, 'x'));
    WritePrivateProfileStringA("S", "Text__$Count", "2000000000", file.path().c_str());
    // The count 2000000000 is refused as damage, so the read yields only the first chunk of 65532
    // characters.
    EXPECT_EQ(ReadFresh("S", "Text"), std::string(65532, 'x'));
    ini.WriteString("S", "Other", "neighbour");
    // Text__$Line02 has a leading zero, so it is not taken for a chunk key. The short rewrite
    // below must still remove every real chunk key despite the damaged count, and must leave this
    // one.
    ini.WriteString("S", "Text__$Line02", "not a chunk key");
    ini.WriteString("S", "Text", "short");
    EXPECT_EQ(Keys("S"), (TStrings{"Text", "Other", "Text__$Line02"}));
}

// In PlainMode the value is cut to its first 65532 characters with no count, hash or line keys.
// Line breaks in a value that fits still round-trip.
TEST_F(SafeIniFileTest, PlainModeStoresTheFirstChunkAlone) {
    ini.PlainMode = true;
    ini.WriteString("S", "Text", std::string(65532, 'x') + "tail\r\nmore");
    EXPECT_EQ(Keys("S"), TStrings{"Text"});
    EXPECT_EQ(ini.ReadString("S", "Text", ""), std::string(65532, 'x'));
    ini.WriteString("S", "Lines", "a\r\nb");
    EXPECT_EQ(ini.ReadString("S", "Lines", ""), "a\r\nb");
}

TEST_F(SafeIniFileTest, DeleteKeyAndEraseSectionRemoveChunksToo) {
    ini.WriteString("S", "Text", std::string(65532 * 2 + 1, 'x'));
    ini.WriteString("S", "Keep", "1");
    ini.WriteString("T", "Other", "2");
    // DeleteKey removes Text together with all its chunk keys, so only Keep is left in S, and
    // section T is untouched.
    ini.DeleteKey("S", "Text");
    EXPECT_EQ(Keys("S"), TStrings{"Keep"});
    EXPECT_EQ(ReadFresh("S", "Text", "gone"), "gone");

    EXPECT_TRUE(ini.ValueExists("S", "KEEP")) << "names match without regard to case";
    EXPECT_FALSE(ini.ValueExists("S", "Text"));
    // EraseSection removes the whole section, so SectionExists turns false and ReadSections lists
    // only T.
    ini.EraseSection("S");
    EXPECT_FALSE(ini.SectionExists("S"));
    TStrings sections;
    ini.ReadSections(sections);
    EXPECT_EQ(sections, TStrings{"T"});
}

// ReadSections(parent) lists sections named parent plus a backslash, matching the prefix without
// regard to case. Root itself and Rooted, which only share the letters, are left out.
TEST_F(SafeIniFileTest, ListsSectionsBelowASection) {
    ini.WriteString("Root", "a", "1");
    ini.WriteString("Root\\Child", "a", "1");
    ini.WriteString("root\\Other", "a", "1");
    ini.WriteString("Rooted", "a", "1");
    TStrings below;
    ini.ReadSections("Root", below);
    EXPECT_EQ(below, (TStrings{"Root\\Child", "root\\Other"}));
}

// "0x1F" is read as hexadecimal 31, and "12a" is not a whole number, so the default 7 is returned.
// Booleans are stored as "1", and binary data as uppercase hexadecimal, two characters per byte.
TEST_F(SafeIniFileTest, ConvenienceReadsAndWrites) {
    ini.WriteInteger("S", "Int", -42);
    ini.WriteBool("S", "Bool", true);
    ini.WriteBinaryStream("S", "Bin", {0x00, 0xAB, 0xFF});
    WritePrivateProfileStringA("S", "Hex", "0x1F", file.path().c_str());
    WritePrivateProfileStringA("S", "Bad", "12a", file.path().c_str());
    EXPECT_EQ(StoreRead(file.path(), "S", "Int"), "-42");
    EXPECT_EQ(ini.ReadInteger("S", "Int", 0), -42);
    EXPECT_EQ(ini.ReadInteger("S", "Hex", 0), 31);
    EXPECT_EQ(ini.ReadInteger("S", "Bad", 7), 7);
    EXPECT_EQ(ini.ReadInteger("S", "Missing", 9), 9);
    EXPECT_EQ(StoreRead(file.path(), "S", "Bool"), "1");
    EXPECT_TRUE(ini.ReadBool("S", "Bool", false));
    EXPECT_TRUE(ini.ReadBool("S", "Missing", true));
    EXPECT_EQ(StoreRead(file.path(), "S", "Bin"), "00ABFF");
    EXPECT_EQ(ini.ReadBinaryStream("S", "Bin"), (std::vector<uint8_t>{0x00, 0xAB, 0xFF}));
}

// One matching pair of the chosen quote character is removed. A single "`" serves as both the
// opening and the closing quote and gives an empty string. The default value is unquoted too:
// "`def`" gives "def". WriteString protects a quoted value, so plain ReadString returns "\"abc\""
// with its quotes, while the raw write of the same text loses them on reading.
TEST_F(SafeIniFileTest, ReadQuotedStringRemovesOnePairOfQuotes) {
    WritePrivateProfileStringA("S", "Back", "`abc`", file.path().c_str());
    WritePrivateProfileStringA("S", "BackOnly", "`", file.path().c_str());
    WritePrivateProfileStringA("S", "Raw", "\"abc\"", file.path().c_str());
    ini.WriteString("S", "Kept", "\"abc\"");
    EXPECT_EQ(ini.ReadQuotedString("S", "Back", "", '`'), "abc");
    EXPECT_EQ(ini.ReadQuotedString("S", "BackOnly", "", '`'), "");
    EXPECT_EQ(ini.ReadQuotedString("S", "Back", ""), "`abc`") << "the default quote is the double quote";
    EXPECT_EQ(ini.ReadString("S", "Raw", ""), "abc") << "the INI reader already drops plain double quotes";
    EXPECT_EQ(ini.ReadString("S", "Kept", ""), "\"abc\"");
    EXPECT_EQ(ini.ReadQuotedString("S", "Kept", ""), "abc");
    EXPECT_EQ(ini.ReadQuotedString("S", "Missing", "`def`", '`'), "def");
    EXPECT_EQ(ini.ReadQuotedString("S", "Back", "", '"'), "`abc`");
}

// The stored forms do not depend on the locale: day.month.year,
// hours:minutes:seconds.milliseconds, a '.' decimal separator and an exponent written like
// "1.5E-5". WriteDate drops the time. WriteDateTime writes the bare date for midnight, and also
// for 00:00:00.042, so those 42 ms are not stored.
TEST_F(SafeIniFileTest, TypedValuesUseTheFixedForms) {
    const rtl::TDateTime date = rtl::EncodeDateTime({2026, 12, 7});
    const rtl::TDateTime dateTime = rtl::EncodeDateTime({2026, 12, 7, 14, 5, 9, 42});
    const rtl::TDateTime midnight42 = rtl::EncodeDateTime({2026, 12, 7, 0, 0, 0, 42});
    // A TDateTime is days with the time of day as a fraction, so subtracting the date leaves only
    // 14:05:09.042 as a fraction of one day.
    const rtl::TDateTime time = dateTime - date;
    ini.WriteDate("S", "Date", dateTime);
    ini.WriteDateTime("S", "DateTime", dateTime);
    ini.WriteDateTime("S", "Midnight", date);
    ini.WriteDateTime("S", "Midnight42", midnight42);
    ini.WriteTime("S", "Time", dateTime);
    ini.WriteFloat("S", "Float", 1.5);
    ini.WriteFloat("S", "Small", 1.5e-5);
    EXPECT_EQ(StoreRead(file.path(), "S", "Date"), "07.12.2026");
    EXPECT_EQ(StoreRead(file.path(), "S", "DateTime"), "07.12.2026 14:05:09.042");
    EXPECT_EQ(StoreRead(file.path(), "S", "Midnight"), "07.12.2026");
    EXPECT_EQ(StoreRead(file.path(), "S", "Midnight42"), "07.12.2026");
    EXPECT_EQ(StoreRead(file.path(), "S", "Time"), "14:05:09.042");
    EXPECT_EQ(StoreRead(file.path(), "S", "Float"), "1.5");
    EXPECT_EQ(StoreRead(file.path(), "S", "Small"), "1.5E-5");

    EXPECT_DOUBLE_EQ(ini.ReadDate("S", "Date", 0), date);
    // The comparison is near rather than exact because the time goes through milliseconds in text;
    // 1e-9 of a day is about 86 microseconds.
    EXPECT_NEAR(ini.ReadDateTime("S", "DateTime", 0), dateTime, 1e-9);
    EXPECT_DOUBLE_EQ(ini.ReadDateTime("S", "Midnight", 0), date);
    EXPECT_NEAR(ini.ReadTime("S", "Time", 0), time, 1e-9);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "Float", 0), 1.5);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "Small", 0), 1.5e-5);
}

// Dates must be in the day.month.year form: the ISO form, 31 February and trailing text all give
// the default. ReadDateTime accepts the bare time "14:05" as that time on day 0, which is 14/24 +
// 5/1440. Out-of-range times, a lone hour, a comma decimal, a second dot and a double sign all
// give the default.
TEST_F(SafeIniFileTest, UnreadableTypedValuesGiveTheDefault) {
    struct Case {
        const char* text;
    } dates[] = {{"2026-12-07"}, {"31.02.2026"}, {"07.12.2026x"}, {"garbage"}, {"14:05"}};
    for (const Case& c : dates) {
        SCOPED_TRACE(c.text);
        WritePrivateProfileStringA("S", "V", c.text, file.path().c_str());
        EXPECT_EQ(ini.ReadDate("S", "V", 123.0), 123.0);
        EXPECT_EQ(ini.ReadDateTime("S", "V", 123.0), c.text == std::string("14:05") ? 14 / 24.0 + 5 / 1440.0 : 123.0);
    }
    const char* badTimes[] = {"25:00", "12:60", "garbage", "12"};
    for (const char* text : badTimes) {
        SCOPED_TRACE(text);
        WritePrivateProfileStringA("S", "V", text, file.path().c_str());
        EXPECT_EQ(ini.ReadTime("S", "V", 0.25), 0.25);
    }
    const char* badFloats[] = {"1,5", "abc", "1.5.6", "--1"};
    for (const char* text : badFloats) {
        SCOPED_TRACE(text);
        WritePrivateProfileStringA("S", "V", text, file.path().c_str());
        EXPECT_EQ(ini.ReadFloat("S", "V", 2.5), 2.5);
    }
    EXPECT_EQ(ini.ReadFloat("S", "Missing", 2.5), 2.5);
}

// Day and month may have one digit. 29 February is valid only in a leap year. "08:30" without
// seconds is 8.5/24. Day 0 is 30.12.1899, so 31.12.1899 at noon is 1 + 0.5 = 1.5, and the
// conversion back writes it in full.
TEST(IniFormat, ParsesTheFixedForms) {
    rtl::TDateTime v = 0;
    ASSERT_TRUE(config::TryIniStrToDate("7.1.2026", v));
    EXPECT_EQ(v, rtl::EncodeDateTime({2026, 1, 7}));
    ASSERT_TRUE(config::TryIniStrToDate("29.02.2024", v));
    EXPECT_FALSE(config::TryIniStrToDate("29.02.2026", v));
    ASSERT_TRUE(config::TryIniStrToTime("23:59:59.999", v));
    EXPECT_NEAR(v, (86400 - 0.001) / 86400, 1e-12);
    ASSERT_TRUE(config::TryIniStrToTime("08:30", v));
    EXPECT_NEAR(v, 8.5 / 24, 1e-12);
    ASSERT_TRUE(config::TryIniStrToDateTime("31.12.1899 12:00:00.000", v));
    EXPECT_DOUBLE_EQ(v, 1.5);
    EXPECT_EQ(config::IniDateTimeToStr(1.5), "31.12.1899 12:00:00.000");
    EXPECT_EQ(config::IniFormatSettings().decimalSeparator, '.');
    EXPECT_EQ(config::IniFormatSettings().dateSeparator, '.');
    EXPECT_EQ(config::IniFormatSettings().timeSeparator, ':');
}

// Each method checks its names and throws EIniFileException. The message begins with every method
// the call passed through, e.g. WriteDate -> WriteString. ReadDate's message names only
// ReadString, so ReadDate adds no link of its own, unlike WriteDate and ReadQuotedString.
TEST_F(SafeIniFileTest, EmptyNamesAreRefusedWithTheOperationChain) {
    const std::string noSection = "Не указано название секции. Имя файла: " + file.path();
    const std::string noKey = "Не указано название переменной. Имя файла: " + file.path();
    struct Case {
        const char* name;
        std::function<void()> action;
        std::string message;
    } cases[] = {
        {"ReadString", [&] { ini.ReadString("", "k", ""); }, "TSafeIniFile.ReadString -> " + noSection},
        {"ReadString key", [&] { ini.ReadString("s", "", ""); }, "TSafeIniFile.ReadString -> " + noKey},
        {"WriteString", [&] { ini.WriteString("s", "", "v"); }, "TSafeIniFile.WriteString -> " + noKey},
        {"WriteDate", [&] { ini.WriteDate("s", "", 1.0); },
         "TSafeIniFile.WriteDate -> TSafeIniFile.WriteString -> " + noKey},
        {"WriteFloat", [&] { ini.WriteFloat("", "k", 1.0); },
         "TSafeIniFile.WriteFloat -> TSafeIniFile.WriteString -> " + noSection},
        {"ReadDate", [&] { ini.ReadDate("", "k", 1.0); }, "TSafeIniFile.ReadString -> " + noSection},
        {"ReadQuotedString", [&] { ini.ReadQuotedString("s", "", "", '`'); },
         "TSafeIniFile.ReadQuotedString -> TSafeIniFile.ReadString -> " + noKey},
        {"ReadSection", [&] { TStrings l; ini.ReadSection("", l); }, "TSafeIniFile.ReadSection -> " + noSection},
        {"ReadSectionValues", [&] { TStrings l; ini.ReadSectionValues("", l); },
         "TSafeIniFile.ReadSectionValues -> " + noSection},
        {"EraseSection", [&] { ini.EraseSection(""); }, "TSafeIniFile.EraseSection -> " + noSection},
        {"DeleteKey", [&] { ini.DeleteKey("s", ""); }, "TSafeIniFile.DeleteKey -> " + noKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rtl::CaughtError e = Raised(c.action);
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(e.className, "EIniFileException");
    }
    // A thread other than this one can take the file lock, so none of the throws above left it
    // held.
    EXPECT_TRUE(OtherThreadCanAcquire(ini.LockHandle()));
}

TEST(SafeIniFileWrite, FailsAtOnceWhenTheFolderDoesNotExist) {
    const std::string path = "C:\\no such folder for cfg tests\\x.ini";
    TSafeIniFile ini(path);
    // The missing folder cannot be healed by waiting, so the write fails on its first attempt. The
    // message chain is the method, then the system text for the path error, then the write failure
    // with the file name.
    rtl::CaughtError e = Raised([&] { ini.WriteString("S", "K", "v"); });
    EXPECT_EQ(e.className, "EIniFileException");
    EXPECT_EQ(e.message, "TSafeIniFile.WriteString -> " + rtl::SysErrorMessage(ERROR_PATH_NOT_FOUND) +
                             " -> Не удалось записать значение в файл " + path);
    EXPECT_TRUE(OtherThreadCanAcquire(ini.LockHandle())) << "the lock is released on failure";
}

// A file another program keeps open without sharing is retried for the whole second.
TEST(SafeIniFileWrite, RetriesALockedFileForOneSecondThenFails) {
    TempIniFile file;
    // Share mode 0 denies every other open, so each write attempt fails until this handle is
    // closed.
    rtl::UniqueFile exclusive(
        CreateFileA(file.path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(exclusive);
    TSafeIniFile ini(file.path());
    const ULONGLONG start = GetTickCount64();
    rtl::CaughtError e = Raised([&] { ini.WriteString("S", "K", "v"); });
    const ULONGLONG elapsed = GetTickCount64() - start;
    // The 16 ms of slack allows for the coarse resolution of the tick counter.
    EXPECT_GE(elapsed + 16, config::WriteRetryTimeout) << "gave up before the retry time";
    EXPECT_EQ(e.className, "EIniFileException");
    EXPECT_EQ(e.message.rfind("TSafeIniFile.WriteString -> ", 0), 0u) << e.message;
    EXPECT_NE(e.message.find(" -> Не удалось записать значение в файл " + file.path()), std::string::npos)
        << e.message;
    // Once the other handle is closed, the same instance writes normally; the failed attempts left
    // nothing behind.
    exclusive.reset();
    ini.WriteString("S", "K", "v");
    EXPECT_EQ(StoreRead(file.path(), "S", "K"), "v");
}

TEST(SafeIniFileWrite, RetriesAReadOnlyFile) {
    TempIniFile file;
    // Unlike a missing folder, access denied is retried, so this write also spends the whole retry
    // time before it fails.
    ASSERT_TRUE(SetFileAttributesA(file.path().c_str(), FILE_ATTRIBUTE_READONLY));
    TSafeIniFile ini(file.path());
    const ULONGLONG start = GetTickCount64();
    rtl::CaughtError e = Raised([&] { ini.WriteString("S", "K", "v"); });
    if (e.className.empty()) GTEST_SKIP() << "this account writes read-only files (Wine run as root)";
    EXPECT_GE(GetTickCount64() - start + 16, config::WriteRetryTimeout);
    EXPECT_EQ(e.message, "TSafeIniFile.WriteString -> " + rtl::SysErrorMessage(ERROR_ACCESS_DENIED) +
                             " -> Не удалось записать значение в файл " + file.path());
}

TEST(SafeIniFileWrite, HoldsTheFileLockForTheWholeWrite) {
    TempIniFile file;
    // Builds the lock name the same way TSafeIniFile does, so this mutex is the one its writes
    // wait for.
    rtl::UniqueHandle mutex = config::CreateSharedMutex(config::MakeLockName(config::IniLockPrefix, file.path()));
    rtl::UniqueHandle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::thread writer;
    {
        config::MutexLock hold(mutex.get());
        writer = std::thread([&] {
            TSafeIniFile ini(file.path());
            ini.WriteString("S", "K", "v");
            SetEvent(done.get());
        });
        // Cannot report a false failure: a slow writer only makes this wait pass sooner.
        EXPECT_EQ(WaitForSingleObject(done.get(), 300), static_cast<DWORD>(WAIT_TIMEOUT));
    }
    // Leaving the block releases the mutex, and only then may the writer finish.
    EXPECT_EQ(WaitForSingleObject(done.get(), 30000), WAIT_OBJECT_0);
    writer.join();
    EXPECT_EQ(StoreRead(file.path(), "S", "K"), "v");
}

namespace {
// tick returns `now`, and sleep records the requested milliseconds and advances `now` by them, so
// retry timing is checked without real waiting.
struct FakeClock {
    DWORD now;
    std::vector<DWORD> sleeps;
    config::RetryClock clock() {
        config::RetryClock c;
        c.tick = [this] { return now; };
        c.sleep = [this](DWORD ms) {
            sleeps.push_back(ms);
            now += ms;
        };
        return c;
    }
};
}  // namespace

TEST(WriteWithRetry, GivesUpAtOnceOnErrorsThatCannotHeal) {
    // Each of these error codes ends the loop after one attempt, with no sleep, and is reported
    // back in `last`.
    for (DWORD code : {3u, 111u, 112u, 123u}) {
        SCOPED_TRACE(code);
        FakeClock fake{1000, {}};
        int attempts = 0;
        DWORD last = 0;
        EXPECT_FALSE(config::WriteWithRetry([&](DWORD& e) { ++attempts; e = code; return false; }, 1000, last,
                                            fake.clock()));
        EXPECT_EQ(attempts, 1);
        EXPECT_EQ(last, code);
        EXPECT_TRUE(fake.sleeps.empty());
    }
}

// With a 1000 ms timeout and 20 ms sleeps, 50 sleeps reach the deadline, giving 51 attempts: one
// at the start and one after each sleep. Starting at 0xFFFFFF00, the DWORD tick wraps after 256
// ms, and the count must still be 51.
TEST(WriteWithRetry, RetriesEvery20MsUntilTheDeadline) {
    for (DWORD start : {1000u, 0xFFFFFF00u}) {  // also across the tick counter's wrap
        SCOPED_TRACE(start);
        FakeClock fake{start, {}};
        int attempts = 0;
        DWORD last = 0;
        EXPECT_FALSE(config::WriteWithRetry([&](DWORD& e) { ++attempts; e = ERROR_SHARING_VIOLATION; return false; },
                                            1000, last, fake.clock()));
        EXPECT_EQ(last, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(attempts, 51);
        EXPECT_EQ(fake.sleeps, std::vector<DWORD>(50, 20));
    }
    FakeClock fake{0, {}};
    int attempts = 0;
    DWORD last = 0;
    // Success on the third attempt returns true after exactly two sleeps, and ERROR_ACCESS_DENIED
    // is retried rather than ending the loop.
    EXPECT_TRUE(config::WriteWithRetry([&](DWORD& e) { e = ERROR_ACCESS_DENIED; return ++attempts == 3; }, 1000, last,
                                       fake.clock()));
    EXPECT_EQ(fake.sleeps.size(), 2u);
}

// A section snapshot gives for every key and default exactly what a read of that key
// from the file gives: the store's trimming and unquoting, long values, damaged chunk
// keys, duplicate keys and sections, keys without "=".
TEST_F(SafeIniFileTest, SectionSnapshotReadsAsTheFileDoes) {
    const std::string first(65532, '1'), rest(700, '2');
    // Written raw, so the file holds forms TSafeIniFile never writes: blanks around keys and
    // values, quotes, a line without "=", a comment, two keys differing only in case, and a second
    // section [s] matching [S] without regard to case.
    config_test::WriteWholeFile(file.path(),
                                "[Other]\r\nA=elsewhere\r\n"
                                "[S]\r\n"
                                "  Plain =  value with blanks inside  \r\n"
                                "Quoted=\"  kept blanks  \"\r\n"
                                "Single=' x '\r\n"
                                "Back=`back-quoted`\r\n"
                                "OpenQuote=\"open\r\n"
                                "LoneQuote=\"\r\n"
                                "Empty=\r\n"
                                "Equals=a=b\r\n"
                                "NoEquals\r\n"
                                ";Comment=1\r\n"
                                "Case=first\r\n"
                                "CASE=second\r\n"
                                "Token=line 1<@\\n@>line 2\r\n"
                                "Tab=\tx\t\r\n"
                                "Кириллица=значение\r\n"
                                "[s]\r\nLater=in a second section of the same name\r\n");
    // Long and Damaged both span two chunks. The overwritten hash makes Damaged read as its first
    // chunk only. Lines starts and ends with a line break.
    ini.WriteString("S", "Long", first + rest);
    ini.WriteString("S", "Damaged", first + rest);
    ASSERT_TRUE(WritePrivateProfileStringA("S", "Damaged__$Hash", "12345", file.path().c_str()));
    ini.WriteString("S", "Lines", "\r\nfirst\r\nsecond\r\n");

    // "plain" and "case" check lookup without regard to case. Later lives only in the second [s],
    // A only in [Other], and Missing nowhere.
    const TStrings keys = {"Plain",   "plain", "Quoted", "Single", "Back", "OpenQuote", "LoneQuote", "Empty",
                           "Equals",  "NoEquals", "Comment", "case", "Token", "Tab", "Кириллица",
                           "Later",   "A",     "Long",   "Damaged", "Lines", "Missing"};
    // The defaults carry blanks, quotes and the token text, so however a fallback is treated, the
    // snapshot must treat it the same way.
    const TStrings defaults = {"", "default", "x   ", "   ", "  x  ", "\"q\"", "'q'", "\"q", "`q`", "a<@\\n@>b"};
    const config::TIniSectionSnapshot snapshot = TSafeIniFile(file.path()).ReadSectionSnapshot("S");
    for (const std::string& key : keys) {
        for (const std::string& fallback : defaults) {
            SCOPED_TRACE(key + " / default [" + fallback + "]");
            TSafeIniFile fresh(file.path());
            // Each key is compared with a new instance's single read, and ReadQuotedString with
            // the back quote checks the unquoting as well.
            EXPECT_EQ(fresh.ReadString("S", key, fallback), snapshot.ReadString(key, fallback));
            EXPECT_EQ(fresh.ReadQuotedString("S", key, fallback, '`'), snapshot.ReadQuotedString(key, fallback, '`'));
        }
    }
    // The listing leaves comment lines out, where a single read would take ";Comment" for a key.
    EXPECT_EQ("none", snapshot.ReadString(";Comment", "none"));
    EXPECT_EQ(first + rest, snapshot.ReadString("Long", ""));
    EXPECT_EQ(first, snapshot.ReadString("Damaged", ""));

    // A key that does not fit the store's buffer comes back cut as a single read cuts it.
    config_test::WriteWholeFile(file.path(), "[S]\r\nHuge=\"" + std::string(70000, 'h') + "\"\r\nNext=1\r\n");
    const config::TIniSectionSnapshot huge = TSafeIniFile(file.path()).ReadSectionSnapshot("S");
    EXPECT_EQ(TSafeIniFile(file.path()).ReadString("S", "Huge", ""), huge.ReadString("Huge", ""));
    EXPECT_EQ("1", huge.ReadString("Next", ""));

    // An empty key or section name is refused as in single reads. A file that does not exist gives
    // an empty snapshot, whose reads return the default.
    EXPECT_THROW(snapshot.ReadString("", ""), rtl::EIniFileException);
    EXPECT_THROW(ini.ReadSectionSnapshot(""), rtl::EIniFileException);
    EXPECT_EQ("d", TSafeIniFile(file.path() + ".missing").ReadSectionSnapshot("S").ReadString("Key", "d"));
}
