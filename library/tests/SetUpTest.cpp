// The SetUp export in host sessions: the real dialog over the library's state, the
// component double and the real cnf.ini. The test thread is the host's thread (it
// calls SetUp, which runs the modal loop); a second thread drives the dialog and
// closes the message boxes. Needs an X display (xvfb-run).
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <thread>

#include "DialogDriver.h"
#include "HostSession.h"
#include "SettingsDialogIds.h"
#include "Text.h"

using namespace testsupport;
using dialogdriver::Ui;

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
        auto setUp = reinterpret_cast<void(__attribute__((regparm(3))) *)()>(host_->Export("SetUp"));
        ASSERT_NE(nullptr, setUp);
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
        setUp();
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

}  // namespace
