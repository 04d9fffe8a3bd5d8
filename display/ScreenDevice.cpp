#include "ScreenDevice.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "ComPort.h"
#include "Exceptions.h"
#include "Format.h"
#include "Text.h"
#include "Win32.h"

namespace display {

const wchar_t kScreenWindowClass[] = L"CustomerDisplayScreen";

namespace {

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

constexpr UINT kDestroyMessage = WM_APP + 1;  // from a thread that is not the window's

HINSTANCE ModuleInstance() { return rtl::ThisModule(); }

[[noreturn]] void RaiseLastError(const char* what) {
    throw rtl::EOSError(std::string(what) + ": " + rtl::SysErrorMessage(GetLastError()));
}

BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM param) {
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info)) reinterpret_cast<std::vector<RECT>*>(param)->push_back(info.rcMonitor);
    return TRUE;
}

// The work area (without the taskbar) of the monitor that holds `area`.
RECT WorkAreaOf(const RECT& area) {
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(MonitorFromRect(&area, MONITOR_DEFAULTTONEAREST), &info)) return info.rcWork;
    return area;
}

// Windows made while the thread is per-monitor aware get the monitor's own pixels and
// WM_DPICHANGED, so that the text stays sharp on a monitor of another scale than the
// till's. Only systems since Windows 10 have it; elsewhere the window is as aware as
// the host's process.
class TPerMonitorAwareScope {
public:
    TPerMonitorAwareScope() {
        using SetContext = HANDLE(WINAPI*)(HANDLE);
        HMODULE user = GetModuleHandleA("user32.dll");
        set_ = user ? reinterpret_cast<SetContext>(
                          reinterpret_cast<void*>(GetProcAddress(user, "SetThreadDpiAwarenessContext")))
                    : nullptr;
        if (!set_) return;
        // Per monitor, version 2, where there is one; else version 1.
        previous_ = set_(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)));
        if (!previous_) previous_ = set_(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-3)));
    }
    ~TPerMonitorAwareScope() {
        if (set_ && previous_) set_(previous_);
    }
    TPerMonitorAwareScope(const TPerMonitorAwareScope&) = delete;
    TPerMonitorAwareScope& operator=(const TPerMonitorAwareScope&) = delete;

private:
    HANDLE(WINAPI* set_)(HANDLE) = nullptr;
    HANDLE previous_ = nullptr;
};

class TScreenDevice final : public TDisplayDevice {
public:
    explicit TScreenDevice(ScreenOptions options) : options_(std::move(options)) {
        RegisterWindowClass();
        const RECT area = Placement();
        {
            TPerMonitorAwareScope aware;
            window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, kScreenWindowClass, L"",
                                      WS_POPUP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                                      nullptr, nullptr, ModuleInstance(), this);
        }
        if (!window_) {
            const DWORD error = GetLastError();
            UnregisterClassW(kScreenWindowClass, ModuleInstance());
            SetLastError(error);
            RaiseLastError("CreateWindowEx");
        }
        Resize();
        ShowWindow(window_, SW_SHOWNOACTIVATE);
        SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }

    ~TScreenDevice() override {
        Tick(false);
        if (!window_) return;
        SetWindowLongW(window_, GWL_USERDATA, 0);
        if (GetWindowThreadProcessId(window_, nullptr) == GetCurrentThreadId())
            DestroyWindow(window_);
        else
            PostMessageW(window_, kDestroyMessage, 0, 0);  // the window's proc knows no device any more
        UnregisterClassW(kScreenWindowClass, ModuleInstance());  // refused while a window is left
    }

    CommandSet Set() const override { return CommandSet::Screen; }
    void StartUp() override { Clear(); }
    void ShutDown() override {
        // The last text (the farewell) is on the screen, still, when the window goes.
        lines_.Settle();
        Tick(false);
        Redraw();
        UpdateWindow(window_);
    }
    void Clear() override {
        lines_.Clear();
        Redraw();
    }
    void ShowLine(int line, const std::string& text) override {
        lines_.ShowLine(line, text);
        Redraw();
    }
    void ShowAt(uint8_t column, uint8_t line, const std::string& text) override {
        lines_.ShowAt(column, line, text);
        Redraw();
    }
    void ShowMovingFrame(int line, const std::string& text, const std::string& next, uint32_t stepMs) override {
        lines_.ShowMoving(line, text, next, stepMs, GetTickCount());
        Redraw();
        if (lines_.Moving(GetTickCount())) Tick(true);
    }
    void SetCursorVisible(bool) override {}
    // The library moves a running string along the lower line itself, as for a display
    // without one of its own; here it glides.
    bool HasRunningString() const override { return false; }
    void RunString(const std::string&) override {}
    bool HasBrightness() const override { return true; }
    void SetBrightness(int32_t level) override {
        brightness_ = level;
        Redraw();
    }
    void Animate(uint32_t now) override {
        // Only the gliding lines are drawn again: the rest of the window stays as it is.
        for (int line = 1; line <= screen::kLines; ++line)
            if (lines_.Cells(line).size() > static_cast<size_t>(screen::kColumns)) RedrawLine(line);
        if (!lines_.Advance(now)) Tick(false);
    }

    bool HasPort() const override { return false; }
    serial::TComPort& Port() override { throw serial::EPortNotOpen("The customer's screen has no port"); }
    size_t PendingBytes() override { return 0; }

private:
    static void RegisterWindowClass() {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &WindowProc;
        wc.hInstance = ModuleInstance();
        wc.hCursor = nullptr;  // the buyer's side has no mouse worth showing
        wc.hbrBackground = nullptr;  // painted whole, ground included
        wc.lpszClassName = kScreenWindowClass;
        if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) RaiseLastError("RegisterClassEx");
    }

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            SetWindowLongW(hwnd, GWL_USERDATA, static_cast<LONG>(reinterpret_cast<LONG_PTR>(create->lpCreateParams)));
            // Messages of the creation (a first WM_SIZE) already find the window.
            static_cast<TScreenDevice*>(create->lpCreateParams)->window_ = hwnd;
        }
        auto* self = reinterpret_cast<TScreenDevice*>(static_cast<LONG_PTR>(GetWindowLongW(hwnd, GWL_USERDATA)));
        // No exception may leave a window procedure.
        try {
            if (self) return self->Handle(hwnd, message, wParam, lParam);
        } catch (...) {
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
        switch (message) {
        case kDestroyMessage: DestroyWindow(hwnd); return 0;
        case WM_CLOSE: return 0;
        default: return DefWindowProcW(hwnd, message, wParam, lParam);
        }
    }

    LRESULT Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
        case WM_MOUSEACTIVATE: return MA_NOACTIVATE;  // a touch of the buyer's leaves the till's focus
        case WM_CLOSE: return 0;                      // only the library closes it
        case WM_ERASEBKGND: return 1;                 // the paint covers everything: no flicker
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            // Validated whatever happens: a window left invalid is sent WM_PAINT for ever.
            auto end = rtl::MakeScopeExit([&] { EndPaint(hwnd, &ps); });
            if (dc) PaintBuffered(dc, ps.rcPaint);
            return 0;
        }
        case WM_PRINTCLIENT: {
            RECT all = {};
            GetClientRect(hwnd, &all);
            PaintBuffered(reinterpret_cast<HDC>(wParam), all);
            return 0;
        }
        case WM_SIZE: Resize(); return 0;
        case WM_DISPLAYCHANGE: Reposition(); return 0;
        case WM_DPICHANGED: {
            // The system's proposal for the new scale; the letters are sized to the window.
            const RECT* proposed = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(hwnd, nullptr, proposed->left, proposed->top, proposed->right - proposed->left,
                         proposed->bottom - proposed->top, SWP_NOZORDER | SWP_NOACTIVATE);
            Resize();
            return 0;
        }
        case kDestroyMessage: DestroyWindow(hwnd); return 0;
        default: return DefWindowProcW(hwnd, message, wParam, lParam);
        }
    }

    // Where the window goes now: a monitor of its own filled, or a corner of the only one.
    RECT Placement() {
        const std::vector<RECT> monitors = MonitorAreas();
        const screen::MonitorChoice choice = screen::ChooseMonitor(static_cast<int>(monitors.size()), options_.monitor);
        if (choice.missing && options_.warn && warnedFor_ != monitors.size()) {
            warnedFor_ = monitors.size();
            options_.warn(rtl::Format(
                "Мониторов: %d; монитора номер %d для экрана покупателя нет, экран покупателя показан на мониторе %d",
                {static_cast<long>(monitors.size()), static_cast<long>(options_.monitor),
                 static_cast<long>(choice.index + 1)}));
        }
        if (monitors.empty()) return RECT{0, 0, options_.windowWidth, options_.windowHeight};
        const RECT& area = monitors[static_cast<size_t>(choice.index)];
        if (monitors.size() > 1) return area;
        // Shared with the till: a window of the stated size in the corner of the work area.
        const RECT work = WorkAreaOf(area);
        const int width = std::min<int>(options_.windowWidth, work.right - work.left);
        const int height = std::min<int>(options_.windowHeight, work.bottom - work.top);
        return RECT{work.right - width, work.bottom - height, work.right, work.bottom};
    }

    void Reposition() {
        const RECT area = Placement();
        SetWindowPos(window_, HWND_TOPMOST, area.left, area.top, area.right - area.left, area.bottom - area.top,
                     SWP_NOACTIVATE);
        Resize();
    }

    void Resize() {
        RECT client = {};
        GetClientRect(window_, &client);
        const int width = client.right - client.left, height = client.bottom - client.top;
        if (!painter_ || painter_->Width() != width || painter_->Height() != height)
            painter_ = std::make_unique<TScreenPainter>(width, height);
        Redraw();
    }

    void Redraw() {
        if (window_) InvalidateRect(window_, nullptr, FALSE);
    }
    void RedrawLine(int line) {
        if (!window_ || !painter_) return;
        const screen::Layout& grid = painter_->Grid();
        const RECT strip = {grid.left, grid.top[line - 1], grid.left + grid.cellWidth * screen::kColumns,
                            grid.top[line - 1] + grid.lineHeight};
        InvalidateRect(window_, &strip, FALSE);
    }

    // Into a bitmap first, then the part asked for onto the screen in one copy.
    void PaintBuffered(HDC target, const RECT& part) {
        if (!painter_) return;
        TScreenBitmap buffer(std::max(painter_->Width(), 1), std::max(painter_->Height(), 1));
        if (!buffer.Valid()) {
            painter_->Paint(target, lines_, brightness_, GetTickCount());
            return;
        }
        painter_->Paint(buffer.Dc(), lines_, brightness_, GetTickCount());
        BitBlt(target, part.left, part.top, part.right - part.left, part.bottom - part.top, buffer.Dc(), part.left,
               part.top, SRCCOPY);
    }

    void Tick(bool on) {
        if (on == ticking_ || !options_.ticks) return;
        ticking_ = on;
        options_.ticks(on);
    }

    ScreenOptions options_;
    HWND window_ = nullptr;
    std::unique_ptr<TScreenPainter> painter_;
    screen::TScreenLines lines_;
    int32_t brightness_ = 4;
    bool ticking_ = false;
    size_t warnedFor_ = 0;  // the monitor count of the last warning
};

}  // namespace

TScreenPainter::TScreenPainter(int width, int height)
    : width_(width), height_(height), layout_(screen::ComputeLayout(width, height)) {
    LOGFONTW font = {};
    font.lfHeight = -layout_.emHeight;
    font.lfWeight = FW_BOLD;
    font.lfCharSet = RUSSIAN_CHARSET;
    font.lfOutPrecision = OUT_TT_PRECIS;
    font.lfQuality = ANTIALIASED_QUALITY;
    font.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    const wchar_t face[] = L"Courier New";
    std::copy(std::begin(face), std::end(face), font.lfFaceName);
    font_ = CreateFontIndirectW(&font);
    if (!font_) RaiseLastError("CreateFontIndirect");
    // The letters' own width, to centre each in its cell.
    HDC screenDc = GetDC(nullptr);
    if (screenDc) {
        HGDIOBJ old = SelectObject(screenDc, font_);
        SIZE size = {};
        if (GetTextExtentPoint32W(screenDc, L"W", 1, &size)) letterWidth_ = size.cx;
        SelectObject(screenDc, old);
        ReleaseDC(nullptr, screenDc);
    }
}

TScreenPainter::~TScreenPainter() {
    if (font_) DeleteObject(font_);
}

void TScreenPainter::Paint(HDC dc, const screen::TScreenLines& lines, int32_t brightness, uint32_t now) const {
    const RECT all = {0, 0, width_, height_};
    HBRUSH ground = CreateSolidBrush(RGB(screen::kGround.r, screen::kGround.g, screen::kGround.b));
    if (ground) {
        FillRect(dc, &all, ground);
        DeleteObject(ground);
    }
    const screen::Rgb colour = screen::TextColour(brightness);
    SetTextColor(dc, RGB(colour.r, colour.g, colour.b));
    SetBkMode(dc, TRANSPARENT);
    SetTextAlign(dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
    HGDIOBJ old = SelectObject(dc, font_);
    const int cell = layout_.cellWidth;
    const int inset = std::max(0, (cell - letterWidth_) / 2);
    for (int line = 1; line <= screen::kLines; ++line) {
        std::wstring text = rtl::HostToWide(lines.Cells(line));
        // Control bytes of the host's have no letter: they show as blanks.
        for (wchar_t& c : text)
            if (c < L' ') c = L' ';
        const std::vector<INT> advances(text.size(), cell);
        const int shift = static_cast<int>(std::lround(lines.Offset(line, now) * cell));
        const int top = layout_.top[line - 1];
        const RECT clip = {layout_.left, top, layout_.left + cell * screen::kColumns, top + layout_.lineHeight};
        ExtTextOutW(dc, layout_.left + inset - shift, top, ETO_CLIPPED, &clip, text.c_str(),
                    static_cast<UINT>(text.size()), advances.data());
    }
    SelectObject(dc, old);
}

std::vector<RECT> MonitorAreas() {
    std::vector<RECT> areas;
    EnumDisplayMonitors(nullptr, nullptr, &AddMonitor, reinterpret_cast<LPARAM>(&areas));
    return areas;
}

std::unique_ptr<TDisplayDevice> OpenScreenDevice(ScreenOptions options) {
    return std::make_unique<TScreenDevice>(std::move(options));
}

TScreenBitmap::TScreenBitmap(int width, int height) : width_(width), height_(height) {
    dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap_ = dc_ ? CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0) : nullptr;
    if (bitmap_) old_ = SelectObject(dc_, bitmap_);
}

TScreenBitmap::~TScreenBitmap() {
    if (bitmap_) {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
    }
    if (dc_) DeleteDC(dc_);
}

}  // namespace display
