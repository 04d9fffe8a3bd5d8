// The host tool's plain logic: how cnf.ini texts become the values the library uses,
// and the screens the self-test expects. What a technician types and how log records
// are judged: ParsingTest.cpp.
#include <gtest/gtest.h>

#include <map>

#include "SelfTest.h"
#include "Text.h"
#include "TillCleanup.h"
#include "TillSettings.h"

using namespace cdhost;

namespace {

// Evaluate takes the text found for a key (or its absence) and the till's decimal separator, and
// gives the text the library uses. A missing key takes the default. Unusable text falls back to
// the default with a problem attached. Some text is accepted but changed: 65543 keeps its lower 16
// bits (65543 - 65536 = 7, COM7), "$10" is read as hex 16, and -1 for a timeout wraps to
// 4294967295.
TEST(TillSettings, TextsBecomeWhatTheLibraryUses) {
    struct Row {
        const char* key;
        const char* found;  // null: the key is missing
        char separator;
        const char* used;
        bool isDefault;
        const char* problem;  // a part of the explanation; null: none
        const char* note;
    };
    // Delays are fractions of a day. The default of 20 s is 20/86400 = 0.000231481…, written with
    // the till's separator. "0,0001" is 8.64 s, and "5,787…E-5" is 5 s. With ',' as the separator,
    // "0.0001" is refused and the default is used. "1,5" is accepted but flagged, and its note is
    // "12 h".
    const Row rows[] = {
        {"CustDisplayPortNum", nullptr, ',', "0", true, nullptr, "no port"},
        {"CustDisplayPortNum", "7", ',', "7", false, nullptr, "COM7"},
        {"CustDisplayPortNum", "COM7", ',', "0", true, "write 7 for COM7", "no port"},
        {"CustDisplayPortNum", "abc", ',', "0", true, "\"abc\" is not a whole number", "no port"},
        {"CustDisplayPortNum", "65543", ',', "7", false, "lower 16 bits", "COM7"},
        {"CustDisplayPortNum", "$10", ',', "16", false, nullptr, "COM16"},
        {"custdisplayportnum", "3", ',', "3", false, nullptr, "COM3"},
        {"CustDisplayEnabled", "1", ',', "1", false, nullptr, "on"},
        {"CustDisplayEnabled", "2", ',', "2", false, nullptr, "off"},
        {"CustDisplayBrightness", "abc", ',', "4", true, "not a whole number", ""},
        {"CustDisplayBrightnessTimeOut", "-1", ',', "4294967295", false, "negative", "ms"},
        {"CustomerDisplay_TimeOutOnCyrcle2", "1", ',', "1", false, nullptr, "running string"},
        {"CustomerDisplay_TimeOutOnCyrcle2", "true", ',', "0", true, "only the digit 1", "static"},
        {"CustomerDisplay_OnSaleRoundCount1", nullptr, ',', "-1", true, nullptr, "endless"},
        {"CustomerDisplay_OnSaleTimeOut", nullptr, ',', "0,000231481481481481", true, nullptr, "20 s"},
        {"CustomerDisplay_OnSaleTimeOut", nullptr, '.', "0.000231481481481481", true, nullptr, "20 s"},
        {"CustomerDisplay_OnSaleTimeOut", "0,0001", ',', "0,0001", false, nullptr, "8.64 s"},
        {"CustomerDisplay_OnSaleTimeOut", "0.0001", ',', "0,000231481481481481", true, "decimal separator \".\"",
         "20 s"},
        {"CustomerDisplay_TimeOutTimeOut", "abc", '.', "0.000694444444444444", true, "not a fraction of a day",
         "1 min"},
        {"CustomerDisplay_TimeOutTimeOut", "1,5", ',', "1,5", false, "a day or more", "12 h"},
        {"CustomerDisplay_TimeOutTimeOut", "5,78703703703704E-5", ',', "5,78703703703704E-5", false, nullptr, "5 s"},
        {"CustomerDisplay_PowerOnLine1", nullptr, ',', " ДОБРО ПОЖАЛОВАТЬ!", true, nullptr, ""},
        {"CustomerDisplay_OnSaleLine1", nullptr, ',', "СПАСИБО ЗА ПОКУПКУ!", true, nullptr, ""},
        {"CustomerDisplay_OnExitLine1", "", ',', "", false, nullptr, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " = " + (row.found ? row.found : "(missing)"));
        // ASSERT stops the test at an unknown key instead of dereferencing null below.
        const SettingRule* rule = FindSetting(row.key);
        ASSERT_NE(rule, nullptr);
        std::optional<std::string> found;
        // A null in the row means the key is missing. "" means the key is present but empty, and
        // it is used as "" rather than replaced by the default.
        if (row.found) found = std::string(row.found);
        const SettingValue v = Evaluate(*rule, found, row.separator);
        EXPECT_EQ(v.used, row.used);
        EXPECT_EQ(v.isDefault, row.isDefault);
        if (row.problem) {
            // Only a fragment of the explanation is matched, so its wording can change around it.
            EXPECT_NE(v.problem.find(row.problem), std::string::npos) << v.problem;
        } else {
            EXPECT_EQ(v.problem, "");
        }
        EXPECT_EQ(v.note, row.note);
    }
    // The delays of the greeting and the farewell drive no timer; keys the library does not read are unknown.
    EXPECT_EQ(FindSetting("CustomerDisplay_PowerOnTimeOut"), nullptr);
    // Lookup ignores case ("custdisplayportnum" is found), but a name that is only a prefix of a
    // key finds nothing.
    EXPECT_EQ(FindSetting("CustDisplayPort"), nullptr);
}

// CdHost lists every key of the library's table that takes effect, in the table's
// order, and a missing key shows the table's default.
TEST(TillSettings, ListsTheLibrarysTable) {
    // Only keys marked inEffect are expected, in the table's own order.
    std::vector<std::string> expected;
    for (const config::CnfKey& key : config::CnfKeys())
        if (key.inEffect) expected.push_back(key.key);
    std::vector<std::string> listed;
    // A reader that never finds a key, so every listed value must be the table's default in the
    // ',' form.
    for (const SettingValue& v : ReadSettings([](const std::string&) { return std::optional<std::string>(); }, ',')) {
        listed.push_back(v.rule->key);
        EXPECT_EQ(v.used, config::DefaultText(*v.rule->row, ',')) << v.rule->key;
        EXPECT_TRUE(v.isDefault) << v.rule->key;
    }
    EXPECT_EQ(listed, expected);
}

TEST(TillSettings, DelaysInWords) {
    // 90/86400 days is "1 min 30 s" and 4.5 s keeps its fraction. Zero reads "0 s (never)" and a
    // negative delay is shown by its size. 1.5 days reads "12 h".
    const std::pair<double, const char*> rows[] = {
        {20.0 / 86400, "20 s"}, {1.0 / 1440, "1 min"}, {90.0 / 86400, "1 min 30 s"}, {4.5 / 86400, "4.5 s"},
        {0, "0 s (never)"},     {1.0 / 24, "1 h"},     {1.5, "12 h"},                {-20.0 / 86400, "20 s"},
    };
    for (const auto& [days, text] : rows) EXPECT_EQ(DelayText(days), text) << days;
}

TEST(TillSettings, ProgrammeReadAsTheLibraryReadsIt) {
    // Line1 is missing and takes its default, and Distance2's "abc" is unusable. TimeOut "0,5" is
    // half a day only where ',' is the separator.
    const std::map<std::string, std::string> ini = {
        {"CustomerDisplay_TimeOutLine2", "Кофе"},         {"CustomerDisplay_TimeOutOnCyrcle2", "1"},
        {"CustomerDisplay_TimeOutRoundCount2", "3"},      {"CustomerDisplay_TimeOutDistance2", "abc"},
        {"CustomerDisplay_TimeOutDelay", "10"},           {"CustomerDisplay_TimeOutTimeOut", "0,5"},
    };
    const CnfReader reader = [&](const std::string& key) -> std::optional<std::string> {
        auto it = ini.find(key);
        if (it == ini.end()) return std::nullopt;
        return it->second;
    };
    // Each field is read from the CustomerDisplay_<name>… keys of the programme named here. Keys
    // the map lacks come back as their defaults, such as RoundCount1 = -1 and OnCyrcle1 = false.
    const config::TDisplayInfo p = ReadProgramme("TimeOut", reader, ',');
    EXPECT_EQ(p.Line1, "СПАСИБО ЗА ПОКУПКУ!");
    EXPECT_EQ(p.Line2, "Кофе");
    EXPECT_FALSE(p.OnCyrcle1);
    EXPECT_TRUE(p.OnCyrcle2);
    EXPECT_EQ(p.RoundCount1, -1);
    EXPECT_EQ(p.RoundCount2, 3);
    EXPECT_EQ(p.Distance2, 0);
    EXPECT_EQ(p.Delay, 10);
    EXPECT_DOUBLE_EQ(p.TimeOut, 0.5);
    EXPECT_DOUBLE_EQ(ReadProgramme("TimeOut", reader, '.').TimeOut, 1.0 / 1440);  // "0,5" unusable there
}

TEST(SelfTestScreens, ProgrammesAsTheComponentShowsThem) {
    config::TDisplayInfo p;
    p.Line1 = "0123456789012345678901234";  // 25 characters: the last 5 run on into line 2
    p.Line2 = "";
    ScreenState s = ProgrammeScreen(p);
    EXPECT_EQ(s.lines[0], L"01234567890123456789");
    EXPECT_EQ(s.lines[1], L"01234               ");
    p.Line2 = "ДА";
    s = ProgrammeScreen(p);
    EXPECT_EQ(s.lines[1], L"ДА234               ");
    // A running line is kept apart in running[1], and the row beneath it still shows the run-on.
    p.OnCyrcle2 = true;
    p.Line2 = "бежит";
    s = ProgrammeScreen(p);
    EXPECT_EQ(s.running[1], L"бежит");
    EXPECT_EQ(s.lines[1], L"01234               ");  // the run-on stays beneath a running line
}

// The direct build shows each line on its own line and moves running lines itself:
// their text is not compared, the static line still is.
TEST(SelfTestScreens, ProgrammesAsTheDirectBuildShowsThem) {
    config::TDisplayInfo p;
    p.Line1 = "0123456789012345678901234";
    p.Line2 = "бежит";
    p.OnCyrcle2 = true;
    const ScreenState expected = DirectProgrammeScreen(p);
    EXPECT_EQ(expected.lines[0], L"01234567890123456789");
    // Row 2 shows the running text part way through its scroll. It still matches, because only the
    // static row 1 is compared.
    ScreenState shown = TextScreen(L"01234567890123456789", L"жит   бе");
    EXPECT_EQ(CompareScreens(expected, shown), "");
    shown.lines[0] = L"другое";
    EXPECT_NE(CompareScreens(expected, shown), "");
}

TEST(SelfTestScreens, Comparison) {
    // CompareScreens returns "" when the screens agree, and otherwise a description of the first
    // difference found.
    const ScreenState blank = BlankScreen();
    EXPECT_EQ(CompareScreens(blank, BlankScreen()), "");
    ScreenState shown = TextScreen(L"", L"Сумма");
    EXPECT_NE(CompareScreens(blank, shown).find("line 2 should be"), std::string::npos);

    ScreenState running = BlankScreen();
    running.running[1] = L"Бегущая";
    // A running line is checked in both directions: a line that should run and does not, and one
    // that runs and should not.
    EXPECT_NE(CompareScreens(running, blank).find("line 2 should run"), std::string::npos);
    EXPECT_NE(CompareScreens(blank, running).find("line 2 should not run"), std::string::npos);
    // A running line is compared by its text; what its cells show at the moment does not matter.
    ScreenState moving = running;
    moving.lines[1] = L"ущая";
    EXPECT_EQ(CompareScreens(running, moving), "");

    ScreenState initialised = BlankScreen();
    // Tables 1 and 0 differ, but a blank screen's default table does not count against 1.
    initialised.russianTable = 1;
    ScreenState plain = BlankScreen();
    plain.russianTable = 0;
    EXPECT_NE(CompareScreens(initialised, plain), "");
    EXPECT_EQ(CompareScreens(initialised, BlankScreen()), "");  // the component tells no table

    ScreenState unreadable;
    unreadable.unavailable = "cannot open COM9";
    // A screen that could not be read returns its own reason unchanged as the comparison result.
    EXPECT_EQ(CompareScreens(blank, unreadable), "cannot open COM9");
}

TEST(SelfTestScreens, DisplayKinds) {
    // "" and "none" mean no display and "component" means the component. Anything else, such as a
    // COM port or a path, is a line display.
    EXPECT_EQ(DisplayKindOf(""), DisplayKind::None);
    EXPECT_EQ(DisplayKindOf("none"), DisplayKind::None);
    EXPECT_EQ(DisplayKindOf("component"), DisplayKind::Component);
    EXPECT_EQ(DisplayKindOf("COM8"), DisplayKind::Line);
    EXPECT_EQ(DisplayKindOf("Z:\\tmp\\line\\B"), DisplayKind::Line);
}

// Blanks and a trailing \r are trimmed and case is ignored. Only y/yes and n/no count; "yep" and
// the escaped bytes of the last row give None.
TEST(TechnicianAnswer, OnlyAYesConfirmsAndOnlyANoRefuses) {
    const struct {
        const char* typed;
        Answer answer;
    } rows[] = {{"y", Answer::Yes},  {" YES ", Answer::Yes}, {"Yes\r", Answer::Yes}, {"n", Answer::No},
                {"No", Answer::No},  {"", Answer::None},     {"yep", Answer::None},   {"\xD0\xB4\xD0\xB0", Answer::None}};
    for (const auto& row : rows) EXPECT_EQ(ParseAnswer(row.typed), row.answer) << row.typed;
}

// Removal takes the library's keys of [Port] and nothing else.
TEST(LibrarySettings, TheLibrarysKeysAreTheCustDisplayAndCustomerDisplayOnes) {
    // Names beginning with CustDisplay or CustomerDisplay_ count, whatever their case and whatever
    // follows. "CustomerDisplayX", a shorter name or a later occurrence of the prefix does not.
    for (const char* key : {"CustDisplayPortNum", "custdisplayenabled", "CustomerDisplay_PowerOnLine1",
                            "CustomerDisplay_TimeOutLine2__$Count"})
        EXPECT_TRUE(IsLibrarySetting(key)) << key;
    for (const char* key : {"CustomerDisplayX", "PortNum", "DisplayPort", "OtherCustDisplay", ""})
        EXPECT_FALSE(IsLibrarySetting(key)) << key;
}

}  // namespace
