// The exports as the host calls them (register convention, host strings, the host's
// x87 control word, a pumped message loop), against the component double registered
// with regsvr32 and created by its ProgID. Every test loads the library afresh and
// starts with an empty log, an empty journal and an empty cnf.ini; programmes with
// short time-outs are stored in cnf.ini before CreateDLl reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "DrvDsplControl.h"
#include "HostSession.h"
#include "TestHost.h"
#include "TestSupport.h"

using testhost::HostString;
using testhost::TestHost;
using namespace testsupport;

namespace {

class ExportsTest : public HostSessionTest {};

bool SameTextPath(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

TEST_F(ExportsTest, GetVersionAnswers200BeforeAndAfterCreate) {
    EXPECT_EQ(200, host_->GetVersion());
    Create();
    EXPECT_EQ(200, host_->GetVersion());
}

// Start-up creates the component by its ProgID and shows the greeting; every
// component call is made on one thread of the library's own, never on the host's.
TEST_F(ExportsTest, CreateShowsGreetingFromTheDisplayThread) {
    Create();
    EXPECT_EQ(" ДОБРО ПОЖАЛОВАТЬ!", driver_->Line1());
    EXPECT_EQ("", driver_->Line2());
    auto calls = driver_->Journal();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("GetRunStrState", calls[0].member);
    EXPECT_EQ(std::vector<std::string>{"1"}, calls[0].args);
    for (const auto& c : calls) {
        SCOPED_TRACE(c.member);
        EXPECT_NE(GetCurrentThreadId(), c.threadId);
        EXPECT_EQ(calls[0].threadId, c.threadId);
    }
    EXPECT_EQ(1, driver_->ObjectCount());
    host_->CloseDLl();
    created_ = false;
    EXPECT_EQ(0, driver_->ObjectCount()) << "CloseDLl releases the component";
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
}

TEST_F(ExportsTest, ShowLineAtPositions) {
    struct Case {
        uint32_t eax;
        const char* expected;
    } cases[] = {{0, "0"}, {20, "20"}, {40, "40"}, {41, "0"}, {65535, "0"}, {0xFFFF0014u, "20"}, {0xFFFFFFFFu, "0"}};
    Create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eax);
        size_t mark = Mark();
        host_->ShowLineAt(c.eax, "ТЕКСТ");
        auto calls = Since(mark);
        EXPECT_EQ((std::vector<std::string>{"StopRunString", "StopRunString", "ClearDispl", "CursorInBeg", "EnterStr"}),
                  MembersOf(calls));
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ((std::vector<std::string>{c.expected, "ТЕКСТ"}), calls.back().args);
    }
}

// Texts with "<##" are commands: nothing is shown and, apart from the end-of-sale
// command's timer restart, nothing changes.
TEST_F(ExportsTest, CommandTextsLeaveTheDisplayAlone) {
    Create();
    host_->ShowLineAt(0, "ОСТАЁТСЯ");
    const char* commands[] = {"<##endsale##>", "<##EndSale##>", "цена<##ENDSALE##>", "ab<##cd", "<##ENDSALE##> ",
                              "<##"};
    for (const char* text : commands) {
        SCOPED_TRACE(text);
        size_t mark = Mark();
        host_->ShowLineAt(20, text);
        EXPECT_TRUE(Since(mark).empty());
        EXPECT_EQ("ОСТАЁТСЯ", driver_->Line1());
        EXPECT_EQ("", driver_->Line2());
    }
}

// ShowLineAt stops the after-sale timer; the end-of-sale command in lower case starts
// it again, so the after-sale programme comes without any further output.
TEST_F(ExportsTest, LowerCaseEndOfSaleRestartsBothTimers) {
    WriteProgramme("OnSale", "ПОСЛЕ ПРОДАЖИ", 0.2 * kSecond);
    WriteProgramme("TimeOut", "ОЖИДАНИЕ", 0.6 * kSecond);
    Create();
    host_->ShowLineAt(0, "ТЕКСТ");
    host_->ShowLineAt(0, "<##endsale##>");
    EXPECT_EQ("ТЕКСТ", driver_->Line1());
    EXPECT_TRUE(TestHost::PumpUntil([&] { return driver_->Line1() == "ПОСЛЕ ПРОДАЖИ"; }, kWaitMs));
    EXPECT_TRUE(TestHost::PumpUntil([&] { return driver_->Line1() == "ОЖИДАНИЕ"; }, kWaitMs));
}

TEST_F(ExportsTest, ShowDataFormatsWithTheUsersDecimalSeparator) {
    struct Case {
        const char* separator;
        double litres, price;
        const char* line1;
        const char* line2;
    } cases[] = {
        {",", 10, 45.5, "Цена 45,50 Л 10,00", "Сумма   455,00"},
        {".", 10, 45.5, "Цена 45.50 Л 10.00", "Сумма   455.00"},
        {",", 0, 0, "Цена  0,00 Л 0,00", "Сумма     0,00"},
        // 23 and 21 characters before the cut.
        {",", 1234.5, 12345.678, "Цена 12345,68 Л 1234", "Сумма 15240739,49"},
        {",", 1000, 99999999.5, "Цена 99999999,50 Л 1", "Сумма 99999999500,00"},
    };
    Create();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.separator) + " " + c.line1);
        DecimalSeparator separator(c.separator);
        ASSERT_EQ(c.separator, LocaleDecimalSeparator()) << "GetLocaleInfoA follows the registry";
        size_t mark = Mark();
        host_->ShowData(c.litres, c.price);
        EXPECT_EQ(c.line1, driver_->Line1());
        EXPECT_EQ(c.line2, driver_->Line2());
        auto calls = Since(mark);
        EXPECT_EQ((std::vector<std::string>{"StopRunString", "StopRunString", "ClearDispl", "EnterStr", "EnterStr"}),
                  MembersOf(calls));
        if (calls.size() == 5) {
            EXPECT_EQ((std::vector<std::string>{"0", c.line1}), calls[3].args);
            EXPECT_EQ((std::vector<std::string>{"20", c.line2}), calls[4].args);
        }
    }
    auto log = LogLines();
    ASSERT_EQ(std::size(cases), log.size()) << Join(log);
    for (const auto& line : log) EXPECT_NE(std::string::npos, line.find("Обращение к устаревшему методу ShowData()"));
}

// The version prefix takes the decimal separator in force when the library loads.
TEST_F(ExportsTest, LogPrefixUsesTheSeparatorAtLoad) {
    for (const char* separator : {",", "."}) {
        SCOPED_TRACE(separator);
        host_.reset();
        DeleteLog();
        DecimalSeparator locale(separator);
        host_ = std::make_unique<TestHost>(ExeDir() + "CustomerDisplay.dll");
        ASSERT_TRUE(host_->Loaded());
        Create();
        host_->ShowData(1, 1);
        auto log = LogLines();
        ASSERT_EQ(1u, log.size()) << Join(log);
        EXPECT_NE(std::string::npos, log[0].find(std::string("[ver 2") + separator + "00] ")) << log[0];
        host_->CloseDLl();
        created_ = false;
    }
}

TEST_F(ExportsTest, OutputBeforeCreateDoesNothingAndLogsNothing) {
    host_->ShowData(10, 45.5);
    host_->ShowLineAt(0, "ТЕКСТ");
    host_->ScrollLine("ТЕКСТ");
    host_->Clear();
    EXPECT_TRUE(driver_->Journal().empty());
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
}

// A sale, then the after-sale programme, then the idle programme, each once.
TEST_F(ExportsTest, SaleThenAfterSaleThenIdleProgramme) {
    WriteProgramme("OnSale", "ПОСЛЕ ПРОДАЖИ", 0.2 * kSecond, "СТРОКА 2");
    WriteProgramme("TimeOut", "ОЖИДАНИЕ", 0.6 * kSecond);
    Create();
    host_->ShowData(10, 45.5);
    EXPECT_EQ("Цена", driver_->Line1().substr(0, 4));
    ASSERT_TRUE(TestHost::PumpUntil([&] { return driver_->Line1() == "ПОСЛЕ ПРОДАЖИ"; }, kWaitMs));
    EXPECT_EQ("СТРОКА 2", driver_->Line2());
    ASSERT_TRUE(TestHost::PumpUntil([&] { return driver_->Line1() == "ОЖИДАНИЕ"; }, kWaitMs));
    EXPECT_EQ("", driver_->Line2());
    EXPECT_EQ(1u, CountEnterStr("ПОСЛЕ ПРОДАЖИ"));
    EXPECT_EQ(1u, CountEnterStr("ОЖИДАНИЕ"));
}

// ShowLineAt after a sale cancels the after-sale programme; only the idle one comes.
TEST_F(ExportsTest, ShowLineAtCancelsTheAfterSaleProgramme) {
    WriteProgramme("OnSale", "ПОСЛЕ ПРОДАЖИ", 0.2 * kSecond);
    WriteProgramme("TimeOut", "ОЖИДАНИЕ", 0.8 * kSecond);
    Create();
    host_->ShowData(10, 45.5);
    host_->ShowLineAt(0, "ТЕКСТ");  // no message is pumped in between
    ASSERT_TRUE(TestHost::PumpUntil([&] { return driver_->Line1() == "ОЖИДАНИЕ"; }, kWaitMs));
    EXPECT_EQ(0u, CountEnterStr("ПОСЛЕ ПРОДАЖИ"));
}

// Waits, without handling any message (so no real tick is dispatched), until `ms` have
// passed since `start`.
void WaitWithoutMessages(DWORD start, DWORD ms) {
    while (GetTickCount() - start < ms) Sleep(20);
}

// A tick of a stopped timer does nothing, also one that was already queued when an
// export stopped the timer; a tick that comes before the timer's time does nothing
// either (the timer keeps counting from its start). The timers run on the library's
// own thread: the idle programme comes on time while the host's thread handles no
// message at all, once, and the after-sale one, stopped, never comes.
TEST_F(ExportsTest, TicksOfStoppedAndEarlyTimersDoNothing) {
    WriteProgramme("OnSale", "ПОСЛЕ ПРОДАЖИ", 2 * kSecond);
    WriteProgramme("TimeOut", "ОЖИДАНИЕ", 2 * kSecond);
    Create();
    host_->ShowData(10, 45.5);
    host_->ShowLineAt(0, "ТЕКСТ");  // stops the after-sale timer, starts the idle one
    const DWORD started = GetTickCount();
    HWND window = FindWindowExA(HWND_MESSAGE, nullptr, "CustomerDisplayTimerWindow", nullptr);
    ASSERT_NE(nullptr, window);
    size_t mark = Mark();
    SendMessageA(window, WM_TIMER, 1, 0);
    SendMessageA(window, WM_TIMER, 2, 0);  // early
    EXPECT_TRUE(Since(mark).empty());
    EXPECT_EQ("ТЕКСТ", driver_->Line1());

    while (driver_->Line1() != "ОЖИДАНИЕ" && GetTickCount() - started < kWaitMs) Sleep(20);
    const DWORD shownAfter = GetTickCount() - started;
    EXPECT_EQ("ОЖИДАНИЕ", driver_->Line1());
    EXPECT_GE(shownAfter, 1900u);
    mark = Mark();
    SendMessageA(window, WM_TIMER, 1, 0);
    SendMessageA(window, WM_TIMER, 2, 0);  // stopped by its own handler
    WaitWithoutMessages(GetTickCount(), 2500);
    EXPECT_TRUE(Since(mark).empty()) << "the after-sale timer stays stopped, the idle one fired once";
    EXPECT_EQ(0u, CountEnterStr("ПОСЛЕ ПРОДАЖИ"));
}

TEST_F(ExportsTest, ZeroTimeOutNeverFires) {
    WriteProgramme("OnSale", "ПОСЛЕ ПРОДАЖИ", 0);
    WriteProgramme("TimeOut", "ОЖИДАНИЕ", 0.3 * kSecond);
    Create();
    host_->ShowData(10, 45.5);
    ASSERT_TRUE(TestHost::PumpUntil([&] { return driver_->Line1() == "ОЖИДАНИЕ"; }, kWaitMs));
    EXPECT_EQ(0u, CountEnterStr("ПОСЛЕ ПРОДАЖИ"));
}

TEST_F(ExportsTest, FailingClearLogsOneRecordAndTheNextCallWorks) {
    Create();
    driver_->SetFailure("ClearDispl", "Дисплей не отвечает");
    host_->Clear();
    auto log = LogLines();
    ASSERT_EQ(1u, log.size()) << Join(log);
    const std::string expected = "Clear: Дисплей не отвечает";
    ASSERT_GE(log[0].size(), expected.size());
    EXPECT_EQ(expected, log[0].substr(log[0].size() - expected.size()));

    driver_->SetFailure("ClearDispl", "");
    host_->ShowLineAt(0, "ТЕКСТ");
    size_t mark = Mark();
    host_->Clear();
    EXPECT_EQ(std::vector<std::string>{"ClearDispl"}, MembersOf(Since(mark)));
    EXPECT_EQ("", driver_->Line1());
    EXPECT_EQ(1u, LogLines().size());
}

TEST_F(ExportsTest, ErrorsOfEachExportCarryItsPrefix) {
    Create();
    driver_->SetFailure("EnterStr", "сбой");
    host_->ShowLineAt(0, "ТЕКСТ");
    host_->ShowData(1, 1);
    driver_->SetFailure("VFDRunStr", "сбой");
    host_->ScrollLine("бегущая");
    auto log = LogLines();
    auto has = [&](const std::string& text) {
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) {
            return l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0;
        });
    };
    EXPECT_TRUE(has("ShowLineAt: сбой")) << Join(log);
    EXPECT_TRUE(has("ShowData: сбой")) << Join(log);
    EXPECT_TRUE(has("ScrollLine: сбой")) << Join(log);
}

// A failing programme inside a timer handler is logged there and goes no further.
TEST_F(ExportsTest, TimerHandlerErrorsAreLogged) {
    WriteProgramme("TimeOut", "ОЖИДАНИЕ", 0.2 * kSecond);
    Create();
    host_->ShowLineAt(0, "ТЕКСТ");
    driver_->SetFailure("EnterStr", "нет связи");
    ASSERT_TRUE(TestHost::PumpUntil([] { return !LogLines().empty(); }, kWaitMs));
    driver_->SetFailure("EnterStr", "");
    auto log = LogLines();
    ASSERT_EQ(1u, log.size()) << Join(log);
    EXPECT_NE(std::string::npos, log[0].find("tmWaitTimerTimer: нет связи")) << log[0];
}

TEST_F(ExportsTest, DoubleIsRegisteredAsAnApartmentServer) {
    auto read = [](const std::string& key, const char* value) {
        char buffer[MAX_PATH] = {};
        DWORD size = sizeof buffer - 1;
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return std::string();
        RegQueryValueExA(k, value, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(k);
        return std::string(buffer);
    };
    std::string clsid = read("DrvDspl.v1_2\\CLSID", nullptr);
    ASSERT_FALSE(clsid.empty());
    EXPECT_EQ(clsid, read("DrvDspl\\CLSID", nullptr));
    EXPECT_EQ("Apartment", read("CLSID\\" + clsid + "\\InprocServer32", "ThreadingModel"));
    EXPECT_TRUE(SameTextPath(ExeDir() + "DrvDspl.dll", read("CLSID\\" + clsid + "\\InprocServer32", nullptr)));
}

TEST_F(ExportsTest, ScrollLineClearsAndScrolls) {
    Create();
    size_t mark = Mark();
    host_->ScrollLine("БЕГУЩАЯ СТРОКА");
    auto calls = Since(mark);
    EXPECT_EQ((std::vector<std::string>{"ClearDispl", "VFDRunStr"}), MembersOf(calls));
    EXPECT_EQ("БЕГУЩАЯ СТРОКА", driver_->Screen(4));
}

// Running strings: passed through when the component has them; without them line 1
// stays blank and line 2 is still shown.
TEST_F(ExportsTest, RunningStringLines) {
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse);
        driver_->Reset();
        driver_->RefuseRunStrings(refuse);
        WriteProgramme("TimeOut", "БЕГУЩАЯ", 0.2 * kSecond, "СТАТИКА", true);
        Create();
        host_->ShowLineAt(0, "ТЕКСТ");
        size_t mark = Mark();
        ASSERT_TRUE(TestHost::PumpUntil([&] { return driver_->Line2() == "СТАТИКА"; }, kWaitMs));
        EXPECT_EQ("", driver_->Line1());
        EXPECT_EQ("СТАТИКА", driver_->Line2());
        auto calls = Since(mark);
        if (refuse) {
            EXPECT_EQ((std::vector<std::string>{"ClearDispl", "EnterStr"}), MembersOf(calls));
            EXPECT_EQ("", driver_->Screen(2));
        } else {
            EXPECT_EQ((std::vector<std::string>{"StopRunString", "StopRunString", "ClearDispl", "StartRunString",
                                                "EnterStr"}),
                      MembersOf(calls));
            if (calls.size() == 5) {
                EXPECT_EQ((std::vector<std::string>{"БЕГУЩАЯ", "1", "10", "3", "0", "5"}), calls[3].args);
            }
            EXPECT_EQ("БЕГУЩАЯ", driver_->Screen(2));
        }
        host_->CloseDLl();
        created_ = false;
    }
}

// Whatever the host passes, nothing traps in its frames: no exception out, control
// word restored, stack balanced (the host checks each call).
TEST_F(ExportsTest, HostileInputsUnderTheHostsControlWord) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::string megabyte(1 << 20, 'Ж');
    for (bool created : {false, true}) {
        SCOPED_TRACE(created);
        if (created) Create();
        const double values[][2] = {{nan, 45.5}, {10, nan}, {inf, 1}, {1, -inf}, {1e300, 1e300}, {-1e300, 1e300},
                                    {1e300, 10}, {inf, 0}};
        for (const auto& v : values) {
            SCOPED_TRACE(std::to_string(v[0]) + " " + std::to_string(v[1]));
            host_->ShowData(v[0], v[1]);
            EXPECT_LE(driver_->Line1().size(), 20u);
            EXPECT_LE(driver_->Line2().size(), 20u);
        }
        host_->ShowLineAt(0xFFFFFFFFu, "ТЕКСТ");
        host_->ShowLineAt(0, HostString::Null());
        if (created) {
            auto calls = driver_->Journal();
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ((std::vector<std::string>{"0", ""}), calls.back().args) << "a null text is the empty text";
        }
        host_->ShowLineAt(0, HostString(megabyte, -1));  // a constant: reference count -1
        host_->ScrollLine(megabyte);
        host_->Clear();
        EXPECT_TRUE(host_->Violations().empty()) << Join(host_->Violations());
    }
}

}  // namespace
