// DisplayEmulator: shows in a terminal what the customer display would show for the
// bytes sent to it. Reads a COM port (under Wine, one mapped to a pseudo-terminal), a
// file or standard input, and draws a framed 2 x 20 box in UTF-8 with ANSI codes,
// redrawn as it changes, with the bytes it did not understand below it.
//
//   DisplayEmulator [--commands cd5220|escpos] [--table N] [--scroll upper|lower] [--tick MS]
//                   [--once] (COMn | --file PATH | -)
//
// --commands names the command set the display is switched to (cd5220 by default);
// --table the ESC/POS display's number of its Russian table (17).
// --once decodes everything, prints the final screen once without ANSI codes and
// exits (for scripts and tests); otherwise a port is watched until Ctrl+C and a file
// or standard input until its end.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DisplayDecoder.h"
#include "Win32.h"

namespace {

using emulator::DisplayDecoder;

struct Options {
    emulator::ScreenLine scrollLine = emulator::ScreenLine::Lower;
    emulator::Protocol protocol = emulator::Protocol::Cd5220;
    uint8_t table = 17;
    DWORD tickMs = 300;
    bool once = false;
    std::string port;  // "COMn"
    std::string file;  // path, or "-" for standard input
};

void Out(const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string Repeat(const char* piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

std::string Frame(const DisplayDecoder& d, size_t unknownShown) {
    std::string out;
    out += u8"┌" + Repeat(u8"─", DisplayDecoder::kColumns) + u8"┐\n";
    for (int line = 0; line < DisplayDecoder::kLines; ++line)
        out += u8"│" + emulator::ToUtf8(d.LineText(line)) + u8"│\n";
    out += u8"└" + Repeat(u8"─", DisplayDecoder::kColumns) + u8"┘\n";
    out += "cursor " + std::to_string(d.CursorColumn()) + "," + std::to_string(d.CursorLine()) +
           (d.CursorVisible() ? " shown" : " hidden");
    if (d.Commands() == emulator::Protocol::EscPos)
        out += std::string(d.RussianTable() ? ", Russian table" : ", other table") + ", brightness " +
               std::to_string(d.Brightness());
    else
        out += d.RussianTable() ? ", table R" : ", no table chosen";
    if (d.Running()) out += d.RunningLine() == emulator::ScreenLine::Lower ? ", running on line 2" : ", running on line 1";
    out += "\n";
    const auto& unknown = d.Unknown();
    out += "not understood: " + std::to_string(unknown.size()) + "\n";
    const size_t first = unknown.size() > unknownShown ? unknown.size() - unknownShown : 0;
    for (size_t i = first; i < unknown.size(); ++i) out += "  " + emulator::DescribeUnknown(unknown[i]) + "\n";
    return out;
}

void Redraw(const DisplayDecoder& d) { Out("\x1b[H\x1b[J" + Frame(d, 8)); }

int Usage() {
    Out("usage: DisplayEmulator [--commands cd5220|escpos] [--table N] [--scroll upper|lower] [--tick MS] [--once] "
        "(COMn | --file PATH | -)\n");
    return 2;
}

bool ParseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--scroll" && i + 1 < argc) {
            const std::string v = argv[++i];
            if (v == "upper") o.scrollLine = emulator::ScreenLine::Upper;
            else if (v == "lower") o.scrollLine = emulator::ScreenLine::Lower;
            else return false;
        } else if (a == "--commands" && i + 1 < argc) {
            const std::string v = argv[++i];
            if (v == "cd5220") o.protocol = emulator::Protocol::Cd5220;
            else if (v == "escpos") o.protocol = emulator::Protocol::EscPos;
            else return false;
        } else if (a == "--table" && i + 1 < argc) {
            const unsigned long n = std::strtoul(argv[++i], nullptr, 10);
            if (n > 255) return false;
            o.table = static_cast<uint8_t>(n);
        } else if (a == "--tick" && i + 1 < argc) {
            o.tickMs = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
            if (o.tickMs == 0) o.tickMs = 300;
        } else if (a == "--once") {
            o.once = true;
        } else if (a == "--file" && i + 1 < argc) {
            o.file = argv[++i];
        } else if (a == "-") {
            o.file = "-";
        } else if (a.size() > 3 && _strnicmp(a.c_str(), "COM", 3) == 0) {
            o.port = a;
        } else {
            return false;
        }
    }
    return !o.port.empty() != !o.file.empty();
}

rtl::UniqueFile OpenPort(const std::string& name) {
    const std::string path = "\\\\.\\" + name;
    rtl::UniqueFile port(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!port) return port;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(port.get(), &dcb);
    dcb.BaudRate = 9600;  // the display's line: 9600 8N1
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    SetCommState(port.get(), &dcb);
    // A read returns as soon as bytes are there, or after a short while with none, so
    // that a running string keeps moving while the line is quiet.
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = 50;
    SetCommTimeouts(port.get(), &t);
    return port;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArgs(argc, argv, o)) return Usage();
    SetConsoleOutputCP(CP_UTF8);  // a console shows the UTF-8 frame; pipes take it as it is

    HANDLE input = INVALID_HANDLE_VALUE;
    rtl::UniqueFile owned;
    if (!o.port.empty()) {
        owned = OpenPort(o.port);
        if (!owned) {
            Out("cannot open " + o.port + "\n");
            return 1;
        }
        input = owned.get();
    } else if (o.file == "-") {
        input = GetStdHandle(STD_INPUT_HANDLE);
    } else {
        owned.reset(CreateFileA(o.file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!owned) {
            Out("cannot open " + o.file + "\n");
            return 1;
        }
        input = owned.get();
    }

    DisplayDecoder decoder = o.protocol == emulator::Protocol::EscPos ? DisplayDecoder(o.protocol, o.table)
                                                                      : DisplayDecoder(o.scrollLine);
    const bool live = !o.once;
    if (live) Out("\x1b[2J");
    DWORD lastTick = GetTickCount();
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        const BOOL ok = ReadFile(input, buffer, sizeof buffer, &got, nullptr);
        if (got) decoder.Feed(reinterpret_cast<const uint8_t*>(buffer), got);
        const bool ended = o.port.empty() && (!ok || got == 0);
        if (!ok && !o.port.empty()) Sleep(100);  // a port that fails: do not spin
        if (live && GetTickCount() - lastTick >= o.tickMs) {  // unsigned: right across the wrap
            decoder.Tick();
            lastTick = GetTickCount();
        }
        if (live && decoder.TakeChanged()) Redraw(decoder);
        if (ended) break;
    }
    if (o.once) Out(Frame(decoder, static_cast<size_t>(-1)));
    return decoder.Unknown().empty() ? 0 : 3;
}
