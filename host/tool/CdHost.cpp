// CdHost: a host program for integrators and technicians. It loads CustomerDisplay.dll
// the way the point-of-sale host does (register-convention calls, the host's strings,
// its x87 control word, a pumped message loop) and runs one command given on its
// command line, the commands of a script file, or commands typed at its prompt. While
// it waits it draws what the buyer sees and prints the library's log records as they
// are written. "CdHost help" lists everything.
//
// Texts typed or read from a script are UTF-8 (a script in code page 1251 is taken as
// it is) and reach the library in code page 1251; everything printed is UTF-8, or
// UTF-16 to a Windows console.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Format.h"
#include "FormatSettings.h"
#include "InputParsing.h"
#include "LogRecords.h"
#include "LogTail.h"
#include "Reports.h"
#include "ScreenView.h"
#include "SelfTest.h"
#include "SessionSettings.h"
#include "SourceState.h"
#include "SystemInfo.h"
#include "TestHost.h"
#include "Text.h"
#include "TillCleanup.h"
#include "TillSettings.h"
#include "Win32.h"

using namespace cdhost;

namespace {

const char kHelp[] =
    u8"CdHost.exe drives CustomerDisplay.dll, loaded from CdHost.exe's own folder, the way the till program does.\n"
    u8"\n"
    u8"  CdHost.exe [OPTIONS] COMMAND [ARGUMENTS]   one command, then exit\n"
    u8"  CdHost.exe [OPTIONS] SCRIPT                the commands of a script file, one per line\n"
    u8"  CdHost.exe [OPTIONS] [-]                   commands typed at the cd> prompt (or read from standard input)\n"
    u8"\n"
    u8"Checking a till (close the till program first: the display's port is not shared):\n"
    u8"  help                    this text\n"
    u8"  version                 the library's version and back-end; where the display component is registered\n"
    u8"  ports                   the COM ports the system lists, and whether another program holds them\n"
    u8"  config                  the settings in cnf.ini as the library reads them; * marks defaults\n"
    u8"  verify                  the library beside CdHost.exe: build, version, commit, SHA-256 and signer\n"
    u8"  selftest                greeting, sale, Russian line, running text, clear and farewell, each pass or\n"
    u8"                          FAIL by the library's log and, with --display, by what the display shows\n"
    u8"\n"
    u8"Removing the library from a till (as an administrator; the till's package runs it at removal):\n"
    u8"  cleanup [--settings]    remove what the library made: its registry key and markers, its log and\n"
    u8"                          the log folder when empty; --settings also its keys of cnf.ini [Port]\n"
    u8"                          (CustDisplay..., CustomerDisplay_...). Other programs' entries stay.\n"
    u8"\n"
    u8"Session commands (in a script or at the prompt; set and set-timeout also on the command line):\n"
    u8"  create | close | setup | clear              CreateDLl, CloseDLl, SetUp, Clear\n"
    u8"  showdata PRICE LITRES                       ShowData, e.g. showdata 52,30 20 (either decimal separator)\n"
    u8"  showline POSITION TEXT                      ShowLineAt: 0-19 line 1, 20-39 line 2; <##ENDSALE##> ends a sale\n"
    u8"  scroll TEXT                                 ScrollLine: a running string\n"
    u8"  wait MS                                     pump messages (the timers fire), draw, print new log records\n"
    u8"  set [--force] KEY VALUE                     write a setting to cnf.ini, section [Port] (before create);\n"
    u8"                                              a value the library cannot use only with --force\n"
    u8"  set-timeout PROGRAMME SECONDS               the delay of OnSale (after a sale) or TimeOut (idle)\n"
    u8"  say TEXT | # comment | quit\n"
    u8"\n"
    u8"Options:\n"
    u8"  --dll PATH              another library file than CustomerDisplay.dll beside CdHost.exe\n"
    u8"  --display WHAT          component: the component double's screen (DrvDspl.dll beside CdHost.exe);\n"
    u8"                          COMn or a file: the display's command stream read from the far end of its line;\n"
    u8"                          screen: the customer's screen window (CustDisplayCommandSet SCREEN; selftest\n"
    u8"                          reads it back by itself and adds a test pattern);\n"
    u8"                          none. Sessions draw the component's screen unless told otherwise.\n"
    u8"  --speed F               waits and set-timeout take 1/F of their time\n"
    u8"  --no-log                do not print the library's log records\n"
    u8"  --confirm               selftest: each screen stays until you answer whether the display shows it\n"
    u8"  --keep-settings         a session's settings stay in cnf.ini (by default the library's keys are put\n"
    u8"                          back as they were when the session ends)\n"
    u8"  --version               the same as the command version (CdHost's own commit first)\n"
    u8"\n"
    u8"Examples:\n"
    u8"  CdHost.exe selftest                       by the log; watch the display meanwhile\n"
    u8"  CdHost.exe selftest --display COM2        the direct build, its line read back on COM2\n"
    u8"  CdHost.exe selftest --confirm             you confirm each screen on the display\n"
    u8"  CdHost.exe set-timeout OnSale 20          the after-sale text 20 seconds after a sale\n"
    u8"  CdHost.exe --display none session.cds     a session script\n"
    u8"\n"
    u8"Exit status: 0 done (selftest: every step passed); 1 selftest failed or the library broke the host's\n"
    u8"calling rules; 2 an input mistake, or no library to load.\n";

// Filled by ParseCommandLine after main has set dll to CustomerDisplay.dll beside the program. A
// non-empty command sends the run to RunCommand; otherwise script decides between a script file
// and the prompt.
struct Options {
    std::string dll;
    // Passed to LibraryMissingReport, so that the explanation can tell a file named with --dll
    // from the default file beside CdHost.exe.
    bool dllNamed = false;
    // Sessions use this default directly. For selftest, RunCommand passes it on only when
    // displayGiven is set, and passes an empty text otherwise, so selftest picks its own display.
    std::string display = "component";
    bool displayGiven = false;
    // Every wait and every set-timeout delay is divided by this value. The parser accepts only
    // numbers above 0, so the division cannot be by zero or turn negative.
    double speed = 1.0;
    bool showLog = true;
    bool confirm = false;
    bool keepSettings = false;  // a session's settings stay in cnf.ini
    std::string command;            // a command given on the command line
    std::vector<std::string> args;  // its arguments
    std::string script;             // empty or "-": standard input
};

// Commands that run without a session from the command line, and whether they need the library.
struct LineCommand {
    const char* name;
    bool needsLibrary;
};
// The only words the command line takes as a command. Any other word that is not an option or a
// session-only name becomes the script's file name.
const LineCommand kLineCommands[] = {{"help", false},    {"version", true}, {"ports", false},
                                     {"config", false},  {"selftest", true}, {"set", false},
                                     {"set-timeout", false}, {"cleanup", false}, {"verify", false}};
// Names refused on the command line with an explanation, so that a mistyped session command is not
// opened as a script file.
const char* const kSessionOnly[] = {"create", "close", "setup", "clear", "showdata", "showline",
                                    "scroll", "wait",  "say",   "quit"};

// Exact, case-sensitive match against kLineCommands; null when the name is not a command-line
// command.
const LineCommand* FindLineCommand(const std::string& name) {
    for (const LineCommand& c : kLineCommands)
        if (name == c.name) return &c;
    return nullptr;
}

bool IsSessionOnly(const std::string& name) {
    for (const char* c : kSessionOnly)
        if (name == c) return true;
    return false;
}

void Print(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) Out(line + "\n");
}

// Writes a key of section Port straight through the profile functions, as typed.
void WriteCnf(const std::string& key, const std::string& value) {
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, MAX_PATH);
    std::string ini = std::string(windows) + "\\cnf.ini";
    WritePrivateProfileStringA("Port", key.c_str(), value.c_str(), ini.c_str());
    // With section, key and value all null, WritePrivateProfileStringA flushes the cached file, so
    // the library reads the new value at once.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, ini.c_str());
}

// The settings commands, shared by the command line and the session. Each returns an
// explanation of the input mistake, or an empty text when the command was done.
// `done` receives what was written.
std::string SetCommand(const std::string& rest, std::string& done) {
    // "set --force CustDisplayPortNum 99" gives key "--force" and tail "CustDisplayPortNum 99";
    // force is then true, and the key and value are taken again from the tail. Without --force the
    // value is the whole tail after the key.
    std::string tail;
    std::string key = FirstWord(rest, tail);
    const bool force = key == "--force";
    std::string value;
    if (force) key = FirstWord(tail, value);
    else value = tail;
    // This also catches "set --force" with nothing after it.
    if (key.empty()) return "set: set KEY VALUE, e.g. set CustDisplayPortNum 3 (type config for the keys)";
    const SettingRule* rule = FindSetting(key);
    if (!rule) return "set: the library uses no key \"" + key + "\" (type config for the keys)";
    // The value is checked and written in the host's code page, as the library will read it; the
    // typed UTF-8 value is kept only for the report in done.
    const std::string hostValue = Utf8ToHost(value);
    // Evaluate judges the value with the user locale's decimal separator. It reports a problem and
    // the value the library would use in its place.
    const SettingValue v = Evaluate(*rule, hostValue, rtl::FormatSettings::UserLocale().decimalSeparator);
    // A value the library cannot use would silently give way to its default at the
    // till: refused unless the technician insists.
    if (!v.problem.empty() && !force)
        return "set: " + rule->key + " not written: the library cannot use it: " + HostToUtf8(v.problem) +
               "; it would use " + HostToUtf8(v.used) + " (set --force " + rule->key + " ... writes it anyway)";
    // The rule's own key is written, not the text the user typed.
    WriteCnf(rule->key, hostValue);
    done = "set " + rule->key + " " + value;
    if (!v.problem.empty())
        done += " (forced; the library cannot use it: " + HostToUtf8(v.problem) + "; it will use " +
                HostToUtf8(v.used) + ")";
    return std::string();
}

// The delay is stored in days with the user locale's decimal separator. "OnSale 20" at speed 1
// writes CustomerDisplay_OnSaleTimeOut as 20/86400, about 0.000231 days; at --speed 2 it writes
// half of that.
std::string SetTimeoutCommand(const std::string& rest, double speed, std::string& done) {
    std::string tail;
    const std::string programme = FirstWord(rest, tail);
    std::string extra;
    const std::string secondsText = FirstWord(tail, extra);
    const char* usage = "set-timeout: set-timeout PROGRAMME SECONDS, e.g. set-timeout OnSale 20";
    if (programme.empty() || secondsText.empty()) return usage;
    // A third word is refused rather than ignored.
    if (!rtl::Trim(extra).empty()) return "set-timeout: too many values; set-timeout PROGRAMME SECONDS";
    std::string name;
    // The programme name matches without regard to case and is stored in its canonical spelling,
    // e.g. "onsale" becomes OnSale.
    for (const char* known : {"OnSale", "TimeOut"})
        if (rtl::UpperCaseAscii(programme) == rtl::UpperCaseAscii(known)) name = known;
    if (name.empty()) {
        // PowerOn and OnExit are known programmes without a delay, so they get their own message
        // instead of "no programme".
        for (const char* known : {"PowerOn", "OnExit"})
            if (rtl::UpperCaseAscii(programme) == rtl::UpperCaseAscii(known))
                return "set-timeout: " + std::string(known) + " has no delay; OnSale (after a sale) and TimeOut (idle) have";
        return "set-timeout: no programme \"" + programme + "\"; OnSale (after a sale) or TimeOut (idle)";
    }
    double seconds = 0;
    if (!ParseDecimal(secondsText, seconds)) return "set-timeout: \"" + secondsText + "\" is not a number of seconds";
    // 86400 seconds would be a whole day, so the accepted range stops at 86399.
    if (seconds < 0 || seconds >= 86400) return "set-timeout: a delay is 0 to 86399 seconds";
    const char separator = rtl::FormatSettings::UserLocale().decimalSeparator;
    const double days = seconds / speed / 86400.0;
    const std::string key = "CustomerDisplay_" + name + "TimeOut";
    const std::string value = rtl::FloatToStr(days, separator);
    WriteCnf(key, value);
    done = "set " + key + " " + value + " (" + DelayText(days) + ")";
    return std::string();
}

// Runs a script's or the prompt's lines against one loaded TestHost. The host is held by reference
// and must outlive the session, which RunSession ensures. After each command, Run prints the
// host's new violations, the new log records and the redrawn screen.
class Session {
public:
    Session(const Options& options, testhost::TestHost& host)
        : options_(options), host_(host), log_(rtl::ExeDirectory() + "LogFiles\\CustomerDisplay.log") {
        // With --display none there is no view, and every drawing step below is skipped.
        if (options.display != "none") view_ = std::make_unique<ScreenView>(ScreenFor(options.display));
    }

    // Pumps messages for `ms` (scaled by the speed), redrawing and tailing the log.
    void Wait(double ms) {
        // "wait 1000" at --speed 4 pumps for 250 ms. The do-while pumps at least once, for 20 ms,
        // even for wait 0.
        DWORD total = static_cast<DWORD>(ms / options_.speed);
        DWORD start = GetTickCount(), lastTick = start;
        do {
            testhost::TestHost::Pump(20);
            // tick becomes true at most every 250 ms and is passed to Refresh. The unsigned DWORD
            // subtraction keeps the elapsed time right across the tick counter's wrap.
            bool tick = GetTickCount() - lastTick >= 250;
            if (tick) lastTick = GetTickCount();
            Show(tick);
        } while (GetTickCount() - start < total);
    }

    void Show(bool tick = false) {
        bool printed = false;
        // Records are taken even with --no-log, so they do not pile up and print later.
        for (const std::string& line : log_.TakeLines()) {
            if (!options_.showLog) continue;
            Out("   log| " + HostToUtf8(line) + "\n");
            printed = true;
        }
        // As in Say, the view is detached whenever text was printed, before it is refreshed.
        if (printed && view_) view_->Detach();
        if (view_) view_->Refresh(tick);
    }

    void Say(const std::string& text) {
        Out(text + "\n");
        if (view_) view_->Detach();
    }

    // RunSession turns a count above 0 into exit status 2, but only for a script file.
    int Mistakes() const { return mistakes_; }

    // False for "quit".
    bool Run(const std::string& rawLine) {
        std::string line = rtl::Trim(rawLine);
        if (line.empty() || line[0] == '#') return true;
        std::string rest;
        const std::string command = FirstWord(line, rest);
        // The rest of the line converted to the host's code page. scroll passes it on; showline
        // converts only the text after the position.
        const std::string text = Utf8ToHost(rest);

        if (command == "quit" || command == "exit") return false;
        if (command == "say") {
            Say("== " + rest);
        } else if (command == "help") {
            Say(kHelp);
        } else if (command == "version") {
            for (const std::string& l : VersionReport(options_.dll, &host_)) Say(l);
        } else if (command == "ports") {
            for (const std::string& l : PortsReport()) Say(l);
        } else if (command == "config") {
            for (const std::string& l : ConfigReport()) Say(l);
        } else if (command == "selftest") {
            // selftest needs a run of its own, so it is refused inside a session.
            return Mistake("selftest runs on its own: CdHost.exe selftest [--display component|screen|COMn]");
        } else if (command == "create") {
            Say("> CreateDLl");
            host_.CreateDLl(nullptr);
        } else if (command == "close") {
            Say("> CloseDLl");
            host_.CloseDLl();
        } else if (command == "setup") {
            // Looked up directly rather than through host_.SetUp, so a build without the export is
            // reported instead of called. This call passes through none of TestHost's checks.
            auto setUp = reinterpret_cast<void(__attribute__((regparm(3))) *)()>(host_.Export("SetUp"));
            Say("> SetUp");
            if (setUp) setUp();
            else Say("this build has no SetUp");
        } else if (command == "clear") {
            Say("> Clear");
            host_.Clear();
        } else if (command == "showdata") {
            // PRICE comes first on the line but second to ShowData: "showdata 52,30 20" calls
            // ShowData(20, 52.30).
            std::string tail, extra;
            const std::string priceText = FirstWord(rest, tail);
            const std::string litresText = FirstWord(tail, extra);
            double price = 0, litres = 0;
            if (priceText.empty() || litresText.empty())
                return Mistake("showdata: showdata PRICE LITRES, e.g. showdata 52,30 20");
            if (!ParseDecimal(priceText, price))
                return Mistake("showdata: \"" + priceText + "\" is not a price (write 52.30 or 52,30)");
            if (!ParseDecimal(litresText, litres))
                return Mistake("showdata: \"" + litresText + "\" is not a number of litres (write 20 or 20,5)");
            if (!rtl::Trim(extra).empty()) return Mistake("showdata: too many values; showdata PRICE LITRES");
            Say("> ShowData price " + priceText + ", litres " + litresText);
            host_.ShowData(litres, price);
        } else if (command == "showline") {
            std::string t;
            const std::string positionText = FirstWord(rest, t);
            long position = 0;
            if (positionText.empty()) return Mistake("showline: showline POSITION TEXT, e.g. showline 20 PUMP 3");
            // The position goes into the whole of EAX, so only values from 0 to 65535 are
            // accepted.
            if (!ParseWhole(positionText, position) || position < 0 || position > 65535)
                return Mistake("showline: \"" + positionText +
                               "\" is not a position (0-19 line 1, 20-39 line 2; up to 65535 as the host may send)");
            Say("> ShowLineAt " + rtl::ZeroPadded(position) + " \"" + t + "\"");
            host_.ShowLineAt(static_cast<uint32_t>(position), Utf8ToHost(t));
        } else if (command == "scroll") {
            Say("> ScrollLine \"" + rest + "\"");
            host_.ScrollLine(text);
        } else if (command == "wait") {
            double ms = 0;
            if (!ParseDecimal(rest, ms) || ms < 0)
                return Mistake("wait: \"" + rtl::Trim(rest) + "\" is not a number of milliseconds");
            // Wait already draws and prints the log itself, so this returns before the violation
            // report; any violations appear after the next command.
            Wait(ms);
            return true;
        } else if (command == "set-timeout" || command == "set") {
            std::string done;
            const std::string mistake =
                command == "set" ? SetCommand(rest, done) : SetTimeoutCommand(rest, options_.speed, done);
            if (!mistake.empty()) return Mistake(mistake);
        } else {
            return Mistake("unknown command \"" + command + "\" (type help for the commands)");
        }
        // seenViolations_ indexes the host's growing list, so each violation is printed once.
        for (; seenViolations_ < host_.Violations().size(); ++seenViolations_)
            Say("!! host interface violated: " + host_.Violations()[seenViolations_]);
        Show();
        return true;
    }

private:
    // Counts the mistake and returns true, so the script or prompt keeps running.
    bool Mistake(const std::string& text) {
        Say("?? " + text);
        ++mistakes_;
        return true;
    }

    Options options_;
    testhost::TestHost& host_;
    LogTail log_;
    std::unique_ptr<ScreenView> view_;
    int mistakes_ = 0;
    size_t seenViolations_ = 0;
};

// Fills `options`; an explanation of the mistake when the command line cannot be used.
std::string ParseCommandLine(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // After a session command given on the command line everything is its arguments.
        if (!options.command.empty() && options.command.compare(0, 3, "set") == 0) {
            options.args.push_back(a);
            continue;
        }
        // Takes the next argument and advances i past it, or returns an empty text at the end.
        // Each caller treats an empty result as a missing value.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) return std::string();
            return argv[++i];
        };
        if (a == "--dll") {
            options.dll = value();
            if (options.dll.empty()) return "--dll needs a file: --dll PATH";
            options.dllNamed = true;
        } else if (a == "--display") {
            options.display = value();
            if (options.display.empty()) return "--display needs a value: component, none, COMn or a file path";
            options.displayGiven = true;
        } else if (a == "--speed") {
            const std::string text = value();
            if (!ParseDecimal(text, options.speed) || options.speed <= 0)
                return "--speed needs a number above 0, e.g. --speed 2";
        } else if (a == "--no-log") {
            options.showLog = false;
        } else if (a == "--confirm") {
            options.confirm = true;
        } else if (a == "--keep-settings") {
            options.keepSettings = true;
        } else if (a == "--help" || a == "-h" || a == "/?" || a == "-?") {
            options.command = "help";
        } else if (a == "--version") {
            options.command = "version";
        } else if ((a == "--settings" || a == "--package") && options.command == "cleanup") {
            options.args.push_back(a);
        } else if (a.size() > 1 && a[0] == '-') {
            return "unknown option \"" + a + "\" (type CdHost.exe help)";
        } else if (!options.command.empty()) {
            options.args.push_back(a);
        } else if (!options.script.empty()) {
            return "one script at a time: \"" + options.script + "\" and \"" + a + "\"";
        } else if (FindLineCommand(a)) {
            options.command = a;
        } else if (IsSessionOnly(a)) {
            return "\"" + a + "\" works in a script or at the prompt; on the command line: help, version, ports, "
                   "config, selftest, set, set-timeout, cleanup, verify";
        } else {
            options.script = a;
        }
    }
    return std::string();
}

// Joins the arguments with single spaces, so set and set-timeout from the command line parse the
// same text as in a session.
std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

// The library, loaded as the till loads it, or the explanation why it cannot be.
std::unique_ptr<testhost::TestHost> LoadLibraryOrExplain(const Options& options) {
    // Cleared first, so that the error read below comes from loading the library.
    SetLastError(ERROR_SUCCESS);
    // The default apartment is single-threaded, as in the till program.
    auto host = std::make_unique<testhost::TestHost>(options.dll);
    // The error is read only when no module was loaded. If the module loaded but Loaded() is
    // false, the report gets ERROR_SUCCESS.
    const DWORD error = host->Module() ? ERROR_SUCCESS : GetLastError();
    if (host->Loaded()) return host;
    Print(LibraryMissingReport(options.dll, error, options.dllNamed));
    return nullptr;
}

// help, ports, config, verify, cleanup, set and set-timeout return before the library is loaded.
// Only version and selftest load it.
int RunCommand(const Options& options) {
    const std::string& c = options.command;
    if (c == "help") {
        Out(kHelp);
        return 0;
    }
    if (c == "ports") {
        Print(PortsReport());
        return 0;
    }
    if (c == "config") {
        Print(ConfigReport());
        return 0;
    }
    if (c == "verify") {
        if (!options.args.empty()) {
            Out("?? verify takes no arguments (--dll PATH names another file)\n");
            return 2;
        }
        bool broken = false;
        Print(VerifyReport(options.dll, broken));
        return broken ? 1 : 0;
    }
    if (c == "cleanup") {
        bool settings = false, package = false;
        for (const std::string& a : options.args) {
            if (a == "--settings") settings = true;
            else if (a == "--package") package = true;
            else {
                Out("?? cleanup takes --settings: \"" + a + "\"\n");
                return 2;
            }
        }
        // The installer package runs this at removal; while the package is still
        // installed, an upgrade is removing the earlier version and the till stays.
        if (package && PackageInstalled()) {
            Out("The installer package is still installed (an upgrade): nothing removed.\n");
            return 0;
        }
        const CleanupReport report = RemoveLibraryTraces(rtl::ExeDirectory(), settings);
        Print(report.lines);
        if (!settings) Out("The library's settings in cnf.ini stay (CdHost.exe cleanup --settings removes them).\n");
        return report.failed ? 1 : 0;
    }
    if (c == "set" || c == "set-timeout") {
        std::string done;
        const std::string mistake =
            c == "set" ? SetCommand(Joined(options.args), done) : SetTimeoutCommand(Joined(options.args), options.speed, done);
        if (!done.empty()) Out(done + "\n");
        if (mistake.empty()) return 0;
        Out("?? " + mistake + "\n");
        return 2;
    }
    // Reached only by version and selftest, which take no arguments.
    if (!options.args.empty()) {
        Out("?? " + c + " takes no arguments: \"" + Joined(options.args) + "\"\n");
        return 2;
    }
    std::unique_ptr<testhost::TestHost> host = LoadLibraryOrExplain(options);
    if (c == "version") {
        Out(std::string("CdHost.exe  commit ") + CD_COMMIT + "\n");
        // A file that cannot be loaded may still tell its version (a 64-bit build, say).
        if (host || FileExists(options.dll)) Print(VersionReport(options.dll, host.get()));
        return host ? 0 : 2;
    }
    if (!host) return 2;
    SelfTestSetup setup;
    setup.dllPath = options.dll;
    // Empty unless --display was given, so selftest chooses its own display.
    setup.display = options.displayGiven ? options.display : std::string();
    setup.logPath = rtl::ExeDirectory() + "LogFiles\\CustomerDisplay.log";
    setup.confirm = options.confirm;
    return RunSelfTest(*host, setup);
}

// A session from a script or the prompt; its exit status.
int RunSession(const Options& options, bool& ran) {
    std::unique_ptr<testhost::TestHost> host = LoadLibraryOrExplain(options);
    if (!host) return 2;
    const bool fromFile = !options.script.empty() && options.script != "-";
    std::ifstream script;
    if (fromFile) {
        // The script is read in binary mode, byte for byte, so a code page 1251 script reaches Run
        // unchanged.
        script.open(options.script, std::ios::binary);
        if (!script) {
            Out("?? no command or script \"" + options.script + "\" (type CdHost.exe help for the commands)\n");
            return 2;
        }
    }
    ran = true;
    if (!options.keepSettings)
        Out("Settings: this session changes cnf.ini for its own run only; the library's keys are put back when it "
            "ends (--keep-settings keeps them).\n");
    Session session(options, *host);
    if (fromFile) {
        std::string line;
        bool first = true;
        while (std::getline(script, line)) {
            // A UTF-8 byte-order mark is stripped only at the start of the first line.
            if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // Notepad's UTF-8 mark
            first = false;
            if (!session.Run(line)) break;
        }
    } else {
        std::string line;
        for (;;) {
            Out("cd> ");
            // The prompt ends at end of input or at quit.
            if (!ReadInputLine(line) || !session.Run(line)) break;
        }
    }
    // A last 300 ms of pumping lets pending timers fire and prints the log records they write
    // before the library is freed.
    session.Wait(300);
    // Violations decide the status before mistakes: 1 wins over 2.
    if (!host->Violations().empty()) return 1;
    // Mistakes typed at the prompt leave the status 0; only a script's mistakes give 2.
    return fromFile && session.Mistakes() > 0 ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    options.dll = rtl::ExeDirectory() + "CustomerDisplay.dll";
    const std::string mistake = ParseCommandLine(argc, argv, options);
    if (!mistake.empty()) {
        Out("?? " + mistake + "\n");
        return 2;
    }
    if (!options.command.empty()) return RunCommand(options);

    // The session runs on its own settings: the till's come back when it ends, after
    // the library has gone.
    SessionSettings tillSettings;
    bool ran = false;
    const int status = RunSession(options, ran);
    // Without a session, nothing was changed and nothing is reported.
    if (!ran) return status;
    if (options.keepSettings)
        Out("Settings: the session's settings stay in cnf.ini (--keep-settings).\n");
    else
        Out(tillSettings.Restore() + "\n");
    return status;
}
