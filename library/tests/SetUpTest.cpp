// The SetUp export in host sessions: the real dialog over the library's state, the
// component double and the real cnf.ini. The test thread is the host's thread (it
// calls SetUp, which runs the modal loop); a second thread drives the dialog and
// closes the message boxes. Needs an X display (xvfb-run).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "DialogDriver.h"
#include "HostSession.h"
#include "HostWindow.h"
#include "SettingsDialogIds.h"
#include "Text.h"

// The runtime tests' module of foreign exception frames: a frame whose handler records
// the first exception it is offered and continues it, as a host's own handler would.
extern "C" __declspec(dllimport) void __cdecl ForeignCallUnderHandler(void (*fn)(void*), void* context, DWORD* seen);

using namespace testsupport;
using dialogdriver::Ui;
using testhost::TestHost;

namespace {

const wchar_t kNoDriver[] = L"Объект драйвера не был создан. Подробности смотрите в\r\nC:\\KORB\\LogFiles\\CustomerDisplay.log";

std::string CnfValue(const std::string& key) {
    char value[4096] = {};
    GetPrivateProfileStringA("Port", key.c_str(), "<missing>", value, sizeof value, CnfPath().c_str());
    return value;
}

class SetUpTest : public HostSessionTest {
protected:
    // Calls the SetUp export on this (the host's) thread while `script` drives the
    // dialog from another one; whatever the script leaves open is closed.
    void RunSetUp(const std::function<void(Ui&)>& script) {
        DWORD self = GetCurrentThreadId();
        std::thread driver([&] {
            HWND dialog = dialogdriver::WaitForDialogWindow(self, L"Настройка");
            if (dialog) {
                Ui ui(self, dialog);
                script(ui);
            } else {
                ADD_FAILURE() << "the dialog did not appear";
            }
            dialogdriver::CloseEverything(self);
        });
        host_->SetUp();
        driver.join();
    }

    static std::wstring Wide(const std::string& cp1251) { return rtl::HostToWide(cp1251); }
};

// Typing both lines of the greeting and pressing OK stores them and every other key of
// the four programmes; the next showing brings line 1 back as typed.
TEST_F(SetUpTest, OkStoresBothLinesAndEveryProgrammeKey) {
    Create();
    RunSetUp([&](Ui& ui) {
        ui.Type(IDC_EDLINETEXTPOWERON, L"Добрый день!");
        ui.Choose(IDC_CBPOWERONSELECTLINE, 1);
        EXPECT_EQ(L"", ui.Text(IDC_EDLINETEXTPOWERON));
        ui.Type(IDC_EDLINETEXTPOWERON, L"Колонки 1-6");
        ui.Type(IDC_EDSALELINETEXT, L"Спасибо!");
        ui.Click(IDOK);
    });
    EXPECT_EQ("Добрый день!", CnfValue("CustomerDisplay_PowerOnLine1"));
    EXPECT_EQ("Колонки 1-6", CnfValue("CustomerDisplay_PowerOnLine2"));
    EXPECT_EQ("Спасибо!", CnfValue("CustomerDisplay_OnSaleLine1"));
    for (const char* programme : {"PowerOn", "TimeOut", "OnSale", "OnExit"}) {
        for (const char* suffix : {"Line1", "Line2", "OnCyrcle1", "OnCyrcle2", "RoundCount1", "RoundCount2",
                                   "Distance1", "Distance2", "Delay", "TimeOut"}) {
            std::string key = std::string("CustomerDisplay_") + programme + suffix;
            EXPECT_NE("<missing>", CnfValue(key)) << key;
        }
    }
    for (const char* key : {"CustDisplayPortNum", "CustDisplayEnabled", "CustDisplayBrightness"})
        EXPECT_NE("<missing>", CnfValue(key)) << key;

    RunSetUp([&](Ui& ui) {
        EXPECT_EQ(L"Добрый день!", ui.Text(IDC_EDLINETEXTPOWERON));
        ui.Choose(IDC_CBPOWERONSELECTLINE, 1);
        EXPECT_EQ(L"Колонки 1-6", ui.Text(IDC_EDLINETEXTPOWERON));
        ui.Choose(IDC_CBPOWERONSELECTLINE, 0);
        EXPECT_EQ(L"Добрый день!", ui.Text(IDC_EDLINETEXTPOWERON));
        ui.Click(IDCANCEL);
    });
}

TEST_F(SetUpTest, CancelStoresNothing) {
    Create();
    const std::string before = CnfValue("CustomerDisplay_PowerOnLine1");
    RunSetUp([&](Ui& ui) {
        ui.Type(IDC_EDLINETEXTPOWERON, L"не сохранять");
        ui.Click(IDCANCEL);
    });
    EXPECT_EQ(before, CnfValue("CustomerDisplay_PowerOnLine1"));
    EXPECT_EQ("<missing>", CnfValue("CustomerDisplay_OnExitLine1"));
}

// Each "Тест" button puts its own programme on the component.
TEST_F(SetUpTest, EachTestButtonShowsItsProgrammeOnTheComponent) {
    WriteProgramme("PowerOn", "greeting", 0);
    WriteProgramme("TimeOut", "idle", 60 * kSecond);
    WriteProgramme("OnSale", "after sale", 20 * kSecond);
    WriteProgramme("OnExit", "farewell", 0);
    Create();
    const struct {
        int button;
        const char* line1;
    } rows[] = {{IDC_BUTTON1, "greeting"}, {IDC_BUTTON2, "idle"}, {IDC_BUTTON3, "after sale"}, {IDC_BUTTON4, "farewell"}};
    RunSetUp([&](Ui& ui) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.line1);
            size_t before = CountEnterStr(row.line1);
            ui.Click(row.button);
            EXPECT_EQ(before + 1, CountEnterStr(row.line1));
            EXPECT_EQ(row.line1, driver_->Line1().substr(0, std::string(row.line1).size()));
        }
        ui.Click(IDCANCEL);
    });
}

// A component slower than BrightnessTimeOut: the time-out box, the warning in the log,
// and no output until the display answers again.
TEST_F(SetUpTest, SlowComponentGivesTheTimeOutBoxAndMarksTheDisplayNotReady) {
    Create();
    driver_->SetDelay("Brightness", 300);
    RunSetUp([&](Ui& ui) {
        auto box = ui.ClickForBox(IDC_BUTTON1, L"Внимание!");
        EXPECT_TRUE(box.found);
        EXPECT_EQ(L"Превышен таймаут обращения к дисплею покупателя (50 мс)!\r\nВероятно, заданный СОМ-порт не "
                  L"работает, либо он занят!",
                  box.text);
        EXPECT_EQ(dialogdriver::WarningIcon(), box.icon);
        ui.Click(IDCANCEL);
    });
    driver_->SetDelay("Brightness", 0);
    size_t mark = Mark();
    host_->ShowLineAt(0, "not shown");
    EXPECT_TRUE(Since(mark).empty()) << "outputs are off while the display is not ready";
    bool logged = false;
    for (const auto& line : LogLines())
        logged |= Message(line, "вним").rfind("Превышен таймаут обращения к дисплею покупателя (50 мс)!", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST_F(SetUpTest, WithoutTheComponentTheTestButtonsShowTheNoDriverBox) {
    // No CreateDLl: the library has no driver object.
    RunSetUp([&](Ui& ui) {
        for (int button : {IDC_BUTTON1, IDC_BUTTON5, IDC_BTNSHOWVISUAL}) {
            auto box = ui.ClickForBox(button, L"Внимание!");
            EXPECT_TRUE(box.found) << button;
            EXPECT_EQ(kNoDriver, box.text) << button;
        }
        ui.Click(IDOK);
    });
    EXPECT_TRUE(driver_->Journal().empty());
}

// The component's own settings window from "Визуальная настройка...": the component
// runs on the host's thread, so its window, owned by the active window (the dialog),
// is modal over the dialog, the till's windows keep painting while it is open, and the
// messages the component sends to the host's windows are handled.
TEST_F(SetUpTest, VisualSetUpIsModalOverTheDialogAndTheTillKeepsPainting) {
    const struct {
        const char* model;
        testhost::Apartment host;
    } rows[] = {{"Apartment", testhost::Apartment::SingleThreaded},
                {"none", testhost::Apartment::SingleThreaded},
                {"Apartment", testhost::Apartment::MultiThreaded}};  // the library's own apartment
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.model) + (row.host == testhost::Apartment::MultiThreaded ? " MTA" : " STA"));
        DoubleRegistration registration(row.model);
        host_.reset();
        host_ = std::make_unique<TestHost>(ExeDir() + "CustomerDisplay.dll", row.host);
        driver_->Reset();
        HostWindow till(HostWindow::Visible);
        driver_->SetVisualWindow(true);
        driver_->SetSendTarget("ShowVisual", till.Handle());
        Create();
        RunSetUp([&](Ui& ui) {
            PostMessageW(ui.Item(IDC_BTNSHOWVISUAL), BM_CLICK, 0, 0);
            HWND visual = nullptr;
            TestHost::PumpUntil([&] { return (visual = FindWindowW(L"#32770", DrvDsplVisualCaption)) != nullptr; },
                                kWaitMs);
            ASSERT_NE(nullptr, visual) << "the component's window";
            EXPECT_EQ(ui.dialog(), GetWindow(visual, GW_OWNER));
            EXPECT_FALSE(IsWindowEnabled(ui.dialog())) << "modal over the dialog";
            const int paints = till.Paints();
            InvalidateRect(till.Handle(), nullptr, TRUE);
            EXPECT_TRUE(TestHost::PumpUntil([&] { return till.Paints() > paints; }, kWaitMs)) << "the till paints";
            PostMessageW(visual, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            EXPECT_TRUE(dialogdriver::WaitGone(visual));
            SendMessageW(ui.dialog(), WM_NULL, 0, 0);  // the click's handler has returned
            EXPECT_TRUE(IsWindowEnabled(ui.dialog()));
            ui.Click(IDCANCEL);
        });
        EXPECT_EQ(1, till.Sends());
        EXPECT_EQ(1u, CountMember("ShowVisual"));
        Close();
        driver_->SetVisualWindow(false);
    }
}

// A fault in the host's own code that the dialog's modal loop dispatches (a handler of
// one of the till's windows) is the host's to handle: it reaches the host's handler,
// the library takes nothing and logs nothing, and the dialog goes on.
TEST_F(SetUpTest, HostFaultInsideTheDialogsLoopIsLeftToTheHost) {
    Create();
    HostWindow till;
    std::atomic<bool> raised{false};
    till.SetHook([&] {
        raised = true;
        RaiseException(0xE0001234, 0, 0, nullptr);  // continued by the host's handler
    });
    std::function<void()> session = [&] {
        RunSetUp([&](Ui& ui) {
            till.PostHook();
            const DWORD start = GetTickCount();
            while (!raised && GetTickCount() - start < kWaitMs) Sleep(10);
            EXPECT_TRUE(IsWindow(ui.dialog())) << "the dialog goes on";
            ui.Click(IDCANCEL);
        });
    };
    DWORD seen = 0;
    ForeignCallUnderHandler([](void* p) { (*static_cast<std::function<void()>*>(p))(); }, &session, &seen);
    EXPECT_TRUE(raised);
    EXPECT_EQ(0xE0001234u, seen);
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
    RunSetUp([](Ui& ui) { ui.Click(IDCANCEL); });  // not "already open"
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
}

// With the component registered each way, the dialog's buttons and OK reach members
// that send to a window of the host's thread without a time limit: each call completes.
TEST_F(SetUpTest, ButtonsReachMembersThatSendToTheHostsWindow) {
    for (const char* model : {"none", "Apartment", "Both", "Free", "Neutral"}) {
        SCOPED_TRACE(model);
        DoubleRegistration registration(model);
        host_.reset();
        host_ = std::make_unique<TestHost>(ExeDir() + "CustomerDisplay.dll");
        driver_->Reset();
        Create();
        HostWindow till;
        for (const char* member : {"PortNumber", "Brightness", "StopRunString", "ClearDispl", "EnterStr", "Enable"})
            driver_->SetSendTarget(member, till.Handle());
        const size_t mark = Mark();
        RunSetUp([&](Ui& ui) {
            ui.Type(IDC_EDLINETEXTPOWERON, L"проверка");
            ui.Click(IDC_BUTTON1);
            ui.Click(IDC_BUTTON5);
            ui.Click(IDOK);
        });
        EXPECT_EQ("проверка", driver_->Line1());
        const auto members = MembersOf(Since(mark));
        EXPECT_EQ(static_cast<int>(members.size()), till.Sends());
        for (const char* member : {"PortNumber", "Brightness", "EnterStr", "Enable"})
            EXPECT_NE(members.end(), std::find(members.begin(), members.end(), member)) << member;
        Close();
        EXPECT_EQ(0, driver_->ObjectCount());
    }
}

// A hardware exception inside the component during a dialog action ends that action:
// the dialog reports it like any other error of its handlers, stays open, and works.
TEST_F(SetUpTest, HardwareFaultInADialogActionIsReportedAndTheDialogGoesOn) {
    Create();
    driver_->SetFault("EnterStr", DrvDsplControl::kAccessViolation);
    RunSetUp([&](Ui& ui) {
        auto box = ui.ClickForBox(IDC_BUTTON1, L"Ошибка");
        EXPECT_TRUE(box.found);
        EXPECT_EQ(0u, box.text.find(L"Access violation at address ")) << rtl::WideToHost(box.text);
        driver_->SetFault("EnterStr", DrvDsplControl::kNoFault);
        ui.Type(IDC_EDLINETEXTPOWERON, L"после сбоя");
        ui.Click(IDC_BUTTON1);
        ui.Click(IDCANCEL);
    });
    EXPECT_EQ("после сбоя", driver_->Line1());
    EXPECT_EQ(1u, CountLogLinesWith("TPropForm: Access violation at address ")) << Join(LogLines());
}

// SetUp before the first CreateDLl shows the programmes as start-up would read them
// (stored values over the built-in texts and delays), so OK stores them back as they
// were rather than empty texts and zero delays.
TEST_F(SetUpTest, BeforeCreateTheDialogShowsAndKeepsTheStoredProgrammes) {
    WriteProgramme("PowerOn", "ДОБРЫЙ ДЕНЬ", 0, "АЗС Северная");
    WriteProgramme("TimeOut", "КОФЕ", 45 * kSecond);
    WriteCnfRaw("CustomerDisplay_OnExitLine1", "ДО СВИДАНИЯ");
    const std::string idleTimeOut = CnfValue("CustomerDisplay_TimeOutTimeOut");
    RunSetUp([&](Ui& ui) {
        EXPECT_EQ(L"ДОБРЫЙ ДЕНЬ", ui.Text(IDC_EDLINETEXTPOWERON));
        EXPECT_EQ(L"КОФЕ", ui.Text(IDC_EDLINETEXT));
        EXPECT_EQ(L"00:00:45", ui.TimeText(IDC_DTPTIMEOUT));
        // Not stored: the built-in after-sale text and delay.
        EXPECT_EQ(L"СПАСИБО ЗА ПОКУПКУ!", ui.Text(IDC_EDSALELINETEXT));
        EXPECT_EQ(L"00:00:20", ui.TimeText(IDC_DTPSALETIMEOUT));
        EXPECT_EQ(L"ДО СВИДАНИЯ", ui.Text(IDC_EDONEXITTEXT));
        ui.Click(IDOK);
    });
    EXPECT_EQ("ДОБРЫЙ ДЕНЬ", CnfValue("CustomerDisplay_PowerOnLine1"));
    EXPECT_EQ("АЗС Северная", CnfValue("CustomerDisplay_PowerOnLine2"));
    EXPECT_EQ("3", CnfValue("CustomerDisplay_PowerOnRoundCount1"));
    EXPECT_EQ("КОФЕ", CnfValue("CustomerDisplay_TimeOutLine1"));
    EXPECT_EQ(idleTimeOut, CnfValue("CustomerDisplay_TimeOutTimeOut"));
    EXPECT_EQ("СПАСИБО ЗА ПОКУПКУ!", CnfValue("CustomerDisplay_OnSaleLine1"));
    EXPECT_EQ("ДО СВИДАНИЯ", CnfValue("CustomerDisplay_OnExitLine1"));
}

// Without a component (before CreateDLl, after CloseDLl) OK cannot read the port and
// the switch state: the stored display settings stay as they are; the programmes are
// still stored.
TEST_F(SetUpTest, OkWithoutAComponentKeepsTheStoredDisplaySettings) {
    for (const char* when : {"before CreateDLl", "after CloseDLl"}) {
        SCOPED_TRACE(when);
        WriteCnfRaw("CustDisplayPortNum", "3");
        WriteCnfRaw("CustDisplayEnabled", "1");
        WriteCnfRaw("CustDisplayBrightness", "2");
        if (std::string(when) == "after CloseDLl") {
            Create();
            Close();
        }
        const std::wstring text = std::wstring(L"приветствие ") + (when[0] == 'b' ? L"1" : L"2");
        RunSetUp([&](Ui& ui) {
            ui.Type(IDC_EDLINETEXTPOWERON, text);
            SendMessageW(ui.Item(IDC_CBBRIGHTNESS), CB_SETCURSEL, 0, 0);
            ui.Click(IDOK);
        });
        EXPECT_EQ("3", CnfValue("CustDisplayPortNum"));
        EXPECT_EQ("1", CnfValue("CustDisplayEnabled"));
        EXPECT_EQ("2", CnfValue("CustDisplayBrightness"));
        EXPECT_EQ(rtl::WideToHost(text), CnfValue("CustomerDisplay_PowerOnLine1"));
    }
}

// Without an owner the host's windows stay usable while the dialog is open: a second
// SetUp from one of them does nothing but log, and the open dialog goes on unharmed.
TEST_F(SetUpTest, SetUpAgainWhileTheDialogIsOpenDoesNothing) {
    HostWindow till;
    till.SetHook([&] { host_->SetUp(); });
    RunSetUp([&](Ui& ui) {
        ui.Type(IDC_EDLINETEXTPOWERON, L"первый");
        till.PostHook();
        EXPECT_TRUE(TestHost::PumpUntil([&] { return CountLogLinesWith("SetUp: окно настройки уже открыто") == 1; },
                                        kWaitMs));
        EXPECT_EQ(ui.dialog(), dialogdriver::FindDialogWindow(GetWindowThreadProcessId(ui.dialog(), nullptr),
                                                              L"Настройка"));
        EXPECT_EQ(L"первый", ui.Text(IDC_EDLINETEXTPOWERON));
        ui.Click(IDOK);
    });
    EXPECT_EQ("первый", CnfValue("CustomerDisplay_PowerOnLine1"));
    EXPECT_EQ(1u, LogLines().size()) << Join(LogLines());
}

// PortNumber or Enable answering something that is not a number is reported, and the
// stored port and switch state stay as they were instead of becoming 0; the
// programmes are still stored.
TEST_F(SetUpTest, AnswersThatAreNotNumbersAreReported) {
    WriteCnfRaw("CustDisplayPortNum", "5");
    WriteCnfRaw("CustDisplayEnabled", "1");
    Create();
    driver_->SetTextAnswer("PortNumber", "COM3");
    driver_->SetTextAnswer("Enable", "вкл");
    dialogdriver::MessageBoxSeen portBox, setUpBox;
    RunSetUp([&](Ui& ui) {
        ui.Type(IDC_EDSALELINETEXT, L"спасибо");
        portBox = ui.ClickForBox(IDOK, L"Внимание!");
        setUpBox = dialogdriver::TakeMessageBox(GetWindowThreadProcessId(ui.dialog(), nullptr), L"Ошибка", nullptr);
    });
    ASSERT_TRUE(portBox.found);
    EXPECT_EQ(L"PortNumber: ответ \"COM3\" не является целым числом", portBox.text);
    EXPECT_EQ(dialogdriver::WarningIcon(), portBox.icon);
    ASSERT_TRUE(setUpBox.found);
    EXPECT_EQ(L"Ошибка при установке параметров дисплея покупателя: Enable: ответ \"вкл\" не является целым числом",
              setUpBox.text);
    EXPECT_EQ("5", CnfValue("CustDisplayPortNum"));
    EXPECT_EQ("1", CnfValue("CustDisplayEnabled"));
    EXPECT_EQ("спасибо", CnfValue("CustomerDisplay_OnSaleLine1"));
}

}  // namespace
