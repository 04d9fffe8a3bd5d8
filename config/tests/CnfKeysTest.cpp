/*
 * Checks the table of cnf.ini keys and the rule that turns a found text, or its absence, into a
 * KeyValue. Each row must be unique regardless of case, findable, and readable from its own
 * default. Programme keys must have the expected counts and built-ins. A table of texts, traced
 * case by case, pins down value, number, default flag, problem and effective text. A caller's
 * fallback must stand in for the default.
 */
#include <gtest/gtest.h>

#include <set>

#include "CnfKeys.h"
#include "Format.h"
#include "Text.h"

using namespace config;

namespace {

// Every row is one the readers can use: a name the profile functions tell apart from
// the others, the section, a default that reads without a problem as itself, and a
// warning that takes the four texts.
TEST(CnfKeys, EveryRowIsComplete) {
    // Names go in upper case, so two rows that differ only in case count as duplicates.
    std::set<std::string> seen;
    for (const CnfKey& key : CnfKeys()) {
        SCOPED_TRACE(key.key);
        EXPECT_TRUE(seen.insert(rtl::UpperCaseAscii(key.key)).second) << "twice in the table";
        EXPECT_STREQ(key.section, "Port");
        // Lookup by the upper-cased name must return this very row, not a copy or another row.
        EXPECT_EQ(FindCnfKey(rtl::UpperCaseAscii(key.key)), &key);
        // Both decimal separators are tried because delay defaults are written in decimal form
        // with the given separator.
        for (char separator : {'.', ','}) {
            const std::string text = DefaultText(key, separator);
            const KeyValue missing = ReadKeyValue(key, std::nullopt, separator);
            const KeyValue written = ReadKeyValue(key, text, separator);
            EXPECT_EQ(missing.value, text);
            EXPECT_TRUE(missing.isDefault);
            EXPECT_EQ(missing.problem, KeyProblem::None);
            EXPECT_EQ(written.problem, KeyProblem::None) << "the default, written, cannot be used";
            EXPECT_EQ(written.value, text);
            // The default written back must parse to the same number and the same days as the
            // missing-key case.
            EXPECT_EQ(written.number, missing.number);
            EXPECT_EQ(written.days, missing.days);
        }
        // The warning takes the found text, the key, the section and the second text, in that
        // order.
        EXPECT_EQ(UnusableValueText(key, "x", "y"),
                  rtl::Format(kUnusableValueWarning, {std::string("x"), std::string(key.key), "Port", "y"}));
    }
    // A name that is only a prefix of a real key must not match.
    EXPECT_EQ(FindCnfKey("CustDisplayPort"), nullptr);
    // ProgrammeKey joins "CustomerDisplay_", the programme and the suffix.
    EXPECT_EQ(ProgrammeKey("OnSale", "TimeOut"), "CustomerDisplay_OnSaleTimeOut");
    EXPECT_EQ(CnfKeys().front().key, std::string("CustDisplayPortNum"));  // the library reads it first
}

// The programmes' keys: ten for each of the four, the greeting's and farewell's delays
// drive nothing; the built-in texts and delays.
TEST(CnfKeys, ProgrammeKeysAndBuiltIns) {
    size_t programmeKeys = 0, idle = 0;
    for (const CnfKey& key : CnfKeys()) {
        if (key.group != KeyGroup::Programme) continue;
        ++programmeKeys;
        // Keys that drive nothing must all be delays.
        if (!key.inEffect) {
            ++idle;
            EXPECT_EQ(key.kind, KeyKind::Delay) << key.key;
        }
    }
    // 40 is four programmes of ten keys each.
    EXPECT_EQ(programmeKeys, 40u);
    EXPECT_EQ(idle, 2u);
    EXPECT_FALSE(FindCnfKey("CustomerDisplay_PowerOnTimeOut")->inEffect);
    EXPECT_FALSE(FindCnfKey("CustomerDisplay_OnExitTimeOut")->inEffect);
    EXPECT_STREQ(FindCnfKey("CustomerDisplay_PowerOnLine1")->defaultText, " ДОБРО ПОЖАЛОВАТЬ!");
    EXPECT_STREQ(FindCnfKey("CustomerDisplay_TimeOutLine1")->defaultText, "СПАСИБО ЗА ПОКУПКУ!");
    EXPECT_STREQ(FindCnfKey("CustomerDisplay_OnSaleLine1")->defaultText, "СПАСИБО ЗА ПОКУПКУ!");
    EXPECT_STREQ(FindCnfKey("CustomerDisplay_OnExitLine1")->defaultText, "");
    // 1/1440 day is one minute, and 20/86400 day is twenty seconds.
    EXPECT_EQ(FindCnfKey("CustomerDisplay_TimeOutTimeOut")->defaultDays, 1.0 / 1440);
    EXPECT_EQ(FindCnfKey("CustomerDisplay_OnSaleTimeOut")->defaultDays, 20.0 / 86400);
}

// Texts as the library takes them: the value kept, whether it is the default, why a
// text cannot be used, and what takes effect.
TEST(CnfKeys, TextsBecomeWhatTheLibraryKeeps) {
    struct Row {
        const char* key;
        const char* found;  // null: missing
        char separator;
        const char* value;
        int32_t number;
        bool isDefault;
        KeyProblem problem;
        const char* inEffect;  // null: the value
    };
    // Worked rows: "$10" reads as hex 16. "65543" leaves 65543 - 65536 = 7, and "-1" becomes
    // 65535, both flagged as out of 16 bits. "-1" for the brightness timeout keeps number -1 with
    // text 4294967295. "0,5" with '.' falls back to the default 20/86400 = 0.000231481… day.
    // "2.25" and "-1.5" keep their text but take effect as 0.25 and -0.5. "256" and "-1" for the
    // char table fall back to 17.
    const Row rows[] = {
        {"CustDisplayPortNum", nullptr, '.', "0", 0, true, KeyProblem::None, nullptr},
        {"CustDisplayPortNum", " 7", '.', "7", 7, false, KeyProblem::None, nullptr},
        {"CustDisplayPortNum", "$10", '.', "16", 16, false, KeyProblem::None, nullptr},
        {"CustDisplayPortNum", "COM7", '.', "0", 0, true, KeyProblem::NotANumber, nullptr},
        {"CustDisplayPortNum", "65543", '.', "7", 7, false, KeyProblem::OutOf16Bits, nullptr},
        {"CustDisplayPortNum", "-1", '.', "65535", 65535, false, KeyProblem::OutOf16Bits, nullptr},
        {"CustDisplayEnabled", "2", '.', "2", 2, false, KeyProblem::None, nullptr},
        {"CustDisplayBrightness", "", '.', "4", 4, true, KeyProblem::NotANumber, nullptr},
        {"CustDisplayBrightnessTimeOut", "-1", '.', "4294967295", -1, false, KeyProblem::Negative, nullptr},
        {"CustDisplayBrightnessTimeOut", "0x20", '.', "32", 32, false, KeyProblem::None, nullptr},
        {"CustDisplayCommandSet", "esc/pos", '.', "ESCPOS", 0, false, KeyProblem::None, nullptr},
        {"CustDisplayCommandSet", "", '.', "CD5220", 0, true, KeyProblem::None, nullptr},
        {"CustDisplayCommandSet", "VT100", '.', "CD5220", 0, true, KeyProblem::NoCommandSet, nullptr},
        {"CustDisplayCharTable", "255", '.', "255", 255, false, KeyProblem::None, nullptr},
        {"CustDisplayCharTable", "256", '.', "17", 17, true, KeyProblem::OutOfByte, nullptr},
        {"CustDisplayCharTable", "-1", '.', "17", 17, true, KeyProblem::OutOfByte, nullptr},
        {"CustomerDisplay_OnSaleOnCyrcle1", "1", '.', "1", 1, false, KeyProblem::None, nullptr},
        {"CustomerDisplay_OnSaleOnCyrcle1", "yes", '.', "0", 0, true, KeyProblem::NotAFlag, nullptr},
        {"CustomerDisplay_OnSaleOnCyrcle1", " 1", '.', "0", 0, true, KeyProblem::NotAFlag, nullptr},
        {"CustomerDisplay_OnExitRoundCount2", "x", '.', "-1", -1, true, KeyProblem::NotANumber, nullptr},
        {"CustomerDisplay_OnExitLine2", "`a`", '.', "`a`", 0, false, KeyProblem::None, nullptr},
        {"CustomerDisplay_OnSaleTimeOut", "0,5", ',', "0,5", 0, false, KeyProblem::None, nullptr},
        {"CustomerDisplay_OnSaleTimeOut", "0,5", '.', "0.000231481481481481", 0, true, KeyProblem::NotADelay, nullptr},
        {"CustomerDisplay_OnSaleTimeOut", "2.25", '.', "2.25", 0, false, KeyProblem::DayOrMore, "0.25"},
        {"CustomerDisplay_OnSaleTimeOut", "-1.5", '.', "-1.5", 0, false, KeyProblem::DayOrMore, "-0.5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " = " + (row.found ? row.found : "(missing)"));
        const CnfKey* key = FindCnfKey(row.key);
        ASSERT_NE(key, nullptr);
        // No value means a missing key. That differs from an empty text, which for the brightness
        // gives NotANumber.
        std::optional<std::string> found;
        if (row.found) found = std::string(row.found);
        const KeyValue v = ReadKeyValue(*key, found, row.separator);
        EXPECT_EQ(v.value, row.value);
        // The number is compared only for numeric and flag kinds, and the rows hold 0 for the
        // rest.
        if (key->kind == KeyKind::Number || key->kind == KeyKind::Flag) {
            EXPECT_EQ(v.number, row.number);
        }
        EXPECT_EQ(v.isDefault, row.isDefault);
        EXPECT_EQ(v.problem, row.problem);
        // A null in the row's last column means the value itself takes effect.
        EXPECT_EQ(v.inEffect, row.inEffect ? row.inEffect : row.value);
    }
}

// A caller's fallback stands for the default: a missing key and an unusable text give it.
TEST(CnfKeys, FallbackReplacesTheDefault) {
    const CnfKey& line = *FindCnfKey("CustomerDisplay_TimeOutLine1");
    // With a fallback given, a missing text key reads as the fallback instead of the table's
    // default.
    EXPECT_EQ(ReadKeyValue(line, std::nullopt, '.', "Кофе").value, "Кофе");
    const CnfKey& delay = *FindCnfKey("CustomerDisplay_TimeOutTimeOut");
    const KeyValue missing = ReadKeyValue(delay, std::nullopt, '.', "0.5");
    EXPECT_EQ(missing.days, 0.5);
    // An unusable text still reports its problem, while the fallback takes effect.
    const KeyValue unusable = ReadKeyValue(delay, std::string("abc"), '.', "0.5");
    EXPECT_EQ(unusable.problem, KeyProblem::NotADelay);
    EXPECT_EQ(unusable.inEffect, "0.5");
    const CnfKey& table = *FindCnfKey("CustDisplayCharTable");
    // "300" does not fit a byte, so the fallback 19 is used instead of the table's 17.
    EXPECT_EQ(ReadKeyValue(table, std::string("300"), '.', "19").number, 19);
}

}  // namespace
