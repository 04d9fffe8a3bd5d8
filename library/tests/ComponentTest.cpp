// The display-driver component as components are found in the field, through host
// sessions: the double registered with each threading model, sending messages to a
// window of the host's thread while it works, faulting inside a member, running a
// message loop inside a call; and a host that is busy, that calls from inside a
// component call, or from another thread. The host's thread joined COM as a
// single-threaded apartment before it loaded the library, as the Delphi host does.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HostSession.h"
#include "HostWindow.h"
#include "TestHost.h"
#include "TestSupport.h"

using testhost::TestHost;
using namespace testsupport;

namespace {

// Every member the library calls.
const char* const kAllMembers[] = {"EnterStr",      "CursorInBeg",    "ClearDispl",     "VFDRunStr", "StopRunString",
                                   "StartRunString", "GetRunStrState", "Brightness",     "Enable",    "Cursor",
                                   "Version",        "PortNumber",     "ShowVisual"};
const char kRefused[] = "Обращение к дисплею отклонено: предыдущее обращение к нему ещё не завершено";
const char kCheckerPrefix[] = "Ошибка в потоке TDisplayEnabledChecker: ";

class ComponentTest : public HostSessionTest {
protected:
    // A fresh library in a host whose thread joined `apartment`.
    void Reload(testhost::Apartment apartment = testhost::Apartment::SingleThreaded) {
        if (created_) Close();
        host_.reset();
        host_ = std::make_unique<TestHost>(ExeDir() + "CustomerDisplay.dll", apartment);
        ASSERT_TRUE(host_->Loaded());
    }
    void SendFromEveryMember(HWND window) {
        for (const char* member : kAllMembers) driver_->SetSendTarget(member, window);
    }
    // An export returns once its calls have run or after the answer limit (50 ms), which
    // a component reached through COM's threads may pass on a busy machine: what it
    // shows is waited for.
    bool Shows(uint32_t position, const std::string& text) {
        host_->ShowLineAt(position, text);
        return Eventually([&] { return (position < 20 ? driver_->Line1() : driver_->Line2()) == text; });
    }
    static bool Eventually(const std::function<bool()>& condition) { return TestHost::PumpUntil(condition, kWaitMs); }
    // The first log record whose message starts with `prefix`, or "".
    static std::string RecordStartingWith(const std::string& prefix) {
        for (const auto& line : LogLines()) {
            size_t at = line.find("] " + prefix);
            if (at != std::string::npos) return line.substr(at + 2);
        }
        return "";
    }
};

// Whatever the registration says, every export, the timer handlers and the checker's
// probe reach the component, and a member that sends to a window of the host's thread
// without a time limit completes: the host's thread handles sent messages while it
// waits. The component lives on the library's display thread; one registered without
// a threading model is kept by COM in the host's apartment (the process's main one),
// and the host's waits let COM's calls in.
struct ThreadingModelRow {
    const char* model;
    int onHostThread;  // -1: either (Wine keeps a neutral class in the main apartment)
};
// One case per model: each waits for a probe of the checker, and as separate cases
// they can run side by side.
class EveryThreadingModel : public ComponentTest, public ::testing::WithParamInterface<ThreadingModelRow> {};
INSTANTIATE_TEST_SUITE_P(ComponentTest, EveryThreadingModel,
                         ::testing::Values(ThreadingModelRow{"none", 1}, ThreadingModelRow{"Apartment", 0},
                                           ThreadingModelRow{"Both", 0}, ThreadingModelRow{"Free", 0},
                                           ThreadingModelRow{"Neutral", -1}),
                         [](const ::testing::TestParamInfo<ThreadingModelRow>& info) {
                             return std::string(info.param.model);
                         });

TEST_P(EveryThreadingModel, ServesExportsTimersAndProbes) {
    const ThreadingModelRow& row = GetParam();
    {
        SCOPED_TRACE(row.model);
        DoubleRegistration registration(row.model);
        ASSERT_TRUE(registration.Registered());
        Reload();
        driver_->Reset();
        DeleteLog();
        EnableProbes();
        WriteProgramme("TimeOut", "ОЖИДАНИЕ", 0.3 * kSecond);
        HostWindow window;
        SendFromEveryMember(window.Handle());

        Create();
        EXPECT_EQ(" ДОБРО ПОЖАЛОВАТЬ!", driver_->Line1());
        EXPECT_TRUE(Shows(20, "СТРОКА"));
        host_->ShowData(10, 45.5);
        EXPECT_TRUE(Eventually([&] { return driver_->Line1().substr(0, 4) == "Цена"; }));
        host_->ScrollLine("БЕГУЩАЯ");
        EXPECT_TRUE(Eventually([&] { return driver_->Screen(4) == "БЕГУЩАЯ"; }));
        host_->Clear();
        EXPECT_TRUE(Eventually([&] { return driver_->Screen(4).empty(); }));
        host_->ShowLineAt(0, "ТЕКСТ");
        EXPECT_TRUE(TestHost::PumpUntil([&] { return driver_->Line1() == "ОЖИДАНИЕ"; }, kWaitMs)) << "timer";
        EXPECT_TRUE(TestHost::PumpUntil([&] { return CountMember("Brightness") >= 2; }, kProbeWaitMs))
            << "start-up probe and one of the checker";
        Close();

        EXPECT_EQ(0, driver_->ObjectCount());
        const auto calls = driver_->Journal();
        EXPECT_EQ(static_cast<int>(calls.size()), window.Sends()) << "every call sent once and was answered";
        for (const auto& c : calls) {
            SCOPED_TRACE(c.member);
            if (row.onHostThread == 1) {
                EXPECT_EQ(GetCurrentThreadId(), c.threadId);
            } else if (row.onHostThread == 0) {
                EXPECT_NE(GetCurrentThreadId(), c.threadId);
            }
            if (std::string(row.model) != "Free") {  // COM's own threads serve the free-threaded one
                EXPECT_EQ(calls.front().threadId, c.threadId) << "one home";
            }
        }
        EXPECT_EQ(0, driver_->Overlaps());
        auto log = LogLines();
        ASSERT_EQ(1u, log.size()) << "only ShowData's own warning: " << Join(log);
    }
}

// A host thread in the multithreaded apartment is the one host that the host's thread
// cannot serve as the component's home: COM would keep an apartment component on a
// thread of its own and wait for it without handling any message, so a member that
// sends to the host's window would wait for ever. The library gives the component an
// apartment of its own then, and handles the host's sent messages while it waits:
// exports, timer handlers and probes complete, faults stay inside the export.
TEST_F(ComponentTest, HostThreadInTheMultithreadedApartment) {
    for (const char* model : {"Apartment", "none", "Free"}) {
        SCOPED_TRACE(model);
        DoubleRegistration registration(model);
        Reload(testhost::Apartment::MultiThreaded);
        driver_->Reset();
        DeleteLog();
        EnableProbes();
        WriteProgramme("TimeOut", "ОЖИДАНИЕ", 0.3 * kSecond);
        HostWindow window;
        SendFromEveryMember(window.Handle());
        Create();
        EXPECT_EQ(" ДОБРО ПОЖАЛОВАТЬ!", driver_->Line1());
        EXPECT_TRUE(Shows(20, "СТРОКА"));
        host_->ShowLineAt(0, "ТЕКСТ");
        EXPECT_TRUE(TestHost::PumpUntil([&] { return driver_->Line1() == "ОЖИДАНИЕ"; }, kWaitMs)) << "timer";
        driver_->SetFault("ClearDispl", DrvDsplControl::kAccessViolation);
        host_->Clear();
        driver_->SetFault("ClearDispl", DrvDsplControl::kNoFault);
        // A free-threaded object faults in another apartment, where COM's stub catches
        // it and answers with an error code of its own.
        const bool ownApartment = std::string(model) != "Free";
        EXPECT_EQ(1u, CountLogLinesWith(ownApartment ? "] Clear: Access violation at address " : "] Clear: "))
            << Join(LogLines());
        if (std::string(model) == "Apartment")
            EXPECT_TRUE(TestHost::PumpUntil([&] { return CountMember("Brightness") >= 2; }, kProbeWaitMs))
                << "start-up probe and one of the checker";
        Close();
        EXPECT_EQ(0, driver_->ObjectCount());
        const auto calls = driver_->Journal();
        EXPECT_EQ(static_cast<int>(calls.size()), window.Sends());
        for (const auto& c : calls) EXPECT_NE(GetCurrentThreadId(), c.threadId) << c.member;
        EXPECT_EQ(0, driver_->Overlaps());
        EXPECT_EQ(1u, LogLines().size()) << Join(LogLines());
    }
}

// A hardware exception inside a member ends only the export it happened in: one record
// naming the exception and its address at level 0, the host's registers, stack and x87
// control word as they were (the test host checks each call), and the next call works.
TEST_F(ComponentTest, HardwareFaultInAMemberEndsOnlyTheExport) {
    const struct {
        DrvDsplControl::Fault kind;
        const char* text;
    } faults[] = {{DrvDsplControl::kAccessViolation, "Access violation at address "},
                  {DrvDsplControl::kDivideByZero, "Integer division by zero at address "},
                  {DrvDsplControl::kIllegalInstruction, "Illegal instruction at address "}};
    const struct {
        const char* prefix;
        const char* member;
        std::function<void(TestHost&)> call;
    } exports[] = {
        {"ShowLineAt: ", "EnterStr", [](TestHost& h) { h.ShowLineAt(0, "ТЕКСТ"); }},
        {"ShowData: ", "EnterStr", [](TestHost& h) { h.ShowData(1, 2); }},
        {"ScrollLine: ", "VFDRunStr", [](TestHost& h) { h.ScrollLine("БЕГУЩАЯ"); }},
        {"Clear: ", "ClearDispl", [](TestHost& h) { h.Clear(); }},
    };
    Create();
    for (const auto& fault : faults) {
        for (const auto& e : exports) {
            SCOPED_TRACE(std::string(e.prefix) + fault.text);
            DeleteLog();
            driver_->SetFault(e.member, fault.kind);
            e.call(*host_);
            driver_->SetFault(e.member, DrvDsplControl::kNoFault);
            // ShowData also warns that it is deprecated, in a record with a level tag.
            std::vector<std::string> failures;
            for (const auto& line : LogLines())
                if (UntaggedMessage(line)[0] != '<') failures.push_back(UntaggedMessage(line));
            ASSERT_EQ(1u, failures.size()) << Join(LogLines());
            const std::string& message = failures[0];
            EXPECT_EQ(0u, message.find(std::string(e.prefix) + fault.text)) << message;
            EXPECT_TRUE(Contains(message, " in module 'DrvDspl.dll'")) << message;
            if (fault.kind == DrvDsplControl::kAccessViolation)
                EXPECT_TRUE(EndsWith(message, ". Write of address 00000010")) << message;
            EXPECT_TRUE(Shows(0, "ДАЛЬШЕ"));
            EXPECT_EQ(0, driver_->CallsInProgress());
        }
    }
    EXPECT_TRUE(host_->Violations().empty()) << Join(host_->Violations());
}

// The same in the library's own code: a host text pointer that points nowhere.
TEST_F(ComponentTest, HardwareFaultInTheLibrarysOwnCodeEndsOnlyTheExport) {
    Create();
    host_->ShowLineAtPointer(0, reinterpret_cast<const char*>(0x10));
    auto log = LogLines();
    ASSERT_EQ(1u, log.size()) << Join(log);
    const std::string message = UntaggedMessage(log[0]);
    EXPECT_EQ(0u, message.find("ShowLineAt: Access violation at address ")) << log[0];
    EXPECT_TRUE(Contains(message, " in module 'CustomerDisplay.dll'. Read of address 0000000C")) << log[0];
    EXPECT_TRUE(Shows(20, "ДАЛЬШЕ"));
}

// A fault inside a timer handler's programme is that handler's failure; the next
// export works.
TEST_F(ComponentTest, HardwareFaultInATimerHandler) {
    WriteProgramme("TimeOut", "ОЖИДАНИЕ", 0.2 * kSecond);
    Create();
    host_->ShowLineAt(0, "ТЕКСТ");
    driver_->SetFault("EnterStr", DrvDsplControl::kDivideByZero);
    ASSERT_TRUE(TestHost::PumpUntil([&] { return !RecordStartingWith("tmWaitTimerTimer: ").empty(); }, kWaitMs));
    driver_->SetFault("EnterStr", DrvDsplControl::kNoFault);
    EXPECT_EQ(0u, RecordStartingWith("tmWaitTimerTimer: ").find("tmWaitTimerTimer: Integer division by zero at address "));
    EXPECT_EQ(1u, LogLines().size()) << Join(LogLines());
    EXPECT_TRUE(Shows(0, "ДАЛЬШЕ"));
}

// A fault inside the checker's probe is logged as an error of the probe; the display
// counts as not answering until the next probe goes through. At start-up it ends
// CreateDLl the same way, without the greeting.
TEST_F(ComponentTest, HardwareFaultInAProbe) {
    EnableProbes();
    driver_->SetFault("Brightness", DrvDsplControl::kIllegalInstruction);
    Create();
    driver_->SetFault("Brightness", DrvDsplControl::kNoFault);
    EXPECT_EQ(0u, RecordStartingWith("CreateDLL: ").find("CreateDLL: Illegal instruction at address "))
        << Join(LogLines());
    EXPECT_EQ(0u, CountEnterStr(" ДОБРО ПОЖАЛОВАТЬ!"));
    EXPECT_TRUE(TestHost::PumpUntil([&] { return Shows(0, "ОТВЕТИЛ"); }, kProbeWaitMs)) << "the checker's probe";
    driver_->SetFault("Brightness", DrvDsplControl::kAccessViolation);
    ASSERT_TRUE(TestHost::PumpUntil([&] { return !RecordStartingWith(kCheckerPrefix).empty(); }, kProbeWaitMs));
    driver_->SetFault("Brightness", DrvDsplControl::kNoFault);
    EXPECT_EQ(0u, RecordStartingWith(kCheckerPrefix).find(std::string(kCheckerPrefix) + "Access violation at address "));
    const size_t mark = Mark();
    host_->ShowLineAt(0, "НЕ ПОКАЗАНО");
    EXPECT_TRUE(Since(mark).empty()) << "output is off after the failed probe";
    EXPECT_TRUE(TestHost::PumpUntil([&] { return Shows(0, "СНОВА"); }, kProbeWaitMs));
}

// A member that runs a message loop: the after-sale programme's EnterStr pumps while
// the idle timer comes due. The idle tick waits until the after-sale handler has
// finished, then shows its programme: no call of the double begins inside another.
TEST_F(ComponentTest, TimerTicksWaitForAPumpingMember) {
    WriteProgramme("OnSale", "ПОСЛЕ ПРОДАЖИ", 0.2 * kSecond);
    WriteProgramme("TimeOut", "ОЖИДАНИЕ", 0.5 * kSecond);
    Create();
    host_->ShowData(10, 45.5);
    driver_->SetPump("EnterStr", 1500);
    ASSERT_TRUE(TestHost::PumpUntil([&] { return driver_->Line1() == "ОЖИДАНИЕ"; }, kWaitMs));
    driver_->SetPump("EnterStr", 0);
    EXPECT_EQ(0, driver_->Reentries());
    EXPECT_EQ(0, driver_->Overlaps());
    EXPECT_EQ(1u, CountEnterStr("ПОСЛЕ ПРОДАЖИ"));
    EXPECT_EQ(1u, CountEnterStr("ОЖИДАНИЕ"));
    auto log = LogLines();
    ASSERT_EQ(1u, log.size()) << "only ShowData's own warning: " << Join(log);
    EXPECT_EQ("Обращение к устаревшему методу ShowData()", Message(log[0], "вним"));
}

// The checker's probe request that arrives while a member pumps waits as well, and is
// served once the export has returned.
TEST_F(ComponentTest, ProbeWaitsForAPumpingMember) {
    EnableProbes();
    Create();
    const size_t probes = CountMember("Brightness");
    driver_->SetPump("EnterStr", 12000);  // past the checker's first probe
    host_->ShowLineAt(0, "ДОЛГО");
    driver_->SetPump("EnterStr", 0);
    EXPECT_EQ(probes, CountMember("Brightness")) << "not inside the export";
    EXPECT_TRUE(TestHost::PumpUntil([&] { return CountMember("Brightness") > probes; }, kProbeWaitMs));
    EXPECT_EQ(0, driver_->Reentries());
    EXPECT_TRUE(Shows(0, "ГОТОВО"));
}

// An export that the host calls from a handler that runs while it waits for another
// one (the component sends to the host's window while it works) is carried out after
// it, in order, never refused, and the calls never nest.
TEST_F(ComponentTest, ExportFromAHandlerInsideAnotherIsCarriedOutInOrder) {
    Create();
    HostWindow window;
    driver_->SetSendTarget("EnterStr", window.Handle());
    window.SetSendHook([&] { host_->ShowLineAt(20, "ВЛОЖЕННЫЙ"); });
    const size_t mark = Mark();
    host_->ShowLineAt(0, "ВНЕШНИЙ");
    ASSERT_TRUE(TestHost::PumpUntil([&] { return driver_->Line2() == "ВЛОЖЕННЫЙ"; }, kWaitMs));
    driver_->SetSendTarget("EnterStr", nullptr);
    std::vector<std::string> texts;
    for (const auto& c : Since(mark))
        if (c.member == "EnterStr") texts.push_back(c.args.at(1));
    EXPECT_EQ((std::vector<std::string>{"ВНЕШНИЙ", "ВЛОЖЕННЫЙ"}), texts);
    EXPECT_EQ(0, driver_->Reentries());
    EXPECT_EQ(0, driver_->Overlaps());
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
    EXPECT_TRUE(Shows(0, "ПОТОМ"));
}

// CloseDLl from such a handler is honoured: the farewell is shown, the component is
// released, and the outer export's work ends with the working period.
TEST_F(ComponentTest, CloseFromAHandlerInsideAnExportIsHonoured) {
    WriteProgramme("OnExit", "ДО СВИДАНИЯ", 0);
    Create();
    HostWindow window;
    driver_->SetSendTarget("EnterStr", window.Handle());
    window.SetSendHook([&] { Close(); });
    host_->ShowLineAt(0, "ПОСЛЕДНИЙ");
    driver_->SetSendTarget("EnterStr", nullptr);
    EXPECT_TRUE(TestHost::PumpUntil([&] { return driver_->ObjectCount() == 0; }, kWaitMs));
    EXPECT_EQ(1u, CountEnterStr("ДО СВИДАНИЯ"));
    host_->ShowLineAt(0, "ПОСЛЕ");
    EXPECT_EQ(0u, CountEnterStr("ПОСЛЕ"));
}

// The component lives on the library's thread: an export called on any thread of the
// host is carried out.
TEST_F(ComponentTest, ExportFromAnotherThreadIsCarriedOut) {
    Create();
    host_->ShowLineAt(0, "ТЕКСТ");
    const size_t mark = Mark();
    std::thread other([&] { host_->Clear(); });
    other.join();
    EXPECT_EQ((std::vector<DrvDsplControl::Call>{}).size() + 1, Since(mark).size());
    EXPECT_EQ("", driver_->Line1());
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
    EXPECT_TRUE(Shows(0, "ЗДЕСЬ"));
}

// A second CreateDLl whose component cannot be made keeps the working one in use.
TEST_F(ComponentTest, SecondCreateThatCannotMakeTheComponentKeepsTheWorkingOne) {
    Create();
    driver_->RefuseCreate(true);
    Create();
    driver_->RefuseCreate(false);
    EXPECT_EQ(1, driver_->ObjectCount());
    EXPECT_EQ(1u, CountLogLinesWith("Инструкция \"REGSVR32.EXE /s DrvDspl.dll\" не помогла")) << Join(LogLines());
    EXPECT_TRUE(Shows(0, "РАБОТАЕТ"));
    Close();
    EXPECT_EQ(0, driver_->ObjectCount());
}

// A host busy elsewhere for longer than the probe period does not stop the probes: the
// display thread makes them, output stays on, and CloseDLl is quick.
TEST_F(ComponentTest, BusyHostDoesNotStopTheProbes) {
    EnableProbes();
    Create();
    const size_t probes = CountMember("Brightness");
    Sleep(12000);  // the host's thread handles nothing
    EXPECT_EQ(probes + 1, CountMember("Brightness"));
    EXPECT_TRUE(Shows(0, "ВСЁ ЕЩЁ"));
    const DWORD start = GetTickCount();
    Close();
    EXPECT_LT(GetTickCount() - start, 5000u);
}

// A slow display never holds the host's thread longer than the answer limit and a
// little more: every export returns in time, one made while the display is known to
// be busy returns at once, and the outputs that waited run later in order, each
// superseded by the next one that had not started: the buyer sees the last.
TEST_F(ComponentTest, SlowDisplayNeverHoldsTheHostsThread) {
    Create();
    driver_->SetDelay("EnterStr", 3000);
    DWORD longest = 0;
    const char* texts[] = {"ПЕРВЫЙ", "ВТОРОЙ", "ТРЕТИЙ", "ИТОГ"};
    for (const char* text : texts) {
        const DWORD start = GetTickCount();
        host_->ShowLineAt(0, text);
        longest = std::max<DWORD>(longest, GetTickCount() - start);
    }
    const DWORD start = GetTickCount();
    host_->ShowData(10, 45.5);
    host_->ShowLineAt(0, "ИТОГ");
    longest = std::max<DWORD>(longest, GetTickCount() - start);
    EXPECT_LT(longest, 50u + 250u) << "the answer limit (50 ms) and a little more";
    ASSERT_TRUE(TestHost::PumpUntil([&] { return driver_->Line1() == "ИТОГ"; }, 4 * kWaitMs));
    driver_->SetDelay("EnterStr", 0);
    EXPECT_EQ(0u, CountEnterStr("ВТОРОЙ") + CountEnterStr("ТРЕТИЙ")) << "superseded";
    EXPECT_EQ(0, driver_->Overlaps());
    EXPECT_TRUE(Shows(20, "СНОВА БЫСТРО"));
}

// A component that never returns from an output: the export returns within the answer
// limit, CloseDLl within its bound; the display thread is left behind and logged, the
// hang marker stays for the next start, and the library is closed: outputs and the
// end-of-sale command after it do nothing and log nothing. A new CreateDLl works.
TEST_F(ComponentTest, HungComponentLeavesTheTillFree) {
    Create();
    driver_->SetDelay("EnterStr", 6000);  // long past every bound of the library
    DWORD start = GetTickCount();
    host_->ShowLineAt(0, "ЗАВИС");
    EXPECT_LT(GetTickCount() - start, 300u);
    start = GetTickCount();
    Close();
    const DWORD closing = GetTickCount() - start;
    EXPECT_LT(closing, 50u + 3000u + 1000u);
    EXPECT_EQ(1u, CountLogLinesWith("поток дисплея оставлен")) << Join(LogLines());
    const auto values = HklmValueNames(kCustomerDisplayKey);
    EXPECT_NE(values.end(), std::find(values.begin(), values.end(), "StartUnloadTime")) << "the hang marker stays";
    DeleteLog();
    host_->ShowLineAt(0, "<##ENDSALE##>");
    host_->ShowLineAt(0, "ПОСЛЕ");
    host_->Clear();
    TestHost::Pump(300);
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
    driver_->SetDelay("EnterStr", 0);
    Create();
    EXPECT_TRUE(Shows(0, "СНОВА")) << Join(LogLines());
    EXPECT_EQ(1u, CountLogLinesWith("произошло зависание")) << Join(LogLines());
    // The thread left behind ends once the call returns, and lets the library go.
    EXPECT_TRUE(TestHost::PumpUntil([&] { return driver_->CallsInProgress() == 0; }, kWaitMs));
    TestHost::Pump(1000);
}

}  // namespace
