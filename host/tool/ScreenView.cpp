/*
 * Shows what a customer display shows, as two lines of 20 cells, and carries the host tool's
 * console input and output. A ScreenSource delivers the lines: ComponentSource reads them back
 * from a DrvDspl.dll double, LineSource decodes bytes from a port or file in a reader thread, and
 * ScreenFor picks a source by a word or a path. ScreenView::Refresh optionally ticks its source,
 * takes the two lines and redraws a box with VT escape sequences only when they change. Out and
 * ReadInputLine give a Windows console UTF-16 and everything else UTF-8.
 */
#include "ScreenView.h"

#include <mutex>

#include "DisplayDecoder.h"
#include "DrvDsplControl.h"
#include "Format.h"
#include "ScreenWindowSource.h"
#include "SystemInfo.h"
#include "TillSettings.h"
#include "Text.h"
#include "Win32.h"
#include "WorkerThread.h"

namespace cdhost {

namespace {

constexpr size_t kCells = 20;

// Pads with blanks or cuts to exactly 20 cells.
std::wstring Fit(std::wstring text) {
    text.resize(kCells, L' ');
    return text;
}

// A running string as a window of 20 cells moving over the text followed by 20 blanks.
std::wstring RunningWindow(const std::wstring& text, size_t offset) {
    // For "AB" the loop is 22 characters: offset 0 shows "AB" then 18 blanks, offset 21 shows a
    // blank, then "AB" and blanks, and larger offsets wrap.
    std::wstring loop = text + std::wstring(kCells, L' ');
    std::wstring out;
    for (size_t i = 0; i < kCells; ++i) out += loop[(offset + i) % loop.size()];
    return out;
}

class ComponentSource : public ScreenSource {
public:
    // present_ tells a missing DrvDspl.dll from one that exists but could not be loaded as the
    // double, for State's message.
    explicit ComponentSource(const std::string& path) : control_(path), present_(FileExists(path)) {}

    ScreenState State() override {
        ScreenState s;
        if (!control_.Loaded()) {
            s.unavailable = present_ ? "DrvDspl.dll beside CdHost.exe is not the project's double (the vendor's "
                                       "component cannot be read back): look at the display"
                                     : "no DrvDspl.dll beside CdHost.exe to read the screen from";
            return s;
        }
        // Screen indexes 0 and 1 give the fixed lines, 2 and 3 their running strings, 4 the host's
        // running string.
        for (int i = 0; i < 2; ++i) {
            s.lines[i] = Fit(rtl::HostToWide(control_.Screen(i)));
            s.running[i] = rtl::HostToWide(control_.Screen(2 + i));
        }
        std::wstring scroll = rtl::HostToWide(control_.Screen(4));
        if (!scroll.empty()) s.running[1] = scroll;  // the host's running string takes the lower line
        return s;
    }

    void Lines(std::wstring& upper, std::wstring& lower) override {
        if (!control_.Loaded()) {
            upper = Fit(L"(no DrvDspl.dll)");
            lower = Fit(L"");
            return;
        }
        std::wstring lines[2] = {rtl::HostToWide(control_.Screen(0)), rtl::HostToWide(control_.Screen(1))};
        std::wstring running[2] = {rtl::HostToWide(control_.Screen(2)), rtl::HostToWide(control_.Screen(3))};
        std::wstring scroll = rtl::HostToWide(control_.Screen(4));
        if (!scroll.empty()) running[1] = scroll;  // the host's running string takes the lower line
        for (int i = 0; i < 2; ++i) {
            // A changed running string starts again at offset 0; an unchanged one keeps scrolling
            // from where Tick left it.
            if (running[i] != last_[i]) {
                offset_[i] = 0;
                last_[i] = running[i];
            }
            lines[i] = running[i].empty() ? Fit(lines[i]) : RunningWindow(running[i], offset_[i]);
        }
        upper = lines[0];
        lower = lines[1];
    }

    // Both offsets advance on each tick, even for lines without a running string; the next change
    // of that string resets them.
    void Tick() override {
        ++offset_[0];
        ++offset_[1];
    }

private:
    DrvDsplControl control_;
    bool present_;
    std::wstring last_[2];
    size_t offset_[2] = {0, 0};
};

class LineSource : public ScreenSource {
public:
    // Opened without sharing, so no other program can open the port while the view runs; a failed
    // open leaves error_ set and starts no reader.
    LineSource(const std::string& path, emulator::Protocol protocol, uint8_t table) : decoder_(protocol, table) {
        file_.reset(CreateFileA(DevicePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr));
        if (!file_) {
            error_ = "cannot open " + path + ": " + rtl::SysErrorMessage(GetLastError());
            return;
        }
        // The display's line: 9600 baud, 8 data bits, no parity, one stop bit. Both calls
        // fail harmlessly on a plain file.
        DCB dcb = {};
        dcb.DCBlength = sizeof dcb;
        if (GetCommState(file_.get(), &dcb)) {
            dcb.BaudRate = CBR_9600;
            dcb.ByteSize = 8;
            dcb.Parity = NOPARITY;
            dcb.StopBits = ONESTOPBIT;
            SetCommState(file_.get(), &dcb);
        }
        COMMTIMEOUTS t = {};
        // Up to 20 ms between bytes and 100 ms in all bound each ReadFile, so the reader returns
        // to check its stop event; the destructor's INFINITE wait depends on that.
        t.ReadIntervalTimeout = 20;
        t.ReadTotalTimeoutConstant = 100;
        SetCommTimeouts(file_.get(), &t);
        reader_.Start([this](HANDLE stop) { Read(stop); });
    }
    // Each read ends within its time-out, and then the reader sees the stop.
    ~LineSource() override { reader_.Stop(INFINITE); }

    ScreenState State() override {
        ScreenState s;
        if (!error_.empty()) {
            s.unavailable = error_;
            return s;
        }
        // decoder_ is fed by the reader thread, so every use of it here and in Lines and Tick
        // takes mutex_; error_ is written only before the reader starts and needs no lock.
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < 2; ++i) s.lines[i] = decoder_.LineText(i);
        s.russianTable = decoder_.RussianTable() ? 1 : 0;
        // The running string takes its line's place: the fixed text there is blanked and the
        // decoder's running text, mapped to glyphs byte by byte, goes into running for that line.
        if (decoder_.Running()) {
            std::wstring text;
            for (char c : decoder_.RunningText()) text += emulator::DisplayDecoder::Glyph(static_cast<uint8_t>(c));
            const int line = static_cast<int>(decoder_.RunningLine());
            s.running[line] = text;
            s.lines[line] = Fit(L"");
        }
        return s;
    }

    void Lines(std::wstring& upper, std::wstring& lower) override {
        if (!error_.empty()) {
            upper = Fit(rtl::HostToWide(error_.substr(0, kCells)));
            lower = Fit(L"");
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        upper = decoder_.LineText(0);
        lower = decoder_.LineText(1);
    }

    void Tick() override {
        std::lock_guard<std::mutex> lock(mutex_);
        decoder_.Tick();
    }

private:
    void Read(HANDLE stop) {
        uint8_t buffer[256];
        // The stop event is polled between reads and doubles as an interruptible pause: 50 ms
        // after a failed read, 20 ms after one that returned no bytes.
        while (WaitForSingleObject(stop, 0) == WAIT_TIMEOUT) {
            DWORD got = 0;
            if (!ReadFile(file_.get(), buffer, sizeof buffer, &got, nullptr)) {
                WaitForSingleObject(stop, 50);
                continue;
            }
            if (got == 0) {
                WaitForSingleObject(stop, 20);
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            decoder_.Feed(buffer, got);
        }
    }

    rtl::UniqueFile file_;
    std::string error_;
    std::mutex mutex_;
    emulator::DisplayDecoder decoder_;
    rtl::WorkerThread reader_;  // the reader; the rest is the viewer's thread's
};

std::string Repeat(const char* piece, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

}  // namespace

std::unique_ptr<ScreenSource> ComponentScreen(const std::string& path) {
    return std::make_unique<ComponentSource>(path);
}
std::unique_ptr<ScreenSource> LineScreen(const std::string& path) {
    // The display speaks the command set the library is set to send.
    const LineCommands commands = LineCommandsOf(CnfIniReader());
    // ESC/POS in the settings selects that decoder; any other command set is decoded as CD5220,
    // with the configured character table.
    return std::make_unique<LineSource>(
        path, commands.escPos ? emulator::Protocol::EscPos : emulator::Protocol::Cd5220, commands.table);
}

std::unique_ptr<ScreenSource> ScreenFor(const std::string& display) {
    // "component" reads the DrvDspl.dll beside CdHost.exe, not the one registered or beside the
    // library.
    if (display == "component") return ComponentScreen(rtl::ExeDirectory() + "DrvDspl.dll");
    if (display == "screen") {
        int32_t brightness = 4;
        if (const auto text = CnfIniReader()("CustDisplayBrightness")) rtl::TryStrToInt(*text, brightness);
        return WindowScreen(brightness);
    }
    // Any other word is taken as the path of a port or file to read the display's bytes from.
    return LineScreen(display);
}

void ScreenView::Refresh(bool tick) {
    // Ticking before reading makes the drawn frame show the running strings already moved.
    if (tick) source_->Tick();
    std::wstring upper, lower;
    source_->Lines(upper, lower);
    // Nothing is written while the box is drawn, still attached and both lines match what it
    // shows.
    if (drawn_ && attached_ && upper == shownUpper_ && lower == shownLower_) return;
    std::string frame;
    // ESC[4F moves the cursor up four lines to the start of the box drawn last, so the new frame
    // overwrites it; the box must stay exactly four lines for that.
    if (attached_) frame += "\x1b[4F";  // back to the top of the box drawn last
    frame += "   " + std::string(u8"┌") + Repeat(u8"─", kCells) + u8"┐\x1b[K\n";
    frame += "   " + std::string(u8"│") + Utf8(upper) + u8"│\x1b[K\n";
    frame += "   " + std::string(u8"│") + Utf8(lower) + u8"│\x1b[K\n";
    frame += "   " + std::string(u8"└") + Repeat(u8"─", kCells) + u8"┘\x1b[K\n";
    Out(frame);
    shownUpper_ = upper;
    shownLower_ = lower;
    attached_ = true;
    drawn_ = true;
}

namespace {

// A Windows console shows bytes in its own code page (866 on a Russian Windows), so
// text for it goes as UTF-16. Under Wine the console is the Unix terminal, which takes
// the UTF-8 and the escape sequences as they are; pipes and files get UTF-8.
bool IsWindowsConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) && !rtl::RunningOnWine();
}

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
    return wide;
}

}  // namespace

void Out(const std::string& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    // Decided once, on the first call, for the output handle of that moment; a console that
    // refuses VT processing still counts as a console.
    static const bool console = [out] {
        if (!IsWindowsConsole(out)) return false;
        // Windows 10 and later draw the display box with these; older consoles refuse the mode.
        DWORD mode = 0;
        if (GetConsoleMode(out, &mode)) SetConsoleMode(out, mode | 0x0004 /* ENABLE_VIRTUAL_TERMINAL_PROCESSING */);
        return true;
    }();
    if (console) {
        const std::wstring wide = Wide(text);
        WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

bool ReadInputLine(std::string& line) {
    line.clear();
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (IsWindowsConsole(in)) {
        std::wstring typed;
        wchar_t c;
        DWORD got = 0;
        // Reads one UTF-16 unit at a time up to the newline, dropping carriage returns.
        while (ReadConsoleW(in, &c, 1, &got, nullptr) && got == 1) {
            if (c == L'\n') break;
            if (c != L'\r') typed += c;
        }
        line = Utf8(typed);
        // True when the line ended in a newline or text was read; false only at end of input with
        // nothing typed.
        return got == 1 || !line.empty();
    }
    char c;
    DWORD got = 0;
    while (ReadFile(in, &c, 1, &got, nullptr) && got == 1) {
        if (c == '\n') return true;
        line += c;
    }
    return !line.empty();
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::string HostToUtf8(const std::string& cp1251) { return Utf8(rtl::HostToWide(cp1251)); }

std::string Utf8ToHost(const std::string& utf8) {
    // A script saved as "ANSI" on a Russian Windows is code page 1251 already: bytes
    // that are no UTF-8 are taken as they are.
    if (!utf8.empty() &&
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0) == 0)
        return utf8;
    return rtl::WideToHost(Wide(utf8));
}

}  // namespace cdhost
