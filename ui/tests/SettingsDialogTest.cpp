// The settings dialog, driven through window messages as a user would drive it: the
// test thread runs SetUp (the modal loop), a second thread types, switches lines and
// clicks, and finds and closes the message boxes. A recording host stands in for the
// library. Needs an X display (xvfb-run).
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Exceptions.h"
#include "SettingsDialog.h"
#include "SettingsDialogIds.h"
#include "Text.h"
#include "DialogDriver.h"

namespace {

using config::TDisplayInfo;
using ui::Programmes;

using namespace dialogdriver;

// ---- The recording host ----------------------------------------------------------

class FakeHost : public ui::SettingsDialogHost {
public:
    // Settings of the fake, set before the dialog runs.
    HWND owner = nullptr;
    bool useDriverObject = true;
    bool driverCreated = true;
    // -1 follows driverCreated, 0 makes CanShowProgrammes answer false, and any other value makes
    // it answer true.
    int canShowProgrammes = -1;  // -1: as driverCreated
    bool componentPresent = true;
    // What ApplyBrightness answers; false acts as a display that did not answer within
    // brightnessTimeOut.
    bool applyAnswers = true;
    // These two make DriverPortNumber raise rtl::EOleError or rtl::EConvertError instead of
    // answering portNumber.
    bool portNumberFails = false;
    bool portNumberNotANumber = false;
    // The driver's answer; it differs from port (3), so a test can tell which of the two values OK
    // stored.
    int32_t portNumber = 7;
    // These two make DriverEnable raise instead of answering enableValue.
    bool enableFails = false;
    bool enableNotANumber = false;
    int32_t enableValue = 1;
    // These two make SaveProgrammes and DriverShowVisual raise an exception whose text the tests
    // expect to find in a message box.
    bool saveProgrammesFails = false;
    bool showVisualFails = false;
    // Milliseconds; the time-out boxes quote this number, as in "(75 мс)".
    uint32_t brightnessTimeOut = 75;

    // Shared state and what was called.
    uint16_t port = 3;
    // -1 until SetDisplayEnabled runs, so a test can tell "never set" apart from a stored 0.
    int32_t enabled = -1;
    // Level 2 on the scale 1 to 4; the dialog opens with list item level minus one, here item 1.
    int32_t brightness = 2;
    // The last SetDisplayReady as 0 or 1; -1 means it was never called.
    int ready = -1;  // -1: never set
    // Returned by GetProgrammes and replaced by SetProgrammes; the fixture fills it before each
    // test.
    Programmes programmes;
    // Names of the recorded calls in order, read by Count and by the order checks. Getters and
    // LogWarning are not recorded.
    std::vector<std::string> calls;
    // Each programme passed to ShowProgramme, in order.
    std::vector<TDisplayInfo> shown;
    std::vector<std::string> warnings;
    // What the last SaveProgrammes, SaveSettings and SetTimerIntervals received; -1 marks a save
    // or interval that never came.
    Programmes saved;
    int savedPort = -1, savedEnabled = -1, savedBrightness = -1;
    double afterSaleInterval = -1, waitInterval = -1;

    HWND OwnerWindow() override { return owner; }
    bool UseDriverObject() override { return useDriverObject; }
    bool DriverCreated() override { return driverCreated; }
    bool CanShowProgrammes() override { return canShowProgrammes < 0 ? driverCreated : canShowProgrammes != 0; }
    bool ComponentPresent() override { return componentPresent; }
    uint16_t DisplayPort() override { return port; }
    void SetDisplayPort(uint16_t value) override { Record("SetDisplayPort"); port = value; }
    void SetDisplayEnabled(int32_t value) override { Record("SetDisplayEnabled"); enabled = value; }
    int32_t DisplayBrightness() override { return brightness; }
    void SetDisplayBrightness(int32_t value) override { Record("SetDisplayBrightness"); brightness = value; }
    uint32_t BrightnessTimeOut() override { return brightnessTimeOut; }
    void SetDisplayReady(bool value) override { Record("SetDisplayReady"); ready = value; }
    Programmes GetProgrammes() override { return programmes; }
    void SetProgrammes(const Programmes& value) override { Record("SetProgrammes"); programmes = value; }
    bool ApplyBrightness() override { Record("ApplyBrightness"); return applyAnswers; }
    void ShowProgramme(const TDisplayInfo& programme) override { Record("ShowProgramme"); shown.push_back(programme); }
    // The call is recorded before the exception, so a test sees the attempt even when it fails.
    int32_t DriverPortNumber() override {
        Record("DriverPortNumber");
        if (portNumberFails) throw rtl::EOleError("port unknown");
        if (portNumberNotANumber) throw rtl::EConvertError("PortNumber: not a number");
        return portNumber;
    }
    int32_t DriverEnable() override {
        Record("DriverEnable");
        if (enableFails) throw rtl::EOleError("no Enable");
        if (enableNotANumber) throw rtl::EConvertError("Enable: not a number");
        return enableValue;
    }
    void DriverShowVisual() override {
        Record("DriverShowVisual");
        if (showVisualFails) throw rtl::EOleError("visual failed");
    }
    void StopTimers() override { Record("StopTimers"); }
    void StartWaitTimer() override { Record("StartWaitTimer"); }
    void SetTimerIntervals(double afterSale, double wait) override {
        Record("SetTimerIntervals");
        afterSaleInterval = afterSale;
        waitInterval = wait;
    }
    void SaveSettings(uint16_t p, int32_t e, int32_t b) override {
        Record("SaveSettings");
        savedPort = p;
        savedEnabled = e;
        savedBrightness = b;
    }
    // The exception comes before saved is assigned, so a failed save leaves saved as it was.
    void SaveProgrammes(const Programmes& value) override {
        Record("SaveProgrammes");
        if (saveProgrammesFails) throw rtl::EIniFileException("cnf.ini -> disk full");
        saved = value;
    }
    void LogWarning(const std::string& message) override { warnings.push_back(message); }
    // Only the call's name is recorded; the message is not kept.
    void LogError(const std::string& message) override { Record("LogError"); }

    // Counts the exact matches of a call name in calls.
    int Count(const std::string& call) const {
        int n = 0;
        for (const auto& c : calls) n += c == call;
        return n;
    }

private:
    void Record(const std::string& call) { calls.push_back(call); }
};

// Enumeration continues, so the last tooltip window of the thread wins; the window that owns the
// tooltip is not checked.
BOOL CALLBACK MatchToolTips(HWND hwnd, LPARAM param) {
    wchar_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    if (wcscmp(cls, TOOLTIPS_CLASSW) == 0) *reinterpret_cast<HWND*>(param) = hwnd;
    return TRUE;
}

// In the dialog's client coordinates.
RECT RectInDialog(HWND dialog, HWND control) {
    // GetWindowRect gives screen coordinates; MapWindowPoints treats the RECT as two POINTs and
    // maps both corners into the dialog's client area.
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// The control's text in the font the control draws with.
SIZE TextExtent(HWND control) {
    // Up to 255 characters of the text are measured.
    wchar_t text[256] = {};
    int length = GetWindowTextW(control, text, 256);
    SIZE size{};
    HDC dc = GetDC(control);
    // A control's DC starts with the system font, so the control's own WM_GETFONT font is selected
    // for measuring; the old object goes back before the DC is released.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
    GetTextExtentPoint32W(dc, text, length, &size);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return size;
}

// Builds a programme field by field: c1 and c2 are OnCyrcle1 and OnCyrcle2, r the round counts, d
// the distances, and timeOut a fraction of a day.
TDisplayInfo Info(const std::string& line1, const std::string& line2, bool c1, bool c2, int r1, int r2, int d1,
                  int d2, int delay, double timeOut) {
    TDisplayInfo info;
    info.Line1 = line1;
    info.Line2 = line2;
    info.OnCyrcle1 = c1;
    info.OnCyrcle2 = c2;
    info.RoundCount1 = r1;
    info.RoundCount2 = r2;
    info.Distance1 = d1;
    info.Distance2 = d2;
    info.Delay = delay;
    info.TimeOut = timeOut;
    return info;
}

// TimeOut is compared within 1e-12, far below one millisecond of a day (about 1.16e-8), so only
// rounding in the fraction is tolerated.
void ExpectSame(const TDisplayInfo& expected, const TDisplayInfo& actual) {
    EXPECT_EQ(expected.Line1, actual.Line1);
    EXPECT_EQ(expected.Line2, actual.Line2);
    EXPECT_EQ(expected.OnCyrcle1, actual.OnCyrcle1);
    EXPECT_EQ(expected.OnCyrcle2, actual.OnCyrcle2);
    EXPECT_EQ(expected.RoundCount1, actual.RoundCount1);
    EXPECT_EQ(expected.RoundCount2, actual.RoundCount2);
    EXPECT_EQ(expected.Distance1, actual.Distance1);
    EXPECT_EQ(expected.Distance2, actual.Distance2);
    EXPECT_EQ(expected.Delay, actual.Delay);
    EXPECT_NEAR(expected.TimeOut, actual.TimeOut, 1e-12);
}

// One second as a fraction of a day, the unit of TDisplayInfo::TimeOut; 60 * kSecond is one
// minute.
constexpr double kSecond = 1.0 / 86400;

class SettingsDialogTest : public ::testing::Test {
protected:
    // Runs before each test: a plain STATIC window serves as the host's owner window. PowerOn gets
    // different values on its two lines, so a line switch can be seen, TimeOut waits 60 s and
    // OnSale 20 s.
    void SetUp() override {
        owner_ = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(owner_, nullptr);
        host_.owner = owner_;
        host_.programmes.PowerOn = Info("Привет", "Строка два", false, true, -1, 3, 0, 5, 7, 0);
        host_.programmes.TimeOut = Info("Простой", "", false, false, -1, -1, 0, 0, 10, 60 * kSecond);
        host_.programmes.OnSale = Info("СПАСИБО ЗА ПОКУПКУ!", "", false, false, -1, -1, 0, 0, 0, 20 * kSecond);
        host_.programmes.OnExit = Info("До свидания", "", false, false, -1, -1, 0, 0, 0, 0);
    }
    // RunSetUp returns only after the modal loop has ended, so the dialog is gone before its owner
    // is destroyed.
    void TearDown() override { DestroyWindow(owner_); }

    // Runs SetUp on this thread while `script` drives the dialog from another one.
    void RunSetUp(const std::function<void(Ui&)>& script) {
        // The modal loop runs on this thread, so the driver thread looks for the dialog by this
        // thread's id.
        DWORD self = GetCurrentThreadId();
        // The lambda refers to self and script by reference; join below waits for it, so both
        // outlive it.
        std::thread driver([&] {
            HWND dialog = WaitForDialogWindow(self, L"Настройка");
            if (dialog) {
                Ui ui(self, dialog);
                script(ui);
            } else {
                ADD_FAILURE() << "the dialog did not appear";
            }
            // Runs after every script, even a failed one, so the modal loop and any box SetUp
            // opens are closed and ui::SetUp returns; otherwise join would wait forever.
            CloseEverything(self);
        });
        // Blocks in the dialog's modal loop and, after OK, in any message box SetUp shows, until
        // the driver thread closes them.
        ui::SetUp(form_, host_);
        driver.join();
    }

    // Presses OK and takes the error box that SetUp shows after the dialog has closed.
    MessageBoxSeen OkForSetUpsBox() {
        MessageBoxSeen seen;
        RunSetUp([&](Ui& ui) {
            // The click is sent; SetUp's error box comes only after the dialog has closed, so
            // there is no dialog left to exclude.
            ui.Click(IDOK);
            // The box is looked for on the dialog's thread by its caption.
            seen = TakeMessageBox(GetWindowThreadProcessId(ui.dialog(), nullptr), L"Ошибка", nullptr);
        });
        return seen;
    }

    HWND owner_ = nullptr;
    FakeHost host_;
    ui::TSettingsDialog form_{host_};
};

// ---- Appearance -----------------------------------------------------------------

TEST_F(SettingsDialogTest, ShowsEveryTextExactly) {
    // Compares every caption as text, the items and style of the two line lists, the four
    // brightness levels, and checks that the port label and edit stay hidden.
    RunSetUp([&](Ui& ui) {
        wchar_t caption[64] = {};
        GetWindowTextW(ui.dialog(), caption, 64);
        EXPECT_STREQ(L"Настройка", caption);
        struct Row {
            int id;
            const wchar_t* text;
        };
        const Row rows[] = {
            {IDC_LABEL1, L"COM - порт:"},
            {IDC_LABEL12, L"Яркость дисплея покупателя:"},
            {IDOK, L"OK"},
            {IDCANCEL, L"Отмена"},
            {IDC_GROUPBOX1, L"Текст, отображаемый сразу после загрузки программы"},
            {IDC_LABEL2, L"Текст:"},
            {IDC_LABEL4, L"Расстояние:"},
            {IDC_LABEL5, L"Число кругов:"},
            {IDC_LABEL6, L"Задержка:"},
            {IDC_CBCYRCLEPOWERON, L"По кругу"},
            {IDC_BUTTON1, L"Тест"},
            {IDC_GROUPBOX2, L"Текст, отображаемый при простое устройства в течени заданного времени"},
            {IDC_LABEL3, L"Текст:"},
            {IDC_LABEL7, L"Расстояние:"},
            {IDC_LABEL8, L"Число кругов:"},
            {IDC_LABEL9, L"Задержка:"},
            {IDC_LABEL10, L"Время простоя перед отображением:"},
            {IDC_CBCYRCLE, L"По кругу"},
            {IDC_BUTTON2, L"Тест"},
            {IDC_GROUPBOX3, L"Текст, отображаемый после проведения продажи"},
            {IDC_LABEL11, L"Время простоя перед отображением:"},
            {IDC_BUTTON3, L"Тест"},
            {IDC_BTNSHOWVISUAL, L"Визуальная настройка..."},
            {IDC_GROUPBOX4, L"Текст, отображаемый при выходе из программы"},
            {IDC_BUTTON4, L"Тест"},
            {IDC_BUTTON5, L"Установить"},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.id);
            EXPECT_EQ(row.text, ui.Text(row.id));
        }
        for (int id : {IDC_CBPOWERONSELECTLINE, IDC_CBSELECTLINE}) {
            SCOPED_TRACE(id);
            EXPECT_EQ(2, SendMessageW(ui.Item(id), CB_GETCOUNT, 0, 0));
            wchar_t item[32] = {};
            SendMessageW(ui.Item(id), CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(item));
            EXPECT_STREQ(L"Строка 1", item);
            SendMessageW(ui.Item(id), CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(item));
            EXPECT_STREQ(L"Строка 2", item);
            // The low two style bits give the combo box kind: the line lists are drop-down lists
            // that take no typing, and the brightness box below is a drop-down that does.
            EXPECT_EQ(CBS_DROPDOWNLIST, GetWindowLongW(ui.Item(id), GWL_STYLE) & 3);
        }
        const wchar_t* levels[] = {L"1 (40%)", L"2 (60%)", L"3 (80%)", L"4 (100%)"};
        EXPECT_EQ(4, SendMessageW(ui.Item(IDC_CBBRIGHTNESS), CB_GETCOUNT, 0, 0));
        for (int i = 0; i < 4; ++i) {
            wchar_t item[32] = {};
            SendMessageW(ui.Item(IDC_CBBRIGHTNESS), CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
            EXPECT_STREQ(levels[i], item);
        }
        EXPECT_EQ(CBS_DROPDOWN, GetWindowLongW(ui.Item(IDC_CBBRIGHTNESS), GWL_STYLE) & 3);
        // The port row exists but is never shown.
        EXPECT_FALSE(IsWindowVisible(ui.Item(IDC_LABEL1)));
        EXPECT_FALSE(IsWindowVisible(ui.Item(IDC_PORTEDIT)));
    });
}

TEST_F(SettingsDialogTest, ControlsHaveTheirKindsLimitsAndHints) {
    RunSetUp([&](Ui& ui) {
        // EM_GETLIMITTEXT gives the most characters an edit accepts: 2020 for the two line fields,
        // 2048 for the sale and exit texts.
        for (int id : {IDC_EDLINETEXTPOWERON, IDC_EDLINETEXT}) EXPECT_EQ(2020, SendMessageW(ui.Item(id), EM_GETLIMITTEXT, 0, 0));
        for (int id : {IDC_EDSALELINETEXT, IDC_EDONEXITTEXT}) EXPECT_EQ(2048, SendMessageW(ui.Item(id), EM_GETLIMITTEXT, 0, 0));
        for (int id : {IDC_CBCYRCLEPOWERON, IDC_CBCYRCLE}) {
            LONG style = GetWindowLongW(ui.Item(id), GWL_STYLE);
            // Auto check boxes with their text to the left of the box.
            EXPECT_EQ(BS_AUTOCHECKBOX, style & BS_TYPEMASK);
            EXPECT_TRUE(style & BS_LEFTTEXT);
        }
        // Spin edits take any signed 32-bit number, negative ones too.
        for (int id : {IDC_EDDISTANCEPOWERON_SPIN, IDC_CBCYRCLECOUNTPOWERON_SPIN, IDC_EDDELAYPOWERON_SPIN,
                       IDC_EDDISTANCE_SPIN, IDC_CBCYRCLECOUNT_SPIN, IDC_EDDELAY_SPIN}) {
            SCOPED_TRACE(id);
            int low = 0, high = 0;
            // UDM_GETRANGE32 writes the low and high limits through the two pointers.
            SendMessageW(ui.Item(id), UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
            EXPECT_EQ(INT32_MIN, low);
            EXPECT_EQ(INT32_MAX, high);
            // Each spin's ID is its edit's ID plus one, and the edit is its buddy; without
            // ES_NUMBER the edit also accepts a minus sign.
            EXPECT_EQ(ui.Item(id - 1), reinterpret_cast<HWND>(SendMessageW(ui.Item(id), UDM_GETBUDDY, 0, 0)));
            EXPECT_FALSE(GetWindowLongW(ui.Item(id - 1), GWL_STYLE) & ES_NUMBER);
        }
        // DTS_TIMEFORMAT: both idle-time pickers show a time of day, not a date.
        for (int id : {IDC_DTPTIMEOUT, IDC_DTPSALETIMEOUT}) EXPECT_TRUE(GetWindowLongW(ui.Item(id), GWL_STYLE) & DTS_TIMEFORMAT);
        // Bold: the brightness label and the visual set-up button.
        for (int id : {IDC_LABEL12, IDC_BTNSHOWVISUAL, IDC_LABEL2}) {
            LOGFONTW font{};
            GetObjectW(reinterpret_cast<HFONT>(SendMessageW(ui.Item(id), WM_GETFONT, 0, 0)), sizeof(font), &font);
            EXPECT_EQ(id != IDC_LABEL2, font.lfWeight >= FW_BOLD) << id;
        }

        // The hints: every spin edit of both groups, the pass-count one on two lines.
        HWND tips = nullptr;
        // The tooltip is a top-level window of the dialog's thread, not a child of the dialog, so
        // it is found by walking that thread's windows.
        EnumThreadWindows(GetWindowThreadProcessId(ui.dialog(), nullptr), MatchToolTips,
                          reinterpret_cast<LPARAM>(&tips));
        ASSERT_NE(nullptr, tips);
        struct Hint {
            int id;
            const wchar_t* text;
        };
        const wchar_t* count = L"Определяет, сколько кругов, которое должна пройти бегущая строка перед остановкой.\r\n"
                               L"При значении \"-1\" число кругов - не ограничено!";
        const wchar_t* distance = L"Расстояние между ближайшими экземплярами бегущей строки";
        const wchar_t* delay = L"Задержка вывода - определяет скорость перемещения бегущей строки";
        const Hint hints[] = {{IDC_CBCYRCLECOUNTPOWERON, count}, {IDC_EDDISTANCEPOWERON, distance},
                              {IDC_EDDELAYPOWERON, delay},       {IDC_CBCYRCLECOUNT, count},
                              {IDC_EDDISTANCE, distance},        {IDC_EDDELAY, delay}};
        for (const Hint& hint : hints) {
            SCOPED_TRACE(hint.id);
            wchar_t text[512] = {};
            TTTOOLINFOW tool{};
            // The tool is looked up with the dialog as hwnd and the control's handle as uId;
            // wParam gives the buffer size, 512 characters.
            tool.cbSize = TTTOOLINFOW_V2_SIZE;
            tool.hwnd = ui.dialog();
            tool.uId = reinterpret_cast<UINT_PTR>(ui.Item(hint.id));
            tool.lpszText = text;
            SendMessageW(tips, TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&tool));
            EXPECT_STREQ(hint.text, text);
        }
    });
}

// Checks the client size of 547 x 373, the host window as owner, centring on the screen within one
// pixel, and each control's rectangle against its design position.
TEST_F(SettingsDialogTest, LaysOutAtDesignPixelsCentredAndOwnedByTheHost) {
    RunSetUp([&](Ui& ui) {
        RECT client;
        GetClientRect(ui.dialog(), &client);
        EXPECT_EQ(547, client.right);
        EXPECT_EQ(373, client.bottom);
        EXPECT_EQ(owner_, GetWindow(ui.dialog(), GW_OWNER));
        RECT window;
        GetWindowRect(ui.dialog(), &window);
        // The window's centre is compared with the screen's; halving in integers allows a
        // difference of one pixel.
        EXPECT_NEAR(GetSystemMetrics(SM_CXSCREEN) / 2, (window.left + window.right) / 2, 1);
        EXPECT_NEAR(GetSystemMetrics(SM_CYSCREEN) / 2, (window.top + window.bottom) / 2, 1);

        struct Row {
            int id;
            int x, y, width, height;
        };
        // Inside a group box: the box's position plus the offset in the box. Each row of
        // a group runs left to right in the order of the form: a label, then its control.
        const Row rows[] = {
            {IDC_LABEL12, 8, 317, 192, 13},           {IDC_CBBRIGHTNESS, 204, 314, 99, 21},
            {IDC_BUTTON5, 308, 313, 77, 22},          {IDOK, 385, 342, 74, 23},
            {IDCANCEL, 465, 342, 74, 23},             {IDC_BTNSHOWVISUAL, 8, 341, 172, 25},
            {IDC_GROUPBOX1, 8, 8, 529, 69},           {IDC_CBPOWERONSELECTLINE, 15, 24, 97, 21},
            {IDC_LABEL2, 116, 26, 39, 13},            {IDC_EDLINETEXTPOWERON, 159, 23, 324, 21},
            {IDC_BUTTON1, 489, 21, 41, 23},           {IDC_CBCYRCLEPOWERON, 20, 51, 76, 17},
            {IDC_LABEL5, 104, 53, 84, 13},            {IDC_LABEL4, 257, 53, 72, 13},
            {IDC_LABEL6, 398, 53, 65, 13},            {IDC_GROUPBOX2, 8, 82, 529, 94},
            {IDC_CBSELECTLINE, 15, 98, 97, 21},       {IDC_LABEL3, 116, 100, 39, 13},
            {IDC_EDLINETEXT, 159, 97, 324, 21},       {IDC_BUTTON2, 489, 95, 41, 23},
            {IDC_CBCYRCLE, 20, 125, 76, 17},          {IDC_LABEL8, 104, 127, 84, 13},
            {IDC_LABEL7, 257, 127, 72, 13},           {IDC_LABEL9, 398, 127, 65, 13},
            {IDC_LABEL10, 22, 153, 225, 13},          {IDC_DTPTIMEOUT, 251, 146, 74, 21},
            {IDC_GROUPBOX3, 8, 182, 529, 68},         {IDC_EDSALELINETEXT, 15, 200, 468, 21},
            {IDC_BUTTON3, 489, 198, 41, 23},          {IDC_LABEL11, 22, 229, 225, 13},
            {IDC_DTPSALETIMEOUT, 251, 224, 74, 21},   {IDC_GROUPBOX4, 8, 256, 529, 49},
            {IDC_EDONEXITTEXT, 15, 274, 468, 21},     {IDC_BUTTON4, 489, 273, 41, 23},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.id);
            RECT r = RectInDialog(ui.dialog(), ui.Item(row.id));
            EXPECT_EQ(row.x, r.left);
            EXPECT_EQ(row.y, r.top);
            EXPECT_EQ(row.width, r.right - r.left);
            EXPECT_EQ(row.height, r.bottom - r.top);
        }
        // A spin edit is its edit and its arrows together, 57 x 21, 4 pixels after its label.
        const std::pair<int, int> spins[] = {
            {IDC_CBCYRCLECOUNTPOWERON, 192}, {IDC_EDDISTANCEPOWERON, 333}, {IDC_EDDELAYPOWERON, 467},
            {IDC_CBCYRCLECOUNT, 192},        {IDC_EDDISTANCE, 333},        {IDC_EDDELAY, 467}};
        // The arrows follow the edit, so the arrows' right edge minus the edit's left edge is the
        // width of the pair.
        for (const auto& [id, x] : spins) {
            SCOPED_TRACE(id);
            RECT edit = RectInDialog(ui.dialog(), ui.Item(id));
            RECT arrows = RectInDialog(ui.dialog(), ui.Item(id + 1));
            EXPECT_EQ(x, edit.left);
            EXPECT_EQ(57, arrows.right - edit.left);
            EXPECT_EQ(21, edit.bottom - edit.top);
        }
    });
}

// Every label, check box, button and group box shows its whole text in the font it
// is drawn with (Wine's "MS Sans Serif" is wider than Windows' one), and no control
// covers another one's text.
TEST_F(SettingsDialogTest, EveryTextFitsItsControlAndNothingCoversIt) {
    RunSetUp([&](Ui& ui) {
        // Width of a check box's square; edge is the width of a three-dimensional border.
        const int box = GetSystemMetrics(SM_CXMENUCHECK);
        const int edge = GetSystemMetrics(SM_CXEDGE);
        struct Texted {
            int id;
            int room;  // pixels of the control's width that are not the text's
        };
        // A check box gives its box and a gap; a button its edges and its focus frame;
        // a group box's caption starts a few pixels in and needs the frame's line after it.
        const Texted texted[] = {
            {IDC_LABEL12, 0},         {IDOK, 2 * edge + 4},     {IDCANCEL, 2 * edge + 4},
            {IDC_GROUPBOX1, 16},      {IDC_LABEL2, 0},          {IDC_LABEL4, 0},
            {IDC_LABEL5, 0},          {IDC_LABEL6, 0},          {IDC_CBCYRCLEPOWERON, box + 6},
            {IDC_BUTTON1, 2 * edge + 4}, {IDC_GROUPBOX2, 16},   {IDC_LABEL3, 0},
            {IDC_LABEL7, 0},          {IDC_LABEL8, 0},          {IDC_LABEL9, 0},
            {IDC_LABEL10, 0},         {IDC_CBCYRCLE, box + 6},  {IDC_BUTTON2, 2 * edge + 4},
            {IDC_GROUPBOX3, 16},      {IDC_LABEL11, 0},         {IDC_BUTTON3, 2 * edge + 4},
            {IDC_BTNSHOWVISUAL, 2 * edge + 4}, {IDC_GROUPBOX4, 16}, {IDC_BUTTON4, 2 * edge + 4},
            {IDC_BUTTON5, 2 * edge + 4},
        };
        // Kept out of others: a group box's rectangle surrounds the controls inside it and would
        // always overlap them.
        const int kGroupBoxes[] = {IDC_GROUPBOX1, IDC_GROUPBOX2, IDC_GROUPBOX3, IDC_GROUPBOX4};
        // Every visible control but the group boxes, which hold the others.
        std::vector<HWND> others;
        // Walks the dialog's children in z order.
        for (HWND child = GetWindow(ui.dialog(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            bool group = std::find(std::begin(kGroupBoxes), std::end(kGroupBoxes), GetDlgCtrlID(child)) !=
                         std::end(kGroupBoxes);
            if (IsWindowVisible(child) && !group) others.push_back(child);
        }
        for (const Texted& t : texted) {
            SCOPED_TRACE(t.id);
            HWND control = ui.Item(t.id);
            SIZE text = TextExtent(control);
            RECT r = RectInDialog(ui.dialog(), control);
            // The text width plus the room the control needs must fit in its width, and the text
            // height in its height.
            EXPECT_LE(text.cx + t.room, r.right - r.left) << "text " << text.cx << " px";
            EXPECT_LE(text.cy, r.bottom - r.top);
            // A group box's text is its caption on the top line; the others fill their rectangle.
            if (std::find(std::begin(kGroupBoxes), std::end(kGroupBoxes), t.id) != std::end(kGroupBoxes))
                r = {r.left, r.top, r.left + text.cx + t.room, r.top + text.cy};
            for (HWND other : others) {
                if (other == control) continue;
                RECT o = RectInDialog(ui.dialog(), other), both;
                // Right and bottom edges of a RECT are exclusive, so controls that only touch do
                // not count as overlapping.
                EXPECT_FALSE(IntersectRect(&both, &r, &o)) << "covered by " << GetDlgCtrlID(other);
            }
        }
    });
}

// Checks the minimum track size from WM_GETMINMAXINFO, then grows the window by 100 x 40 pixels
// and checks which controls stretch, move or stay.
TEST_F(SettingsDialogTest, ResizingKeepsTheMinimumAndFollowsTheAnchors) {
    RunSetUp([&](Ui& ui) {
        RECT before;
        GetWindowRect(ui.dialog(), &before);
        MINMAXINFO info{};
        SendMessageW(ui.dialog(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
        // The minimum is at least 553 x 398 and no larger than the window as first shown.
        EXPECT_GE(info.ptMinTrackSize.x, 553);
        EXPECT_GE(info.ptMinTrackSize.y, 398);
        EXPECT_LE(info.ptMinTrackSize.x, before.right - before.left);
        EXPECT_LE(info.ptMinTrackSize.y, before.bottom - before.top);

        // SetWindowPos is carried out by the dialog's thread, which lays the controls out again
        // before the call returns here.
        SetWindowPos(ui.dialog(), nullptr, 0, 0, before.right - before.left + 100, before.bottom - before.top + 40,
                     SWP_NOMOVE | SWP_NOZORDER);
        struct Row {
            int id;
            int x, y, width;
        };
        // Stretching controls grow by 100 (324 to 424, 468 to 568, 529 to 629); right-anchored
        // ones move 100 right (489 to 589); bottom-anchored ones also move 40 down (342 to 382);
        // the rest stay where they were.
        const Row rows[] = {
            {IDC_EDLINETEXTPOWERON, 159, 23, 424},   // stretches
            {IDC_EDLINETEXT, 159, 97, 424},
            {IDC_EDSALELINETEXT, 15, 200, 568},
            {IDC_EDONEXITTEXT, 15, 274, 568},
            {IDC_GROUPBOX1, 8, 8, 629},
            {IDC_BUTTON1, 589, 21, 41},              // right edge
            {IDC_BUTTON4, 589, 273, 41},
            {IDOK, 485, 382, 74},                    // bottom right
            {IDCANCEL, 565, 382, 74},
            {IDC_BTNSHOWVISUAL, 8, 381, 172},        // bottom left
            {IDC_CBBRIGHTNESS, 204, 314, 99},        // stays
            {IDC_DTPTIMEOUT, 251, 146, 74},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.id);
            RECT r;
            GetWindowRect(ui.Item(row.id), &r);
            MapWindowPoints(nullptr, ui.dialog(), reinterpret_cast<POINT*>(&r), 2);
            EXPECT_EQ(row.x, r.left);
            EXPECT_EQ(row.y, r.top);
            EXPECT_EQ(row.width, r.right - r.left);
        }
    });
}

// ---- Editing and OK ---------------------------------------------------------------

// Both lines of a programme are edited through one set of controls; OK stores both,
// every other field, and SetUp saves them in order.
TEST_F(SettingsDialogTest, OkStoresBothLinesAndEveryField) {
    RunSetUp([&](Ui& ui) {
        EXPECT_EQ(0, ui.Selected(IDC_CBPOWERONSELECTLINE));
        EXPECT_EQ(L"Привет", ui.Text(IDC_EDLINETEXTPOWERON));
        EXPECT_EQ(L"-1", ui.Text(IDC_CBCYRCLECOUNTPOWERON));
        EXPECT_EQ(L"7", ui.Text(IDC_EDDELAYPOWERON));
        // 60 * kSecond shows as one minute and 20 * kSecond as 20 seconds.
        EXPECT_EQ(L"00:01:00", ui.TimeText(IDC_DTPTIMEOUT));
        EXPECT_EQ(L"00:00:20", ui.TimeText(IDC_DTPSALETIMEOUT));
        EXPECT_EQ(L"СПАСИБО ЗА ПОКУПКУ!", ui.Text(IDC_EDSALELINETEXT));
        // The list item is the level minus one: brightness 2 selects item 1.
        EXPECT_EQ(1, ui.Selected(IDC_CBBRIGHTNESS));  // brightness 2

        ui.Type(IDC_EDLINETEXTPOWERON, L"Первая строка");
        ui.Check(IDC_CBCYRCLEPOWERON, true);
        ui.Type(IDC_CBCYRCLECOUNTPOWERON, L"-5");
        ui.Type(IDC_EDDISTANCEPOWERON, L"4");
        ui.Choose(IDC_CBPOWERONSELECTLINE, 1);
        EXPECT_EQ(L"Строка два", ui.Text(IDC_EDLINETEXTPOWERON));
        EXPECT_TRUE(ui.Checked(IDC_CBCYRCLEPOWERON));
        EXPECT_EQ(L"3", ui.Text(IDC_CBCYRCLECOUNTPOWERON));
        EXPECT_EQ(L"5", ui.Text(IDC_EDDISTANCEPOWERON));
        ui.Type(IDC_EDLINETEXTPOWERON, L"Вторая строка");
        ui.Check(IDC_CBCYRCLEPOWERON, false);
        // The two int32 limits must survive the trip through the spin edits.
        ui.Type(IDC_CBCYRCLECOUNTPOWERON, L"2147483647");
        ui.Type(IDC_EDDISTANCEPOWERON, L"-2147483648");
        // Delay is one value per programme; the 12 typed here replaces the 7 of both lines.
        ui.Type(IDC_EDDELAYPOWERON, L"12");

        ui.Type(IDC_EDLINETEXT, L"Ждём вас");
        ui.Type(IDC_EDDELAY, L"30");
        // 0:02:30 is 150 s, stored as TimeOut = 150 * kSecond.
        ui.SetTime(IDC_DTPTIMEOUT, 0, 2, 30);
        ui.Choose(IDC_CBSELECTLINE, 1);
        ui.Type(IDC_EDLINETEXT, L"снова");
        ui.Check(IDC_CBCYRCLE, true);
        ui.Type(IDC_CBCYRCLECOUNT, L"9");

        ui.Type(IDC_EDSALELINETEXT, L"Спасибо!");
        // 1:00:05 is 3605 s, which becomes the after-sale interval.
        ui.SetTime(IDC_DTPSALETIMEOUT, 1, 0, 5);
        ui.Type(IDC_EDONEXITTEXT, L"Закрыто");
        // Item 2 is level 3.
        SendMessageW(ui.Item(IDC_CBBRIGHTNESS), CB_SETCURSEL, 2, 0);
        ui.Click(IDOK);
    });

    // Only the calls whose order matters are kept: programmes taken back, intervals set, the
    // driver's Enable read, settings saved, brightness applied, and the programmes saved last.
    const auto& c = host_.calls;
    std::vector<std::string> order;
    for (const auto& call : c)
        if (call == "SetProgrammes" || call == "SetTimerIntervals" || call == "DriverEnable" ||
            call == "SaveSettings" || call == "ApplyBrightness" || call == "SaveProgrammes")
            order.push_back(call);
    EXPECT_EQ((std::vector<std::string>{"SetProgrammes", "SetTimerIntervals", "DriverEnable", "SaveSettings",
                                        "ApplyBrightness", "SaveProgrammes"}),
              order);
    ExpectSame(Info("Первая строка", "Вторая строка", true, false, -5, INT32_MAX, 4, INT32_MIN, 12, 0),
               host_.saved.PowerOn);
    ExpectSame(Info("Ждём вас", "снова", false, true, -1, 9, 0, 0, 30, 150 * kSecond), host_.saved.TimeOut);
    ExpectSame(Info("Спасибо!", "", false, false, -1, -1, 0, 0, 0, 3605 * kSecond), host_.saved.OnSale);
    ExpectSame(Info("Закрыто", "", false, false, -1, -1, 0, 0, 0, 0), host_.saved.OnExit);
    // SetProgrammes received the same programmes that were saved.
    ExpectSame(host_.saved.PowerOn, host_.programmes.PowerOn);
    EXPECT_NEAR(3605 * kSecond, host_.afterSaleInterval, 1e-12);
    EXPECT_NEAR(150 * kSecond, host_.waitInterval, 1e-12);
    // Item 2 is stored as level 3.
    EXPECT_EQ(3, host_.brightness);
    EXPECT_EQ(7, host_.port);  // from the driver's PortNumber
    EXPECT_EQ(1, host_.enabled);
    EXPECT_EQ(7, host_.savedPort);
    EXPECT_EQ(1, host_.savedEnabled);
    EXPECT_EQ(3, host_.savedBrightness);
    // The timers are stopped once when the dialog opens, and the wait timer is started once after
    // OK.
    EXPECT_EQ(1, host_.Count("StopTimers"));
    EXPECT_EQ(1, host_.Count("StartWaitTimer"));
    EXPECT_EQ(-1, host_.ready);  // SetUp leaves DisplayReady alone

    // Shown again: line 1 as typed; line 2 one switch away.
    RunSetUp([&](Ui& ui) {
        EXPECT_EQ(0, ui.Selected(IDC_CBPOWERONSELECTLINE));
        EXPECT_EQ(L"Первая строка", ui.Text(IDC_EDLINETEXTPOWERON));
        EXPECT_TRUE(ui.Checked(IDC_CBCYRCLEPOWERON));
        EXPECT_EQ(L"12", ui.Text(IDC_EDDELAYPOWERON));
        ui.Choose(IDC_CBPOWERONSELECTLINE, 1);
        EXPECT_EQ(L"Вторая строка", ui.Text(IDC_EDLINETEXTPOWERON));
        EXPECT_EQ(L"-2147483648", ui.Text(IDC_EDDISTANCEPOWERON));
        ui.Choose(IDC_CBPOWERONSELECTLINE, 0);
        EXPECT_EQ(L"Первая строка", ui.Text(IDC_EDLINETEXTPOWERON));
        EXPECT_EQ(L"00:02:30", ui.TimeText(IDC_DTPTIMEOUT));
        // The brightness choice of the first showing is still selected.
        EXPECT_EQ(2, ui.Selected(IDC_CBBRIGHTNESS));
        ui.Click(IDCANCEL);
    });
}

// Text that is not a number, and an empty field, are stored as 0.
TEST_F(SettingsDialogTest, TextThatIsNotANumberCountsAsZero) {
    RunSetUp([&](Ui& ui) {
        ui.Type(IDC_CBCYRCLECOUNTPOWERON, L"много");
        ui.Type(IDC_EDDELAYPOWERON, L"");
        ui.Click(IDOK);
    });
    EXPECT_EQ(0, host_.saved.PowerOn.RoundCount1);
    EXPECT_EQ(0, host_.saved.PowerOn.Delay);
}

// Cancel takes nothing back, and the next showing starts from the programmes, not
// from what was typed and cancelled (also on line 2, whose tag survives the showing).
TEST_F(SettingsDialogTest, CancelSavesNothingAndForgetsTheEdits) {
    RunSetUp([&](Ui& ui) {
        ui.Type(IDC_EDLINETEXTPOWERON, L"отменено 1");
        ui.Choose(IDC_CBPOWERONSELECTLINE, 1);
        ui.Type(IDC_EDLINETEXTPOWERON, L"отменено 2");
        ui.Type(IDC_EDSALELINETEXT, L"отменено");
        ui.Click(IDCANCEL);
    });
    for (const char* call : {"SetProgrammes", "SaveSettings", "SaveProgrammes", "SetTimerIntervals",
                             "StartWaitTimer", "ApplyBrightness", "SetDisplayBrightness"})
        EXPECT_EQ(0, host_.Count(call)) << call;
    // The timers are stopped even when the dialog is cancelled.
    EXPECT_EQ(1, host_.Count("StopTimers"));
    EXPECT_EQ("Строка два", host_.programmes.PowerOn.Line2);

    // The next showing reloads the host's programmes, so both cancelled texts are gone.
    RunSetUp([&](Ui& ui) {
        EXPECT_EQ(L"Привет", ui.Text(IDC_EDLINETEXTPOWERON));
        EXPECT_EQ(L"СПАСИБО ЗА ПОКУПКУ!", ui.Text(IDC_EDSALELINETEXT));
        ui.Choose(IDC_CBPOWERONSELECTLINE, 1);
        EXPECT_EQ(L"Строка два", ui.Text(IDC_EDLINETEXTPOWERON));
        ui.Click(IDOK);
    });
    EXPECT_EQ("Привет", host_.saved.PowerOn.Line1);
    EXPECT_EQ("Строка два", host_.saved.PowerOn.Line2);
}

// A line switch stores the delay and the idle time even when nothing else changes.
TEST_F(SettingsDialogTest, LineSwitchStoresDelayAndIdleTime) {
    // Choosing index 0, the line already shown, still sends CBN_SELCHANGE, which stores the typed
    // delay and idle time.
    RunSetUp([&](Ui& ui) {
        ui.Type(IDC_EDDELAY, L"44");
        ui.SetTime(IDC_DTPTIMEOUT, 0, 5, 0);
        ui.Choose(IDC_CBSELECTLINE, 0);
        ui.Click(IDCANCEL);
    });
    // The form's working copies hold 44 and 300 s, while the host's programme keeps its delay of
    // 10.
    EXPECT_EQ(44, form_.WorkingCopies().TimeOut.Delay);
    EXPECT_NEAR(300 * kSecond, form_.WorkingCopies().TimeOut.TimeOut, 1e-12);
    EXPECT_EQ(10, host_.programmes.TimeOut.Delay);  // not taken back after Cancel
}

// A stored level of 0 or 5 leaves the list on the previous showing's choice; with no item
// selected, OK stores level 0.
TEST_F(SettingsDialogTest, BrightnessOutOfRangeKeepsTheChoiceAndNoChoiceGivesZero) {
    for (int level : {0, 5}) {
        SCOPED_TRACE(level);
        // Level 3 first, so item 2 is the kept choice before the out-of-range level is tried.
        host_.brightness = 3;
        RunSetUp([&](Ui& ui) { ui.Click(IDCANCEL); });  // shows item 2
        host_.brightness = level;
        RunSetUp([&](Ui& ui) {
            EXPECT_EQ(2, ui.Selected(IDC_CBBRIGHTNESS));
            ui.Click(IDCANCEL);
        });
    }
    RunSetUp([&](Ui& ui) {
        // Index -1 clears the selection.
        SendMessageW(ui.Item(IDC_CBBRIGHTNESS), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        ui.Click(IDOK);
    });
    EXPECT_EQ(0, host_.brightness);
    EXPECT_EQ(0, host_.savedBrightness);
}

// When PortNumber and Enable raise rtl::EOleError, OK keeps the host's port 3, stores 0 for
// enabled, and still saves the programmes.
TEST_F(SettingsDialogTest, UnreadablePortAndEnableAreIgnored) {
    host_.portNumberFails = true;
    host_.enableFails = true;
    RunSetUp([&](Ui& ui) { ui.Click(IDOK); });
    EXPECT_EQ(3, host_.port);
    EXPECT_EQ(3, host_.savedPort);
    EXPECT_EQ(0, host_.enabled);
    EXPECT_EQ(0, host_.savedEnabled);
    EXPECT_EQ(1, host_.Count("SaveProgrammes"));
}

// ---- Test buttons -----------------------------------------------------------------

TEST_F(SettingsDialogTest, EachTestButtonShowsItsProgramme) {
    struct Row {
        int button;
        const char* line1;
    };
    // Each Test button with the first line of the programme it must show.
    const Row rows[] = {{IDC_BUTTON1, "Привет"},
                        {IDC_BUTTON2, "Простой"},
                        {IDC_BUTTON3, "СПАСИБО ЗА ПОКУПКУ!"},
                        {IDC_BUTTON4, "До свидания"}};
    // Each click is sent, so its handler has run and ShowProgramme has recorded the programme
    // before the checks.
    RunSetUp([&](Ui& ui) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.line1);
            size_t before = host_.shown.size();
            ui.Click(row.button);
            ASSERT_EQ(before + 1, host_.shown.size());
            EXPECT_EQ(row.line1, host_.shown.back().Line1);
        }
        // A successful test marks the display ready and starts the wait timer once for each of the
        // four buttons.
        EXPECT_EQ(1, host_.ready);
        EXPECT_EQ(4, host_.Count("StartWaitTimer"));
        ui.Click(IDCANCEL);
    });
    EXPECT_EQ(0, host_.Count("SaveProgrammes"));
}

// "Тест" stores what is on screen first; with line 2 shown, line 2 stays shown.
TEST_F(SettingsDialogTest, TestWithLineTwoShownStoresItAndKeepsItShown) {
    RunSetUp([&](Ui& ui) {
        ui.Choose(IDC_CBPOWERONSELECTLINE, 1);
        ui.Type(IDC_EDLINETEXTPOWERON, L"нижняя");
        ui.Type(IDC_EDDISTANCEPOWERON, L"9");
        ui.Click(IDC_BUTTON1);
        EXPECT_EQ(1, ui.Selected(IDC_CBPOWERONSELECTLINE));
        EXPECT_EQ(L"нижняя", ui.Text(IDC_EDLINETEXTPOWERON));
        ui.Click(IDCANCEL);
    });
    ASSERT_EQ(1u, host_.shown.size());
    EXPECT_EQ("Привет", host_.shown[0].Line1);
    EXPECT_EQ("нижняя", host_.shown[0].Line2);
    EXPECT_EQ(9, host_.shown[0].Distance2);
}

// A display that does not answer: testing the idle programme shows a warning quoting
// brightnessTimeOut, logs the same text, marks the display not ready and shows nothing.
TEST_F(SettingsDialogTest, SlowDisplayGivesTheTimeOutBoxAndMarksItNotReady) {
    host_.applyAnswers = false;
    MessageBoxSeen seen;
    RunSetUp([&](Ui& ui) {
        seen = ui.ClickForBox(IDC_BUTTON2, L"Внимание!");
        ui.Click(IDCANCEL);
    });
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(L"Превышен таймаут обращения к дисплею покупателя (75 мс)!\r\n"
              L"Вероятно, заданный СОМ-порт не работает, либо он занят!",
              seen.text);
    EXPECT_EQ(WarningIcon(), seen.icon);
    EXPECT_EQ(0, host_.ready);
    EXPECT_TRUE(host_.shown.empty());
    ASSERT_EQ(1u, host_.warnings.size());
    // The logged warning is the box's text converted to the host's code page.
    EXPECT_EQ(rtl::WideToHost(seen.text), host_.warnings[0]);
}

// With no driver, each of the six device buttons opens the no-driver warning, owned by the dialog,
// and calls nothing on the display; OK still saves.
TEST_F(SettingsDialogTest, WithoutDriverEveryDeviceActionShowsTheNoDriverBox) {
    host_.driverCreated = false;
    const int buttons[] = {IDC_BUTTON1, IDC_BUTTON2, IDC_BUTTON3, IDC_BUTTON4, IDC_BUTTON5, IDC_BTNSHOWVISUAL};
    std::vector<MessageBoxSeen> seen;
    HWND dialog = nullptr;
    RunSetUp([&](Ui& ui) {
        dialog = ui.dialog();
        // One ClickForBox per button, so each box is closed before the next click.
        for (int id : buttons) seen.push_back(ui.ClickForBox(id, L"Внимание!"));
        for (const char* call : {"ApplyBrightness", "ShowProgramme", "DriverShowVisual", "SetDisplayReady",
                                 "SetDisplayBrightness", "StartWaitTimer"})
            EXPECT_EQ(0, host_.Count(call)) << call;
        ui.Click(IDOK);
    });
    ASSERT_EQ(std::size(buttons), seen.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(buttons[i]);
        ASSERT_TRUE(seen[i].found);
        EXPECT_EQ(L"Объект драйвера не был создан. Подробности смотрите в\r\nC:\\KORB\\LogFiles\\CustomerDisplay.log",
                  seen[i].text);
        EXPECT_EQ(WarningIcon(), seen[i].icon);
        EXPECT_EQ(dialog, seen[i].owner);
    }
    EXPECT_EQ(1, host_.Count("SaveProgrammes"));  // OK still works
}

// Item 0 is level 1; a brightness write that gets no answer gives an unlogged warning and leaves
// ready untouched.
TEST_F(SettingsDialogTest, SetBrightnessReportsATimeOutWithoutLogging) {
    host_.applyAnswers = false;
    MessageBoxSeen seen;
    RunSetUp([&](Ui& ui) {
        SendMessageW(ui.Item(IDC_CBBRIGHTNESS), CB_SETCURSEL, 0, 0);
        seen = ui.ClickForBox(IDC_BUTTON5, L"Внимание!");
        ui.Click(IDCANCEL);
    });
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(L"При обращении к дисплею покупателя был достигнут таймаут 75 мс", seen.text);
    EXPECT_EQ(WarningIcon(), seen.icon);
    // The level is set before the display's answer is known.
    EXPECT_EQ(1, host_.brightness);
    EXPECT_EQ(-1, host_.ready);
    EXPECT_TRUE(host_.warnings.empty());
}

// Item 3 is level 4; with an answer, no warning box appears and the level is applied once.
TEST_F(SettingsDialogTest, SetBrightnessThatAnswersShowsNothing) {
    RunSetUp([&](Ui& ui) {
        SendMessageW(ui.Item(IDC_CBBRIGHTNESS), CB_SETCURSEL, 3, 0);
        ui.Click(IDC_BUTTON5);
        EXPECT_EQ(nullptr, FindDialogWindow(GetWindowThreadProcessId(ui.dialog(), nullptr), L"Внимание!"));
        ui.Click(IDCANCEL);
    });
    EXPECT_EQ(4, host_.brightness);
    EXPECT_EQ(1, host_.Count("ApplyBrightness"));
}

// The first click succeeds without a box; the second, with showVisualFails set, shows the
// exception's message in an error box while the dialog stays open.
TEST_F(SettingsDialogTest, VisualSetUpCallsTheDriverAndShowsItsError) {
    MessageBoxSeen seen;
    RunSetUp([&](Ui& ui) {
        ui.Click(IDC_BTNSHOWVISUAL);
        host_.showVisualFails = true;
        seen = ui.ClickForBox(IDC_BTNSHOWVISUAL, L"Ошибка");
        EXPECT_TRUE(IsWindow(ui.dialog()));  // the dialog stays open
        ui.Click(IDCANCEL);
    });
    EXPECT_EQ(2, host_.Count("DriverShowVisual"));
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(L"visual failed", seen.text);
    EXPECT_EQ(ErrorIcon(), seen.icon);
}

// ---- SetUp failures and the direct back-end ------------------------------------

TEST_F(SettingsDialogTest, SetUpFailureIsShownOwnedByTheHost) {
    // SaveProgrammes raises after OK; SetUp shows the message after its own prefix in a box owned
    // by the host's window.
    host_.saveProgrammesFails = true;
    MessageBoxSeen seen = OkForSetUpsBox();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(L"Ошибка при установке параметров дисплея покупателя: cnf.ini -> disk full", seen.text);
    EXPECT_EQ(ErrorIcon(), seen.icon);
    EXPECT_EQ(owner_, seen.owner);
}

// The direct back-end shows the programmes itself: "Тест" shows the edited programme
// and OK takes and stores the programmes; the display settings, which only a component
// can read back, are left as they are.
TEST_F(SettingsDialogTest, DirectBackEndTakesTheProgrammesButNoDriverSettings) {
    // The direct back-end without a component: canShowProgrammes lets Test show the programme, and
    // the edited exit text is shown and saved, while no display setting is read or stored.
    host_.useDriverObject = false;
    host_.driverCreated = false;
    host_.componentPresent = false;  // this build never holds a component
    host_.canShowProgrammes = 1;
    RunSetUp([&](Ui& ui) {
        EXPECT_EQ(L"До свидания", ui.Text(IDC_EDONEXITTEXT)) << "the stored programme is shown for editing";
        ui.Type(IDC_EDONEXITTEXT, L"Пока!");
        ui.Click(IDC_BUTTON4);
        ui.Click(IDOK);
    });
    ASSERT_EQ(1u, host_.shown.size());
    EXPECT_EQ("Пока!", host_.shown[0].Line1);
    EXPECT_EQ(1, host_.ready);
    for (const char* call : {"SetProgrammes", "SetTimerIntervals", "SaveProgrammes"})
        EXPECT_EQ(1, host_.Count(call)) << call;
    EXPECT_EQ("Пока!", host_.saved.OnExit.Line1);
    EXPECT_EQ("Пока!", host_.programmes.OnExit.Line1);
    for (const char* call : {"SaveSettings", "DriverEnable", "SetDisplayEnabled"}) EXPECT_EQ(0, host_.Count(call)) << call;
    EXPECT_EQ(1, host_.Count("ApplyBrightness")) << "only the test's";
    EXPECT_EQ(2, host_.Count("StartWaitTimer"));  // the test's and OK's own steps
}

// Without a component the port and the switch state cannot be read: OK stores the
// programmes and leaves the display settings alone.
TEST_F(SettingsDialogTest, WithoutAComponentOkStoresOnlyTheProgrammes) {
    // No component: OK skips Enable, the settings and the brightness, but still takes back and
    // saves the programmes.
    host_.componentPresent = false;
    RunSetUp([&](Ui& ui) { ui.Click(IDOK); });
    for (const char* call : {"DriverEnable", "SetDisplayEnabled", "SaveSettings", "ApplyBrightness"})
        EXPECT_EQ(0, host_.Count(call)) << call;
    EXPECT_EQ(1, host_.Count("SetProgrammes"));
    EXPECT_EQ(1, host_.Count("SaveProgrammes"));
}

// An Enable answer that is not a number is reported in SetUp's box once the programmes
// are stored; the switch state is neither changed nor stored as 0.
TEST_F(SettingsDialogTest, EnableThatIsNotANumberIsReported) {
    // Enable raises rtl::EConvertError; the programmes are saved first, then SetUp's error box
    // shows the message.
    host_.enableNotANumber = true;
    MessageBoxSeen seen = OkForSetUpsBox();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(L"Ошибка при установке параметров дисплея покупателя: Enable: not a number", seen.text);
    EXPECT_EQ(0, host_.Count("SetDisplayEnabled"));
    EXPECT_EQ(0, host_.Count("SaveSettings"));
    EXPECT_EQ(1, host_.Count("SaveProgrammes"));
}

// A PortNumber answer that is not a number is shown and logged; the port stays.
TEST_F(SettingsDialogTest, PortNumberThatIsNotANumberIsReportedAndThePortKept) {
    // PortNumber raises rtl::EConvertError on OK: a warning box on the dialog, hence ClickForBox,
    // and one logged warning; SaveSettings then stores the old port 3.
    host_.portNumberNotANumber = true;
    MessageBoxSeen seen;
    RunSetUp([&](Ui& ui) { seen = ui.ClickForBox(IDOK, L"Внимание!"); });
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(L"PortNumber: not a number", seen.text);
    EXPECT_EQ(WarningIcon(), seen.icon);
    EXPECT_EQ(std::vector<std::string>{"PortNumber: not a number"}, host_.warnings);
    EXPECT_EQ(0, host_.Count("SetDisplayPort"));
    EXPECT_EQ(3, host_.savedPort);
}

// SetUp while its dialog is open (from a host window that stays usable) only logs.
TEST_F(SettingsDialogTest, SetUpWhileTheDialogIsOpenOnlyLogs) {
    // Static, because the window procedure below is a captureless lambda turned into a function
    // pointer and can reach only statics.
    static ui::TSettingsDialog* form = nullptr;
    static FakeHost* host = nullptr;
    static WNDPROC previous = nullptr;
    static std::atomic<bool> called{false};
    form = &form_;
    host = &host_;
    called = false;
    // Subclasses the owner: a WM_APP posted to it runs ui::SetUp inside the open dialog's modal
    // loop, which dispatches the owner's messages on the same thread.
    previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        owner_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND hwnd, UINT message, WPARAM w, LPARAM l) -> LRESULT {
            if (message == WM_APP) {
                ui::SetUp(*form, *host);
                called = true;
                return 0;
            }
            // Every other message goes to the STATIC class procedure saved in previous.
            return CallWindowProcW(previous, hwnd, message, w, l);
        })));
    RunSetUp([&](Ui& ui) {
        ui.Type(IDC_EDLINETEXTPOWERON, L"открыт");
        PostMessageW(owner_, WM_APP, 0, 0);
        // Waits up to kWaitMs for the nested SetUp to return.
        for (DWORD start = GetTickCount(); !called && GetTickCount() - start < dialogdriver::kWaitMs;) Sleep(10);
        EXPECT_TRUE(called);
        // The nested call left the open dialog and its edits alone.
        EXPECT_EQ(L"открыт", ui.Text(IDC_EDLINETEXTPOWERON));
        ui.Click(IDOK);
    });
    // The first window procedure is put back before TearDown destroys the window.
    SetWindowLongPtrW(owner_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    EXPECT_EQ(std::vector<std::string>{"SetUp: окно настройки уже открыто, повторный вызов пропущен"}, host_.warnings);
    EXPECT_EQ(1, host_.Count("SetProgrammes"));
    EXPECT_EQ("открыт", host_.saved.PowerOn.Line1);
}

TEST(TimeOfDay, DropsWholeDaysAndKeepsTheTime) {
    struct Row {
        double value;
        uint32_t ms;
    };
    const Row rows[] = {{1.0 / 1440, 60000},        {20.0 / 86400, 20000},  {1.0, 0},
                        {2.5, 43200000},            {-1.25, 21600000},      {0.999999999999, 0},
                        {std::nan(""), 0},          {1e300, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(row.ms, ui::TimeOfDayMs(row.value));
    }
}

}  // namespace
