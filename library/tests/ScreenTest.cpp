// The direct build with the customer's screen as its display: CustomerDisplay.dll of
// library/direct, loaded and called by the test host as the till does, with
// "CustDisplayCommandSet" = SCREEN. The tests take the screen window's picture from the
// display (the X server of xvfb-run) and compare it pixel for pixel with the lines
// drawn by the same painter into a bitmap of the test's own, so what the buyer sees is
// checked letter by letter: a price, a Russian line, and the successive pictures of a
// running line in between its whole-cell frames. The till's window keeps the focus
// throughout. Each test starts from an empty cnf.ini and an empty log.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DialogDriver.h"
#include "RunningLine.h"
#include "SettingsDialogIds.h"
#include "ScreenDevice.h"
#include "ScreenLayout.h"
#include "TestHost.h"
#include "TestSupport.h"

using namespace testsupport;
using display::screen::TScreenLines;

namespace {

constexpr DWORD kWaitMs = 15000;
const char kGreeting[] = " ДОБРО ПОЖАЛОВАТЬ!";

struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    bool operator==(const Picture& o) const {
        return width == o.width && height == o.height && pixels == o.pixels;
    }
    uint64_t Hash() const {
        uint64_t h = 1469598103934665603ull;
        for (uint32_t p : pixels) h = (h ^ (p & 0xFFFFFF)) * 1099511628211ull;
        return h;
    }
};

// The bitmap's pixels as a picture.
Picture Take(const display::TScreenBitmap& bitmap) {
    GdiFlush();
    Picture p{bitmap.Width(), bitmap.Height(), {}};
    p.pixels.reserve(static_cast<size_t>(bitmap.Width()) * bitmap.Height());
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) p.pixels.push_back(bitmap.At(x, y));
    return p;
}

HWND ScreenWindow() { return FindWindowW(display::kScreenWindowClass, nullptr); }

SIZE ClientSize(HWND window) {
    RECT r = {};
    GetClientRect(window, &r);
    return {r.right - r.left, r.bottom - r.top};
}

// What the display shows of the window's client area now.
Picture Capture(HWND window) {
    const SIZE size = ClientSize(window);
    display::TScreenBitmap bitmap(size.cx, size.cy);
    HDC source = GetDC(window);
    BitBlt(bitmap.Dc(), 0, 0, size.cx, size.cy, source, 0, 0, SRCCOPY);
    ReleaseDC(window, source);
    return Take(bitmap);
}

Picture Render(const display::TScreenPainter& painter, const TScreenLines& lines, int32_t brightness,
               uint32_t now = 0) {
    display::TScreenBitmap bitmap(painter.Width(), painter.Height());
    painter.Paint(bitmap.Dc(), lines, brightness, now);
    return Take(bitmap);
}

TScreenLines Lines(const std::string& upper, const std::string& lower) {
    TScreenLines lines;
    lines.ShowLine(1, upper);
    lines.ShowLine(2, lower);
    return lines;
}

// A window of the till's that has the focus, as the till's own form has.
class TTillWindow {
public:
    TTillWindow() {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "ScreenTestTill";
        RegisterClassA(&wc);
        window_ = CreateWindowExA(0, "ScreenTestTill", "Till", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                                  nullptr, nullptr, wc.hInstance, nullptr);
        SetForegroundWindow(window_);
        SetFocus(window_);
        testhost::TestHost::Pump(100);
    }
    ~TTillWindow() { DestroyWindow(window_); }
    TTillWindow(const TTillWindow&) = delete;
    TTillWindow& operator=(const TTillWindow&) = delete;
    HWND Get() const { return window_; }

private:
    HWND window_ = nullptr;
};

class ScreenSession : public testing::Test {
protected:
    static void SetUpTestSuite() { host_ = new testhost::TestHost(ExeDir() + "CustomerDisplay.dll"); }
    static void TearDownTestSuite() {
        delete host_;
        host_ = nullptr;
        EXPECT_EQ(nullptr, GetModuleHandleA("CustomerDisplay.dll")) << "the library unloads completely";
    }

    void SetUp() override {
        if (display::MonitorAreas().empty()) GTEST_SKIP() << "needs a display (xvfb-run)";
        ASSERT_TRUE(host_->Loaded());
        cnf_ = std::make_unique<CnfIniBackup>();
        DeleteLog();
        till_ = std::make_unique<TTillWindow>();
        WriteCnfRaw("CustDisplayCommandSet", "SCREEN");
        // The loaded library keeps a programme's lower line from an earlier working
        // period when cnf.ini has none: each test starts from the built-in greeting.
        WriteCnfRaw("CustomerDisplay_PowerOnLine2", "");
    }

    void TearDown() override {
        if (created_) host_->CloseDLl();
        created_ = false;
        till_.reset();
        cnf_.reset();
    }

    HWND Create() {
        host_->CreateDLl(reinterpret_cast<void*>(0x12345678));
        created_ = true;
        HWND window = ScreenWindow();
        EXPECT_NE(nullptr, window) << "the screen window is open when CreateDLl returns";
        if (window) painter_ = std::make_unique<display::TScreenPainter>(ClientSize(window).cx, ClientSize(window).cy);
        return window;
    }

    // Waits until the window shows `want`; the last picture taken otherwise.
    ::testing::AssertionResult Shows(HWND window, const Picture& want) {
        Picture got;
        const bool same = testhost::TestHost::PumpUntil([&] { return (got = Capture(window)) == want; }, kWaitMs);
        if (same) return ::testing::AssertionSuccess();
        size_t differ = 0;
        for (size_t i = 0; i < want.pixels.size() && i < got.pixels.size(); ++i) differ += want.pixels[i] != got.pixels[i];
        return ::testing::AssertionFailure() << differ << " of " << want.pixels.size() << " pixels differ";
    }

    // The till keeps the focus: the screen window is never the foreground window nor
    // the active or focused window of its thread.
    void ExpectTillKeepsFocus(HWND screen) {
        EXPECT_NE(screen, GetForegroundWindow());
        EXPECT_EQ(till_->Get(), GetForegroundWindow());
        EXPECT_NE(screen, GetActiveWindow());
        GUITHREADINFO info = {};
        info.cbSize = sizeof info;
        if (GetGUIThreadInfo(GetWindowThreadProcessId(screen, nullptr), &info)) {
            EXPECT_NE(screen, info.hwndActive);
            EXPECT_NE(screen, info.hwndFocus);
        }
    }

    // Watches the line run: every picture must be one of the line's frames, glided
    // some pixels on from a whole cell, and the run must show several positions in
    // between cells, in order.
    void ExpectSmoothRun(HWND window, int line, const std::string& text, int32_t distance, const std::string& other,
                         int32_t brightness) {
        const int cell = painter_->Grid().cellWidth;
        const uint64_t round = text.size() + library::RunningGap(distance);
        std::multimap<uint64_t, int64_t> positions;  // picture hash -> n * cell + shift
        for (uint64_t n = 0; n < round; ++n) {
            const std::string frame = library::RunningFrame(text, distance, -1, n);
            const std::string next = library::RunningFrame(text, distance, -1, n + 1);
            for (int shift = 0; shift < cell; ++shift) {
                TScreenLines lines;
                lines.ShowLine(3 - line, other);
                lines.ShowMoving(line, frame, next, static_cast<uint32_t>(cell), 0);
                positions.emplace(Render(*painter_, lines, brightness, static_cast<uint32_t>(shift)).Hash(),
                                  static_cast<int64_t>(n) * cell + shift);
            }
        }
        std::vector<int64_t> seen;  // unambiguous positions, in the order shown
        size_t pictures = 0, unknown = 0;
        testhost::TestHost::PumpUntil(
            [&] {
                const uint64_t hash = Capture(window).Hash();
                ++pictures;
                if (positions.count(hash) == 0)
                    ++unknown;
                else if (positions.count(hash) == 1 && (seen.empty() || seen.back() != positions.find(hash)->second))
                    seen.push_back(positions.find(hash)->second);
                size_t between = 0;
                for (int64_t p : seen) between += p % cell != 0;
                return seen.size() >= 12 && between >= 6;
            },
            kWaitMs);
        std::string trail;
        for (int64_t p : seen) trail += std::to_string(p) + " ";
        size_t between = 0;
        for (int64_t p : seen) between += p % cell != 0;
        EXPECT_GE(seen.size(), 12u) << trail;
        EXPECT_GE(between, 6u) << "positions in between whole cells: " << trail;
        // A picture torn between two paints may match nothing; most must match.
        EXPECT_LE(unknown * 4, pictures) << unknown << " of " << pictures << " pictures are no frame of the line";
        // Forward along the tape (one wrap of the round at most).
        size_t back = 0;
        for (size_t i = 1; i < seen.size(); ++i) back += seen[i] < seen[i - 1];
        EXPECT_LE(back, 1u) << trail;
    }

    static testhost::TestHost* host_;
    std::unique_ptr<CnfIniBackup> cnf_;
    std::unique_ptr<TTillWindow> till_;
    std::unique_ptr<display::TScreenPainter> painter_;
    bool created_ = false;
};

testhost::TestHost* ScreenSession::host_ = nullptr;

// The window opens with the greeting, on top, off the taskbar, without the focus; the
// buyer cannot close it; it goes with CloseDLl.
TEST_F(ScreenSession, OpensWithTheGreetingWithoutTakingTheFocus) {
    HWND screen = Create();
    ASSERT_NE(nullptr, screen);
    EXPECT_TRUE(IsWindowVisible(screen));
    const LONG style = GetWindowLongW(screen, GWL_STYLE), exStyle = GetWindowLongW(screen, GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME | WS_SYSMENU));
    EXPECT_EQ(static_cast<LONG>(WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW),
              exStyle & (WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW));
    EXPECT_NE(GetCurrentThreadId(), GetWindowThreadProcessId(screen, nullptr)) << "it lives on the display thread";
    EXPECT_TRUE(Shows(screen, Render(*painter_, Lines(kGreeting, ""), 4)));
    ExpectTillKeepsFocus(screen);

    // A click of the buyer's does not activate it, a close request does not close it.
    EXPECT_EQ(MA_NOACTIVATE, SendMessageW(screen, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(till_->Get()),
                                          MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)));
    SendMessageW(screen, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(screen));
    ExpectTillKeepsFocus(screen);

    host_->CloseDLl();
    created_ = false;
    EXPECT_FALSE(IsWindow(screen)) << "CloseDLl takes the window away";
    EXPECT_EQ(nullptr, ScreenWindow());
}

// The price and the sum, the Russian letters drawn from code page 1251, at each
// brightness level; the redraws leave the till its focus.
TEST_F(ScreenSession, ShowDataDrawsPriceAndSumAtTheBrightness) {
    DecimalSeparator comma(",");
    for (int32_t brightness : {4, 1}) {
        SCOPED_TRACE(brightness);
        WriteCnfRaw("CustDisplayBrightness", std::to_string(brightness));
        HWND screen = Create();
        ASSERT_NE(nullptr, screen);
        host_->ShowData(10, 45.5);
        const Picture want = Render(*painter_, Lines("Цена 45,50 Л 10,00", "Сумма   455,00"), brightness);
        EXPECT_TRUE(Shows(screen, want));
        // Not a blank or a look-alike: another price draws other pixels.
        EXPECT_FALSE(want == Render(*painter_, Lines("Цена 45,60 Л 10,00", "Сумма   456,00"), brightness));
        ExpectTillKeepsFocus(screen);
        host_->CloseDLl();
        created_ = false;
    }
}

// A Russian text at a position of the lower line, as ShowLineAt writes it.
TEST_F(ScreenSession, ShowLineAtDrawsRussianLettersInTheirCells) {
    HWND screen = Create();
    ASSERT_NE(nullptr, screen);
    const std::string text = "Бензин АИ-95 ждёт Вас";  // 21 letters: the last one passes the screen's end
    host_->ShowLineAt(22, text);
    TScreenLines want;
    want.ShowAt(3, 2, text);
    EXPECT_EQ("  Бензин АИ-95 ждёт ", want.Cells(2));
    EXPECT_TRUE(Shows(screen, Render(*painter_, want, 4)));
    ExpectTillKeepsFocus(screen);
}

// ScrollLine's text runs along the lower line in pixel steps between its cells.
TEST_F(ScreenSession, ScrollLineGlidesAlongTheLowerLine) {
    HWND screen = Create();
    ASSERT_NE(nullptr, screen);
    const std::string text = "Бензин АИ-95";
    host_->ScrollLine(text);
    ExpectSmoothRun(screen, 2, text, 0, "", 4);
    ExpectTillKeepsFocus(screen);
}

// A programme's running line (the greeting's upper line, stored in cnf.ini) glides too.
TEST_F(ScreenSession, ProgrammeRunningLineGlides) {
    const std::string upper = "Добро пожаловать!", lower = "АЗС №1";
    WriteCnfRaw("CustomerDisplay_PowerOnLine1", upper);
    WriteCnfRaw("CustomerDisplay_PowerOnLine2", lower);
    WriteCnfRaw("CustomerDisplay_PowerOnOnCyrcle1", "1");
    WriteCnfRaw("CustomerDisplay_PowerOnDelay", "150");
    WriteCnfRaw("CustomerDisplay_PowerOnDistance1", "4");
    HWND screen = Create();
    ASSERT_NE(nullptr, screen);
    ExpectSmoothRun(screen, 1, upper, 4, lower, 4);
    ExpectTillKeepsFocus(screen);
}

// On the only monitor the window takes the stated size in the work area's lower right
// corner, and the log says that the named monitor is not there.
TEST_F(ScreenSession, OnTheOnlyMonitorTheWindowHasTheStatedSize) {
    if (display::MonitorAreas().size() != 1) GTEST_SKIP() << "for a display of one monitor";
    WriteCnfRaw("CustDisplayMonitor", "3");
    WriteCnfRaw("CustDisplayWindowWidth", "500");
    WriteCnfRaw("CustDisplayWindowHeight", "120");
    HWND screen = Create();
    ASSERT_NE(nullptr, screen);
    RECT work = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    RECT r = {};
    GetWindowRect(screen, &r);
    EXPECT_EQ(work.right, r.right);
    EXPECT_EQ(work.bottom, r.bottom);
    EXPECT_EQ(500, r.right - r.left);
    EXPECT_EQ(120, r.bottom - r.top);
    EXPECT_TRUE(Shows(screen, Render(*painter_, Lines(kGreeting, ""), 4)));
    const auto log = LogLines();
    ASSERT_EQ(1u, log.size());
    EXPECT_NE(std::string::npos, log[0].find("Мониторов: 1; монитора номер 3 для экрана покупателя нет")) << log[0];
    EXPECT_NE(std::string::npos, log[0].find(" [вним] ")) << log[0];
}

// A change of the display's settings puts the window back on a monitor that exists.
TEST_F(ScreenSession, DisplayChangeBringsTheWindowBack) {
    HWND screen = Create();
    ASSERT_NE(nullptr, screen);
    RECT before = {};
    GetWindowRect(screen, &before);
    // Somewhere off every monitor, as after an unplugged one.
    SetWindowPos(screen, nullptr, 5000, 5000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(screen, WM_DISPLAYCHANGE, 24, MAKELPARAM(1024, 768));
    RECT after = {};
    GetWindowRect(screen, &after);
    EXPECT_EQ(before.left, after.left);
    EXPECT_EQ(before.top, after.top);
    EXPECT_TRUE(Shows(screen, Render(*painter_, Lines(kGreeting, ""), 4)));
    ExpectTillKeepsFocus(screen);
}

// The settings dialog offers the screen among the command sets, and its brightness
// button dims the screen's letters at once.
TEST_F(ScreenSession, DialogBrightnessDimsTheLettersAndTheScreenIsAChoice) {
    HWND screen = Create();
    ASSERT_NE(nullptr, screen);
    ASSERT_TRUE(Shows(screen, Render(*painter_, Lines(kGreeting, ""), 4)));
    auto setUp = reinterpret_cast<void(__attribute__((regparm(3))) *)()>(host_->Export("SetUp"));
    ASSERT_NE(nullptr, setUp);
    const DWORD self = GetCurrentThreadId();
    const Picture dim = Render(*painter_, Lines(kGreeting, ""), 1);
    bool dimmed = false;
    std::wstring chosen;
    std::thread driver([&] {
        HWND dialog = dialogdriver::WaitForDialogWindow(self, L"Настройка");
        if (dialog) {
            dialogdriver::Ui ui(self, dialog);
            ui.Choose(IDC_CBBRIGHTNESS, 0);
            ui.Click(IDC_BUTTON5);
            for (DWORD start = GetTickCount(); !dimmed && GetTickCount() - start < kWaitMs;)
                dimmed = Capture(screen) == dim;
            chosen = ui.Text(IDC_CBCOMMANDSET);
            ui.Click(IDOK);
        } else {
            ADD_FAILURE() << "the dialog did not appear";
        }
        dialogdriver::CloseEverything(self);
    });
    setUp();
    driver.join();
    EXPECT_TRUE(dimmed) << "the letters at brightness 1";
    EXPECT_EQ(L"Экран покупателя (монитор)", chosen);
    char value[32] = {};
    GetPrivateProfileStringA("Port", "CustDisplayCommandSet", "missing", value, sizeof value, CnfPath().c_str());
    EXPECT_STREQ("SCREEN", value);
    ExpectTillKeepsFocus(screen);
}

// A new scale for the window's monitor: the window takes the place the system proposes
// and draws its letters anew for the new size, sharp, not stretched.
TEST_F(ScreenSession, DpiChangeRedrawsForTheNewSize) {
    HWND screen = Create();
    ASSERT_NE(nullptr, screen);
    RECT proposed = {100, 100, 100 + 720, 100 + 180};
    SendMessageW(screen, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&proposed));
    RECT r = {};
    GetWindowRect(screen, &r);
    EXPECT_EQ(proposed.left, r.left);
    EXPECT_EQ(proposed.top, r.top);
    EXPECT_EQ(720, r.right - r.left);
    EXPECT_EQ(180, r.bottom - r.top);
    const display::TScreenPainter resized(720, 180);
    EXPECT_GT(resized.Grid().cellWidth, painter_->Grid().cellWidth);
    EXPECT_TRUE(Shows(screen, Render(resized, Lines(kGreeting, ""), 4)));
    ExpectTillKeepsFocus(screen);
}

}  // namespace
