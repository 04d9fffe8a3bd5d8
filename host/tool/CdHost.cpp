// CdHost: a host program for integrators and technicians. It loads CustomerDisplay.dll
// the way the point-of-sale host does (register-convention calls, the host's strings,
// its x87 control word, a pumped message loop) and runs commands from a script file or
// typed at its prompt. While it waits it draws what the buyer sees and prints the
// library's log records as they are written.
//
//   CdHost [--dll PATH] [--display component|none|PATH] [--speed F] [--no-log] [SCRIPT|-]
//
// --display component  the component double's screen (DrvDspl.dll next to CdHost.exe)
// --display PATH       the far end of the display's serial line (COMn, or a file path
//                      such as Z:\tmp\line\B under Wine), decoded by the display emulator
// --speed F            waits take 1/F of their time (2 = twice as fast)
//
// Commands (one per line; texts are UTF-8 and reach the library in code page 1251):
//   create | close | version | setup | clear
//   showdata PRICE LITRES          price and litres as the host sends them
//   showline POSITION TEXT...      0-19 line 1, 20-39 line 2; <##ENDSALE##> ends a sale
//   scroll TEXT...                 a running string
//   wait MS                        pump messages (timers fire), draw, tail the log
//   set KEY VALUE...               writes cnf.ini, section Port (before create)
//   set-timeout PROGRAMME SECONDS  a programme's time-out (OnSale, TimeOut), scaled by --speed
//   say TEXT...                    prints a line of narration
//   # ...                          a comment
//   quit
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Format.h"
#include "FormatSettings.h"
#include "ScreenView.h"
#include "TestHost.h"
#include "Text.h"
#include "Win32.h"

using namespace cdhost;

namespace {

struct Options {
    std::string dll;
    std::string display = "component";
    double speed = 1.0;
    bool showLog = true;
    std::string script;  // empty or "-": standard input
};

// Prints the log records that were appended since the last look.
class LogTail {
public:
    explicit LogTail(std::string path) : path_(std::move(path)) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExA(path_.c_str(), GetFileExInfoStandard, &data)) offset_ = data.nFileSizeLow;
    }
    // True when something was printed.
    bool Poll() {
        rtl::UniqueFile file(CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file) return false;
        DWORD size = GetFileSize(file.get(), nullptr);
        if (size < offset_) offset_ = 0;  // the log was cut from its front
        if (size == offset_) return false;
        std::string chunk(size - offset_, '\0');
        SetFilePointer(file.get(), static_cast<LONG>(offset_), nullptr, FILE_BEGIN);
        DWORD got = 0;
        ReadFile(file.get(), &chunk[0], static_cast<DWORD>(chunk.size()), &got, nullptr);
        chunk.resize(got);
        offset_ += got;
        pending_ += chunk;
        bool printed = false;
        size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            std::string line = pending_.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            pending_.erase(0, end + 1);
            Out("   log| " + HostToUtf8(line) + "\n");
            printed = true;
        }
        return printed;
    }

private:
    std::string path_;
    DWORD offset_ = 0;
    std::string pending_;
};

class Session {
public:
    Session(const Options& options, testhost::TestHost& host)
        : options_(options), host_(host), log_(rtl::ExeDirectory() + "LogFiles\\CustomerDisplay.log") {
        if (options.display == "component")
            view_ = std::make_unique<ScreenView>(ComponentScreen(rtl::ExeDirectory() + "DrvDspl.dll"));
        else if (options.display != "none")
            view_ = std::make_unique<ScreenView>(LineScreen(options.display));
    }

    // Pumps messages for `ms` (scaled by the speed), redrawing and tailing the log.
    void Wait(double ms) {
        DWORD total = static_cast<DWORD>(ms / options_.speed);
        DWORD start = GetTickCount(), lastTick = start;
        do {
            testhost::TestHost::Pump(20);
            bool tick = GetTickCount() - lastTick >= 250;
            if (tick) lastTick = GetTickCount();
            Show(tick);
        } while (GetTickCount() - start < total);
    }

    void Show(bool tick = false) {
        if (options_.showLog && log_.Poll() && view_) view_->Detach();
        if (view_) view_->Refresh(tick);
    }

    void Say(const std::string& text) {
        Out(text + "\n");
        if (view_) view_->Detach();
    }

    // False for "quit".
    bool Run(const std::string& rawLine) {
        std::string line = rtl::Trim(rawLine);
        if (line.empty() || line[0] == '#') return true;
        std::istringstream in(line);
        std::string command;
        in >> command;
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        const std::string text = Utf8ToHost(rest);

        if (command == "quit" || command == "exit") return false;
        if (command == "say") {
            Say("== " + rest);
        } else if (command == "create") {
            Say("> CreateDLl");
            host_.CreateDLl(nullptr);
        } else if (command == "close") {
            Say("> CloseDLl");
            host_.CloseDLl();
        } else if (command == "version") {
            Say("GetVersion = " + std::to_string(host_.GetVersion()));
        } else if (command == "setup") {
            auto setUp = reinterpret_cast<void(__attribute__((regparm(3))) *)()>(host_.Export("SetUp"));
            Say("> SetUp");
            if (setUp) setUp();
            else Say("this build has no SetUp");
        } else if (command == "clear") {
            Say("> Clear");
            host_.Clear();
        } else if (command == "showdata") {
            double price = 0, litres = 0;
            std::istringstream args(rest);
            if (!(args >> price >> litres)) return Usage("showdata PRICE LITRES");
            Say("> ShowData price " + rest.substr(0, rest.find(' ')) + ", litres " + rest.substr(rest.find(' ') + 1));
            host_.ShowData(litres, price);
        } else if (command == "showline") {
            std::istringstream args(rest);
            long position = 0;
            if (!(args >> position)) return Usage("showline POSITION TEXT");
            std::string t;
            std::getline(args, t);
            if (!t.empty() && t[0] == ' ') t.erase(0, 1);
            Say("> ShowLineAt " + std::to_string(position) + " \"" + t + "\"");
            host_.ShowLineAt(static_cast<uint32_t>(position), Utf8ToHost(t));
        } else if (command == "scroll") {
            Say("> ScrollLine \"" + rest + "\"");
            host_.ScrollLine(text);
        } else if (command == "wait") {
            Wait(std::atof(rest.c_str()));
            return true;
        } else if (command == "set-timeout") {
            // A programme's time-out in seconds, scaled like the waits, in the library's
            // stored form (a fraction of a day in the user's number format).
            std::istringstream args(rest);
            std::string programme;
            double seconds = 0;
            if (!(args >> programme >> seconds)) return Usage("set-timeout PROGRAMME SECONDS");
            WriteCnf("CustomerDisplay_" + programme + "TimeOut",
                     rtl::FloatToStr(seconds / options_.speed / 86400.0,
                                     rtl::FormatSettings::UserLocale().decimalSeparator));
        } else if (command == "set") {
            std::istringstream args(rest);
            std::string key;
            args >> key;
            std::string value;
            std::getline(args, value);
            if (!value.empty() && value[0] == ' ') value.erase(0, 1);
            WriteCnf(key, Utf8ToHost(value));
        } else {
            return Usage("unknown command \"" + command + "\"");
        }
        for (const auto& v : host_.Violations()) Say("!! host interface violated: " + v);
        Show();
        return true;
    }

private:
    // Straight through the profile functions: a setting as a technician would type it.
    static void WriteCnf(const std::string& key, const std::string& value) {
        char windows[MAX_PATH] = {};
        GetWindowsDirectoryA(windows, MAX_PATH);
        std::string ini = std::string(windows) + "\\cnf.ini";
        WritePrivateProfileStringA("Port", key.c_str(), value.c_str(), ini.c_str());
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, ini.c_str());
    }

    bool Usage(const std::string& text) {
        Say("?? " + text);
        return true;
    }

    Options options_;
    testhost::TestHost& host_;
    LogTail log_;
    std::unique_ptr<ScreenView> view_;
};

bool ReadLine(HANDLE in, std::string& line) {
    line.clear();
    char c;
    DWORD got = 0;
    while (ReadFile(in, &c, 1, &got, nullptr) && got == 1) {
        if (c == '\n') return true;
        line += c;
    }
    return !line.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    options.dll = rtl::ExeDirectory() + "CustomerDisplay.dll";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--dll" && i + 1 < argc) options.dll = argv[++i];
        else if (a == "--display" && i + 1 < argc) options.display = argv[++i];
        else if (a == "--speed" && i + 1 < argc) options.speed = std::atof(argv[++i]);
        else if (a == "--no-log") options.showLog = false;
        else if (a == "--help" || a == "-h") {
            Out("CdHost [--dll PATH] [--display component|none|PATH] [--speed F] [--no-log] [SCRIPT|-]\n");
            return 0;
        } else options.script = a;
    }
    if (options.speed <= 0) options.speed = 1;

    testhost::TestHost host(options.dll);
    if (!host.Loaded()) {
        Out("cannot load " + options.dll + ": " + rtl::SysErrorMessage(GetLastError()) + "\n");
        return 2;
    }
    Session session(options, host);
    if (!options.script.empty() && options.script != "-") {
        std::ifstream script(options.script, std::ios::binary);
        if (!script) {
            Out("cannot read " + options.script + "\n");
            return 2;
        }
        std::string line;
        while (std::getline(script, line))
            if (!session.Run(line)) break;
    } else {
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        std::string line;
        for (;;) {
            Out("cd> ");
            if (!ReadLine(in, line) || !session.Run(line)) break;
        }
    }
    session.Wait(300);
    return host.Violations().empty() ? 0 : 1;
}
