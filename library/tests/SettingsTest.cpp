// The display settings and programmes in the real cnf.ini of the Windows folder (saved
// before and put back after each test), the floating-point text of the time-outs, and
// the decoding of the hung-shut-down marker.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "CnfKeys.h"
#include "FormatSettings.h"
#include "Lifecycle.h"
#include "Programmes.h"
#include "Settings.h"
#include "TestSupport.h"

using namespace library;
using namespace testsupport;

namespace {

// Reads one key of the Port section of cnf.ini; the "<missing>" default lets a test tell an absent
// key from an empty one, and any text longer than 255 characters comes back cut short.
std::string StoredText(const std::string& key) {
    char value[256] = {};
    GetPrivateProfileStringA("Port", key.c_str(), "<missing>", value, sizeof value, CnfPath().c_str());
    return value;
}

class SettingsTest : public ::testing::Test {
protected:
    // As a member, its constructor runs before each test body and its destructor after it, so
    // every test below starts and ends on the same file.
    CnfIniBackup cnf_;  // starts every test with no cnf.ini
};

// Reading has a side effect: with no time-out stored, the read writes the default 50 back, which
// the StoredText check confirms.
TEST_F(SettingsTest, EmptyFileGivesTheDefaultsAndGainsTheProbeLimit) {
    DisplaySettings s = ReadDisplaySettings();
    EXPECT_EQ(0, s.port);
    EXPECT_EQ(0, s.enabled);
    EXPECT_EQ(4, s.brightness);
    EXPECT_EQ(50u, s.brightnessTimeOut);
    EXPECT_EQ("50", StoredText("CustDisplayBrightnessTimeOut"));
    EXPECT_EQ(display::CommandSet::Cd5220, s.commandSet);
    EXPECT_EQ(2, s.monitor);
    EXPECT_EQ(640, s.windowWidth);
    EXPECT_EQ(160, s.windowHeight);
}

// The customer's screen: its set, monitor and window size as stored.
TEST_F(SettingsTest, ScreenSettingsAreRead) {
    // The stored text "Monitor" is expected to select CommandSet::Screen.
    WriteCnfRaw("CustDisplayCommandSet", "Monitor");
    WriteCnfRaw("CustDisplayMonitor", "3");
    WriteCnfRaw("CustDisplayWindowWidth", "800");
    WriteCnfRaw("CustDisplayWindowHeight", "240");
    const StartupSettings s = ReadStartupSettings();
    EXPECT_TRUE(s.unusable.empty());
    EXPECT_EQ(display::CommandSet::Screen, s.display.commandSet);
    EXPECT_EQ(3, s.display.monitor);
    EXPECT_EQ(800, s.display.windowWidth);
    EXPECT_EQ(240, s.display.windowHeight);
}

// Each row gives four stored texts and the values read. " 5" keeps its leading blank and still
// parses, "$A" reads as 10 and "0x20" as 32. "65537" keeps only its low 16 bits (65537 − 65536 =
// 1). A time-out of "-1" wraps to 4294967295 and is written back so, while a stored "4294967295"
// falls back to 50.
TEST_F(SettingsTest, TextsThatAreNotNumbersFallBack) {
    struct Case {
        const char* port;
        const char* enabled;
        const char* brightness;
        const char* timeOut;
        uint16_t expectedPort;
        int32_t expectedEnabled, expectedBrightness;
        uint32_t expectedTimeOut;
        const char* writtenBack;
    } cases[] = {
        {"3", "1", "7", "200", 3, 1, 7, 200u, "200"},
        {"COM3", "да", "яркая", "быстро", 0, 0, 4, 50u, "50"},
        {" 5", "-1", "$A", "0x20", 5, -1, 10, 32u, "32"},
        // 16 bits of the port; the probe limit is unsigned and written back so.
        {"65537", "2", "-3", "-1", 1, 2, -3, 4294967295u, "4294967295"},
        {"", "", "", "4294967295", 0, 0, 4, 50u, "50"},
    };
    // Every case rewrites all four keys, so nothing from the previous row carries over.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port) + "|" + c.enabled + "|" + c.brightness + "|" + c.timeOut);
        WriteCnfRaw("CustDisplayPortNum", c.port);
        WriteCnfRaw("CustDisplayEnabled", c.enabled);
        WriteCnfRaw("CustDisplayBrightness", c.brightness);
        WriteCnfRaw("CustDisplayBrightnessTimeOut", c.timeOut);
        DisplaySettings s = ReadDisplaySettings();
        EXPECT_EQ(c.expectedPort, s.port);
        EXPECT_EQ(c.expectedEnabled, s.enabled);
        EXPECT_EQ(c.expectedBrightness, s.brightness);
        EXPECT_EQ(c.expectedTimeOut, s.brightnessTimeOut);
        EXPECT_EQ(c.writtenBack, StoredText("CustDisplayBrightnessTimeOut"));
    }
}

// With no programme keys, the lines and TimeOut keep what the caller put in, while flags, round
// counts, distances and the delay are reset to false, -1, 0 and 0.
TEST_F(SettingsTest, EmptyFileKeepsTextsAndTimeOutAndDefaultsTheRest) {
    TDisplayInfo p;
    p.Line1 = "СПАСИБО ЗА ПОКУПКУ!";
    p.Line2 = "строка 2";
    p.OnCyrcle1 = p.OnCyrcle2 = true;
    p.RoundCount1 = p.RoundCount2 = 5;
    p.Distance1 = p.Distance2 = 6;
    p.Delay = 10;
    // TimeOut is in days: 1/1440 of a day is one minute.
    p.TimeOut = 1.0 / 1440;
    ReadDisplayInfo(p, "TimeOut");
    EXPECT_EQ("СПАСИБО ЗА ПОКУПКУ!", p.Line1);
    EXPECT_EQ("строка 2", p.Line2);
    EXPECT_FALSE(p.OnCyrcle1);
    EXPECT_FALSE(p.OnCyrcle2);
    EXPECT_EQ(-1, p.RoundCount1);
    EXPECT_EQ(-1, p.RoundCount2);
    EXPECT_EQ(0, p.Distance1);
    EXPECT_EQ(0, p.Distance2);
    EXPECT_EQ(0, p.Delay);
    // The default goes through its own 15-digit text, as a stored value would.
    EXPECT_EQ(59999u, TimeOutToMs(p.TimeOut));
}

// Everything WriteDisplayInfo stores reads back the same, under either separator; a
// stored one-minute time-out gives 59999 ms, 20 seconds 19999 ms.
TEST_F(SettingsTest, WrittenProgrammesReadBackTheSame) {
    // Each row holds a time-out in days, the milliseconds expected from it, and its stored text
    // written with a comma. 0.0001 day is 8.64 s, so 8640 ms. 1.5 days gives 43200000 ms, which is
    // the half-day fraction only (0.5 × 86400000).
    struct Case {
        double timeOut;
        uint32_t ms;
        const char* text;  // with a comma
    } timeOuts[] = {
        {1.0 / 1440, 59999u, "0,000694444444444444"},
        {20.0 / 86400, 19999u, "0,000231481481481481"},
        {5.0 / 86400, 5000u, "5,78703703703704E-5"},
        {0.0001, 8640u, "0,0001"},
        {1.5, 43200000u, "1,5"},
        {0, 0u, "0"},
    };
    // DecimalSeparator sets the locale's separator for this scope. The ASSERT stops the loop if
    // the override did not take, because every stored text below depends on it.
    for (const char* separator : {",", "."}) {
        DecimalSeparator locale(separator);
        ASSERT_EQ(separator, LocaleDecimalSeparator());
        for (const Case& c : timeOuts) {
            SCOPED_TRACE(std::string(separator) + " " + c.text);
            TDisplayInfo written;
            // The leading and trailing blanks check that blanks survive a write and a read
            // unchanged.
            written.Line1 = " ДОБРО ПОЖАЛОВАТЬ!";  // the greeting's leading blank
            written.Line2 = "Цена: 45,50 руб.  ";
            written.OnCyrcle1 = true;
            written.OnCyrcle2 = false;
            written.RoundCount1 = -1;
            written.RoundCount2 = 12;
            written.Distance1 = -7;
            written.Distance2 = 40;
            written.Delay = 250;
            written.TimeOut = c.timeOut;
            WriteDisplayInfo(written, "OnSale");
            std::string text = c.text;
            // Puts the current separator in place of the comma in the expected text.
            for (char& ch : text)
                if (ch == ',') ch = separator[0];
            EXPECT_EQ(text, StoredText("CustomerDisplay_OnSaleTimeOut"));

            // Preloading other values means any field that ReadDisplayInfo left untouched would
            // fail the comparisons below.
            TDisplayInfo read;
            read.Line1 = read.Line2 = "старое";
            read.OnCyrcle2 = true;
            read.TimeOut = 0.75;
            ReadDisplayInfo(read, "OnSale");
            EXPECT_EQ(written.Line1, read.Line1);
            EXPECT_EQ(written.Line2, read.Line2);
            EXPECT_EQ(written.OnCyrcle1, read.OnCyrcle1);
            EXPECT_EQ(written.OnCyrcle2, read.OnCyrcle2);
            EXPECT_EQ(written.RoundCount1, read.RoundCount1);
            EXPECT_EQ(written.RoundCount2, read.RoundCount2);
            EXPECT_EQ(written.Distance1, read.Distance1);
            EXPECT_EQ(written.Distance2, read.Distance2);
            EXPECT_EQ(written.Delay, read.Delay);
            // The 15-digit stored text loses the last bits of the double, so only closeness within
            // 1e-15 is required.
            EXPECT_NEAR(written.TimeOut, read.TimeOut, 1e-15);
            EXPECT_EQ(c.ms, TimeOutToMs(read.TimeOut));
        }
    }
}

// Only "1", or "1" inside backquotes, reads as true. "01", "-1", "true", a quoted " 1" and an
// empty text all read as false.
TEST_F(SettingsTest, FlagsAreTrueOnlyForTheDigitOne) {
    struct Case {
        const char* stored;  // as it stands in the file
        bool expected;
    } cases[] = {{"1", true}, {"true", false}, {"`true`", false}, {"` 1`", false}, {"\" 1\"", false},
                 {"01", false}, {"2", false}, {"-1", false}, {"`1`", true}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        WriteCnfRaw("CustomerDisplay_PowerOnOnCyrcle1", c.stored);
        WriteCnfRaw("CustomerDisplay_PowerOnOnCyrcle2", c.stored);
        TDisplayInfo p;
        // Presetting each flag to the opposite of the expected value makes a read that never
        // touched the flag fail.
        p.OnCyrcle1 = p.OnCyrcle2 = !c.expected;
        ReadDisplayInfo(p, "PowerOn");
        EXPECT_EQ(c.expected, p.OnCyrcle1);
        EXPECT_EQ(c.expected, p.OnCyrcle2);
    }
}

// With a comma locale, a text using a dot ("0.5", "1.5E-5") leaves the current 0.25 in place.
// "1E-5" has no separator and is accepted.
TEST_F(SettingsTest, TimeOutWithAnotherSeparatorKeepsTheCurrentValue) {
    DecimalSeparator locale(",");
    struct Case {
        const char* stored;
        double expected;
    } cases[] = {{"0.5", 0.25}, {"0,5", 0.5}, {"полминуты", 0.25}, {"5,78703703703704E-5", 5.78703703703704e-5},
                 {"1E-5", 1e-5}, {"1.5E-5", 0.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        WriteCnfRaw("CustomerDisplay_TimeOutTimeOut", c.stored);
        TDisplayInfo p;
        p.TimeOut = 0.25;
        ReadDisplayInfo(p, "TimeOut");
        EXPECT_DOUBLE_EQ(c.expected, p.TimeOut);
    }
}

// Every text start-up cannot use is named with the value taken instead; texts it can
// use, and the time-outs no timer uses, are not.
TEST_F(SettingsTest, StartUpNamesTheTextsItCannotUse) {
    // The comma locale fixes how the reported time-out texts are written. "65543" is reported with
    // 7, its low 16 bits (65543 − 65536). The PowerOn and OnExit time-outs are never reported. A
    // window width of 99 is reported while 100 is not.
    DecimalSeparator locale(",");
    struct Case {
        const char* key;
        const char* stored;
        const char* used;  // null: nothing to report
    } cases[] = {
        {"CustDisplayPortNum", "COM7", "0"},
        {"CustDisplayPortNum", "7", nullptr},
        {"CustDisplayPortNum", " 7", nullptr},
        {"CustDisplayPortNum", "65543", "7"},
        {"CustDisplayPortNum", "", "0"},
        {"CustDisplayEnabled", "abc", "0"},
        {"CustDisplayBrightness", "abc", "4"},
        {"CustDisplayBrightnessTimeOut", "-1", "4294967295"},
        {"CustDisplayBrightnessTimeOut", "4294967295", "50"},
        {"CustomerDisplay_TimeOutTimeOut", "0.000694444444444444", "0,000694444444444444"},
        {"CustomerDisplay_TimeOutTimeOut", "0,0007", nullptr},
        {"CustomerDisplay_OnSaleTimeOut", "abc", "0,000231481481481481"},
        {"CustomerDisplay_OnSaleTimeOut", "1,5", "0,5"},
        {"CustomerDisplay_PowerOnTimeOut", "0.5", nullptr},
        {"CustomerDisplay_OnExitTimeOut", "abc", nullptr},
        {"CustomerDisplay_PowerOnOnCyrcle1", "true", "0"},
        {"CustomerDisplay_PowerOnOnCyrcle1", "`1`", nullptr},
        {"CustomerDisplay_OnExitOnCyrcle2", "0", nullptr},
        {"CustomerDisplay_OnExitRoundCount2", "abc", "-1"},
        {"CustomerDisplay_TimeOutDelay", "1.5", "0"},
        {"CustomerDisplay_OnSaleDistance1", "10", nullptr},
        {"CustomerDisplay_PowerOnLine1", "abc", nullptr},
        {"CustDisplayMonitor", "0", "2"},
        {"CustDisplayMonitor", "второй", "2"},
        {"CustDisplayMonitor", "3", nullptr},
        {"CustDisplayWindowWidth", "99", "640"},
        {"CustDisplayWindowWidth", "100", nullptr},
        {"CustDisplayWindowHeight", "-5", "160"},
        {"CustDisplayWindowHeight", "1080", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
        WriteCnfRaw(c.key, c.stored);
        StartupSettings startup = ReadStartupSettings();
        UnusableSettings found = startup.unusable;
        TDisplayInfo programmes[4];
        // The idle and after-sale programmes start with their one-minute and 20-second defaults,
        // because an unusable time-out keeps the current value and reports it. For example, "abc"
        // reports "0,000231481481481481".
        programmes[1].TimeOut = 1.0 / 1440;
        programmes[2].TimeOut = 20.0 / 86400;
        const char* names[] = {"PowerOn", "TimeOut", "OnSale", "OnExit"};
        // Passing startup.cnf and &found makes the programme reads add to the same list that
        // start-up began, so a single entry means exactly one report across both.
        for (int i = 0; i < 4; ++i) ReadDisplayInfo(programmes[i], names[i], startup.cnf, &found);
        if (!c.used) {
            EXPECT_TRUE(found.empty()) << UnusableSettingText(found[0]);
        } else {
            ASSERT_EQ(1u, found.size());
            EXPECT_EQ(c.key, found[0].key);
            EXPECT_EQ(c.stored, found[0].found);
            EXPECT_EQ(c.used, found[0].used);
            const std::string text = UnusableSettingText(found[0]);
            EXPECT_NE(std::string::npos, text.find(c.key)) << text;
            EXPECT_NE(std::string::npos, text.find(std::string("\"") + c.stored + "\"")) << text;
        }
        // A null value deletes the key, so the next case starts with only its own key stored.
        WritePrivateProfileStringA("Port", c.key, nullptr, CnfPath().c_str());
    }
}

// Every key of the table that takes effect is read by the library: a text its kind
// cannot take gives one warning that names the table's default, and a text it can take
// gives none. A row the library does not read fails here.
TEST_F(SettingsTest, EveryKeyOfTheTableIsReadAsTheTableSays) {
    // The reported default of a time-out is written with this separator, so the expectation must
    // use the same one.
    const char separator = rtl::FormatSettings::UserLocale().decimalSeparator;
    const char* names[] = {"PowerOn", "TimeOut", "OnSale", "OnExit"};
    for (const config::CnfKey& key : config::CnfKeys()) {
        if (!key.inEffect) continue;
        SCOPED_TRACE(key.key);
        const bool text = key.kind == config::KeyKind::Text;
        // Text keys get "abc", which they must accept. Every other kind gets "§x", which the test
        // expects no key of that kind to accept.
        const char* stored = text ? "abc" : "§x";
        WriteCnfRaw(key.key, stored);
        StartupSettings startup = ReadStartupSettings();
        UnusableSettings found = startup.unusable;
        TDisplayInfo programmes[4];
        // The programmes start from the table's defaults, so a rejected time-out reports the same
        // text DefaultText gives.
        programmes[1].TimeOut = config::FindCnfKey("CustomerDisplay_TimeOutTimeOut")->defaultDays;
        programmes[2].TimeOut = config::FindCnfKey("CustomerDisplay_OnSaleTimeOut")->defaultDays;
        for (int i = 0; i < 4; ++i) ReadDisplayInfo(programmes[i], names[i], startup.cnf, &found);
        if (text) {
            EXPECT_TRUE(found.empty()) << UnusableSettingText(found[0]);
        } else {
            ASSERT_EQ(1u, found.size());
            EXPECT_EQ(key.key, found[0].key);
            EXPECT_EQ(stored, found[0].found);
            EXPECT_EQ(config::DefaultText(key, separator), found[0].used);
            EXPECT_EQ(UnusableSettingText(found[0]),
                      config::UnusableValueText(key, found[0].found, found[0].used));
        }
        WritePrivateProfileStringA("Port", key.key, nullptr, CnfPath().c_str());
    }
}

// Another program rewrites the two lines of the greeting together under the file's
// lock; every start-up sees both lines of one edit, never one line of each.
TEST_F(SettingsTest, StartUpSeesAnotherProgramsEditWhole) {
    // The process id and tick count make the event names unique, so this run does not share events
    // with another run.
    const std::string tag = std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
    rtl::UniqueHandle ready(CreateEventA(nullptr, TRUE, FALSE, ("pair_ready_" + tag).c_str()));
    rtl::UniqueHandle stop(CreateEventA(nullptr, TRUE, FALSE, ("pair_stop_" + tag).c_str()));
    // The worker gets the section, both keys and both event names. It signals ready once it is
    // editing and exits when stop is set.
    std::string command = "\"" + ExeDir() + "config_ini_worker.exe\" pair Port CustomerDisplay_PowerOnLine1 "
                          "CustomerDisplay_PowerOnLine2 pair_ready_" + tag + " pair_stop_" + tag;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessA may write into its command-line buffer, so it is given the string's own
    // writable characters rather than a constant.
    ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    rtl::UniqueHandle writer(pi.hProcess);
    // If an ASSERT returns early, this stops the writer and waits for it. It is released below
    // once the test stops the writer itself to check its exit code.
    auto stopWriter = rtl::MakeScopeExit([&] {
        SetEvent(stop.get());
        WaitForSingleObject(writer.get(), 120000);
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready.get(), 120000));

    // Until several edits have been seen, within a generous limit.
    std::set<std::string> generations;
    const DWORD start = GetTickCount();
    int reads = 0;
    // Reads continue until five distinct edits have been seen or 60 seconds have passed.
    while (generations.size() < 5 && GetTickCount() - start < 60000) {
        const StartupSettings startup = ReadStartupSettings();
        TDisplayInfo p;
        ReadDisplayInfo(p, "PowerOn", startup.cnf);
        ++reads;
        // Both lines of one edit carry the same text, so different lines would mean a read mixed
        // two edits.
        ASSERT_EQ(p.Line1, p.Line2) << "read " << reads;
        ASSERT_EQ("gen ", p.Line1.substr(0, 4));
        generations.insert(p.Line1);
    }
    // At least two edits must have been seen, or the reads never overlapped the writer.
    EXPECT_GE(generations.size(), 2u) << reads << " start-ups saw a single edit only";
    stopWriter.release();
    SetEvent(stop.get());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(writer.get(), 120000));
    DWORD code = 1;
    GetExitCodeProcess(writer.get(), &code);
    EXPECT_EQ(0u, code);
}

// Only REG_BINARY data of exactly eight bytes is decoded, and only into a finite double inside the
// accepted range. Text, other types, other lengths, NaN, infinity and the two out-of-range values
// are all refused.
TEST(StartUnloadTime, OnlyEightRawBytesOfAMomentDecode) {
    auto bytes = [](double v) {
        std::vector<uint8_t> b(8);
        std::memcpy(b.data(), &v, 8);
        return b;
    };
    struct Case {
        const char* name;
        DWORD type;
        std::vector<uint8_t> data;
        bool ok;
    } cases[] = {
        {"a moment", REG_BINARY, bytes(45000.75), true},
        {"before 1899", REG_BINARY, bytes(-1000.25), true},
        {"text", REG_SZ, bytes(45000.75), false},
        {"other type", REG_QWORD, bytes(45000.75), false},
        {"seven bytes", REG_BINARY, std::vector<uint8_t>(7, 1), false},
        {"nine bytes", REG_BINARY, std::vector<uint8_t>(9, 1), false},
        {"empty", REG_BINARY, {}, false},
        {"not a number", REG_BINARY, bytes(std::numeric_limits<double>::quiet_NaN()), false},
        {"infinite", REG_BINARY, bytes(std::numeric_limits<double>::infinity()), false},
        {"after 9999", REG_BINARY, bytes(2958466.0), false},
        {"before year 1", REG_BINARY, bytes(-693594.0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double value = -1;
        EXPECT_EQ(c.ok, DecodeStartUnloadTime(c.type, c.data, value));
        if (c.ok) {
            double expected;
            // The expected double is rebuilt from the same bytes, so success means the value came
            // through unchanged.
            std::memcpy(&expected, c.data.data(), 8);
            EXPECT_EQ(expected, value);
        }
    }
}

// The DLL name is appended to the folder and the whole path is quoted, so blanks in the folder
// stay inside one argument.
TEST(Registration, CommandQuotesTheFullPath) {
    EXPECT_EQ("REGSVR32.EXE /s \"C:\\Program Files\\АЗС\\DrvDspl.dll\"",
              RegistrationCommand("C:\\Program Files\\АЗС\\"));
}

// A program that cannot start throws a std::exception with this exact message, while a program
// that runs gives back its own exit code.
TEST(Registration, ProcessFailuresCarryTheirMessage) {
    try {
        RunProcessAndWait("Z:\\no\\such\\program.exe");
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ("Error during CreateProcess", e.what());
    }
    // Taking cmd.exe from the system folder means the call does not depend on PATH.
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    // cmd.exe's exit code is passed through.
    EXPECT_EQ(7u, RunProcessAndWait(std::string("\"") + system + "\\cmd.exe\" /c exit 7"));
}

}  // namespace
