/*
 * Runs the technician's self-test as a table of steps, each holding an action on the TestHost and
 * a function that builds the expected screen from a Context. RunSelfTest first settles the display
 * kind and back-end, prints the version report and setting problems, and opens the log tail. For
 * each step it runs the action, polls the screen source until it matches or the wait ends, and
 * charges the step with the log records taken after it and any new host-interface violations. It
 * can then ask the technician, prints the verdict, and returns 0 or 1 at the end.
 */
#include "SelfTest.h"

#include <functional>
#include <memory>

#include "Format.h"
#include "FormatSettings.h"
#include "LogRecords.h"
#include "LogTail.h"
#include "Reports.h"
#include "SystemInfo.h"
#include "TillSettings.h"
#include "Text.h"
#include "Win32.h"
#include "WorkerThread.h"

namespace cdhost {

namespace {

constexpr size_t kCells = 20;
// PumpUntil waits at most this long for the screen to match; after that, the last difference found
// is the one reported.
constexpr DWORD kDisplayWaitMs = 5000;  // a line at 9600 baud and a busy machine
constexpr DWORD kSettleMs = 300;        // records written by the library's other threads

// resize pads with blanks or cuts to 20 cells, so trailing blanks and overlong text never count as
// a difference: "Цена" becomes the 4 letters plus 16 blanks.
std::wstring Fit(std::wstring text) {
    text.resize(kCells, L' ');
    return text;
}

// The texts of the steps, code page 1251 at run time.
const double kPrice = 52.30, kLitres = 20;
// 19 characters, so TextScreen pads it with one blank on the lower line.
const char kRussianLine[] = "Тест: АБВЭЮЯ абвэюя";
// Longer than the 20 cells of a line, so a display can only show it by running or moving it.
const char kRunningText[] = "Бегущая строка: проверка дисплея покупателя";

// What every expect function gets: the back-end kind, the user's locale for number formatting and
// decimal separator, and the cnf settings the programmes and line commands are read from.
struct Context {
    DisplayKind kind;
    rtl::FormatSettings locale;
    CnfReader settings;
};

struct Step {
    std::string name;
    std::function<void(testhost::TestHost&)> act;
    std::function<ScreenState(const Context&)> expect;
    bool needsStart;  // skipped when the greeting failed: its outputs would say nothing
};

// The greeting must stay at index 0: RunSelfTest clears `started` only when step 0 fails, and
// PatternStep is inserted after it.
std::vector<Step> Steps() {
    return {
        {"greeting: CreateDLl", [](testhost::TestHost& h) { h.CreateDLl(nullptr); },
         [](const Context& c) {
             const config::TDisplayInfo greeting = ReadProgramme("PowerOn", c.settings, c.locale.decimalSeparator);
             // Only the line back-end reports the character table. The window read-back leaves
             // russianTable at -1, so CompareScreens skips the table check there.
             if (c.kind == DisplayKind::Line) {
                 // The direct build's start-up also chooses the Russian character table.
                 ScreenState s = DirectProgrammeScreen(greeting);
                 s.russianTable = 1;
                 return s;
             }
             if (c.kind == DisplayKind::Screen) return DirectProgrammeScreen(greeting);
             return ProgrammeScreen(greeting);
         },
         false},
        {"sale: ShowData price 52.30, 20 litres", [](testhost::TestHost& h) { h.ShowData(kLitres, kPrice); },
         [](const Context& c) {
             // With a '.' separator, 52.30 and 20 give "Цена 52.30 Л 20.00" (18 cells, padded to
             // 20). The sum 1046.00 in "%8.2f" gives "Сумма  1046.00".
             const std::string upper = rtl::Format("Цена %5.2f Л %4.2f", {kPrice, kLitres}, c.locale);
             const std::string lower = rtl::Format("Сумма %8.2f", {kPrice * kLitres}, c.locale);
             return TextScreen(rtl::HostToWide(upper), rtl::HostToWide(lower));
         },
         true},
        {"Russian line: ShowLineAt 20", [](testhost::TestHost& h) { h.ShowLineAt(20, std::string(kRussianLine)); },
         [](const Context&) { return TextScreen(L"", rtl::HostToWide(kRussianLine)); }, true},
        {"running text: ScrollLine", [](testhost::TestHost& h) { h.ScrollLine(kRunningText); },
         [](const Context& c) {
             // Both lines are blank except the lower one, which is either left out of the
             // comparison (moving) or must hold the whole text as a running string. LineCommandsOf
             // is consulted only for the line back-end.
             ScreenState s = BlankScreen();
             // An ESC/POS display has no running string: the library moves the text
             // along the lower line itself.
             if ((c.kind == DisplayKind::Line && LineCommandsOf(c.settings).escPos) || c.kind == DisplayKind::Screen)
                 s.moving[1] = true;
             else
                 s.running[1] = rtl::HostToWide(kRunningText);
             return s;
         },
         true},
        {"clear: Clear", [](testhost::TestHost& h) { h.Clear(); }, [](const Context&) { return BlankScreen(); }, true},
        {"farewell: CloseDLl", [](testhost::TestHost& h) { h.CloseDLl(); },
         [](const Context& c) {
             // Only the component uses ProgrammeScreen; the line and window back-ends both get the
             // direct layout.
             const config::TDisplayInfo farewell = ReadProgramme("OnExit", c.settings, c.locale.decimalSeparator);
             return c.kind == DisplayKind::Component ? ProgrammeScreen(farewell) : DirectProgrammeScreen(farewell);
         },
         false},
    };
}

// On the customer's screen: every cell of both lines lit, so that a technician sees
// the whole grid and its edges, and the Russian letters.
const char kPatternUpper[] = "#АБВГДЕЖЗИЙКЛМНОПРС#";
// Both pattern lines are exactly 20 characters, and the '#' marks the first and last cell of each
// line.
const char kPatternLower[] = "#0123456789 ЭЮЯ эюя#";

Step PatternStep() {
    return {"test pattern: ShowLineAt 0, both lines",
            [](testhost::TestHost& h) { h.ShowLineAt(0, std::string(kPatternUpper) + kPatternLower); },
            [](const Context&) { return TextScreen(rtl::HostToWide(kPatternUpper), rtl::HostToWide(kPatternLower)); },
            true};
}

void Line(const std::string& text) { Out(text + "\n"); }

// Asks whether the display shows `screen` and waits for the answer, pumping messages
// meanwhile so that the library's timers (running lines, programmes) go on.
Answer AskTechnician(const std::string& screen) {
    // ReadInputLine blocks, so it runs on a worker thread while this thread pumps messages with no
    // timeout. At the end of input `typed` is cleared, which gives Answer::None.
    Out("      the display should show " + screen + "\n      Does it? [y]es / [n]o / Enter: not looked: ");
    std::string typed;  // the reader's until its body has returned
    rtl::WorkerThread reader;
    reader.Start([&typed](HANDLE) {
        if (!ReadInputLine(typed)) typed.clear();
    });
    testhost::TestHost::PumpUntil([&] { return WaitForSingleObject(reader.Finished(), 0) == WAIT_OBJECT_0; },
                                  INFINITE);
    // Joins the reader before `typed` is read, since the lambda writes it by reference.
    reader.Wait(INFINITE);
    return ParseAnswer(typed);
}

// Step numbers joined by ", ", or "none" when the list is empty.
std::string Numbers(const std::vector<size_t>& steps) {
    std::string list;
    for (size_t n : steps) list += (list.empty() ? "" : ", ") + rtl::ZeroPadded(n);
    return list.empty() ? "none" : list;
}

// False both when the attributes cannot be read (the path does not exist) and when the path names
// a file.
bool DirectoryExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// Trimmed and ASCII upper-cased, so " yes", "Y" and "No " are all recognised; an empty line or
// anything else is None.
Answer ParseAnswer(const std::string& typed) {
    const std::string answer = rtl::UpperCaseAscii(rtl::Trim(typed));
    if (answer == "Y" || answer == "YES") return Answer::Yes;
    if (answer == "N" || answer == "NO") return Answer::No;
    return Answer::None;
}

// Anything not named here, such as "COM3" or a file path, is read as a line.
DisplayKind DisplayKindOf(const std::string& display) {
    if (display.empty() || display == "none") return DisplayKind::None;
    if (display == "component") return DisplayKind::Component;
    if (display == "screen") return DisplayKind::Screen;
    return DisplayKind::Line;
}

ScreenState BlankScreen() { return TextScreen(L"", L""); }

// Only the cells are set: nothing runs or moves, and russianTable stays -1, so the table is never
// compared.
ScreenState TextScreen(const std::wstring& upper, const std::wstring& lower) {
    ScreenState s;
    s.lines[0] = Fit(upper);
    s.lines[1] = Fit(lower);
    return s;
}

ScreenState ProgrammeScreen(const config::TDisplayInfo& p) {
    std::wstring cells(2 * kCells, L' ');
    auto enter = [&](size_t at, const std::string& text) {
        const std::wstring wide = rtl::HostToWide(text);
        for (size_t i = 0; i < wide.size() && at + i < cells.size(); ++i) cells[at + i] = wide[i];
    };
    ScreenState s;
    if (p.OnCyrcle1) s.running[0] = rtl::HostToWide(p.Line1);
    else enter(0, p.Line1);
    if (p.OnCyrcle2) s.running[1] = rtl::HostToWide(p.Line2);
    else enter(kCells, p.Line2);
    s.lines[0] = cells.substr(0, kCells);
    s.lines[1] = cells.substr(kCells);
    return s;
}

// Each line is cut to 20 cells on its own. A running line keeps its text, which DescribeScreen
// shows after "moves:", but it is marked moving so its cells are never compared.
ScreenState DirectProgrammeScreen(const config::TDisplayInfo& p) {
    ScreenState s = TextScreen(rtl::HostToWide(p.Line1), rtl::HostToWide(p.Line2));
    s.moving[0] = p.OnCyrcle1;
    s.moving[1] = p.OnCyrcle2;
    return s;
}

// An unreadable display returns its reason, which counts as a difference until the wait ends. A
// moving line is skipped entirely. Running strings are compared first, and the static cells only
// when neither side runs.
std::string CompareScreens(const ScreenState& expected, const ScreenState& actual) {
    if (!actual.unavailable.empty()) return actual.unavailable;
    std::string differences;
    auto add = [&](const std::string& text) { differences += (differences.empty() ? "" : "; ") + text; };
    for (int i = 0; i < 2; ++i) {
        const std::string which = i == 0 ? "line 1" : "line 2";
        if (expected.moving[i]) continue;
        if (expected.running[i] != actual.running[i]) {
            add(which + (expected.running[i].empty() ? " should not run" : " should run \"" + Utf8(expected.running[i]) + "\""));
        } else if (expected.running[i].empty() && Fit(expected.lines[i]) != Fit(actual.lines[i])) {
            add(which + " should be |" + Utf8(Fit(expected.lines[i])) + "|");
        }
    }
    // The table is compared only when both sides know it (both not -1).
    if (expected.russianTable >= 0 && actual.russianTable >= 0 && expected.russianTable != actual.russianTable)
        add(expected.russianTable ? "the Russian character table was not chosen" : "the Russian table is chosen");
    return differences;
}

// The two lines are joined by two blanks; a moving line shows its cells, a running one its whole
// text.
std::string DescribeScreen(const ScreenState& s) {
    if (!s.unavailable.empty()) return s.unavailable;
    std::string text;
    for (int i = 0; i < 2; ++i) {
        if (i) text += "  ";
        if (s.moving[i])
            text += "moves: \"" + Utf8(s.lines[i]) + "\"";
        else
            text += s.running[i].empty() ? "|" + Utf8(Fit(s.lines[i])) + "|" : "runs: \"" + Utf8(s.running[i]) + "\"";
    }
    return text;
}

int RunSelfTest(testhost::TestHost& host, const SelfTestSetup& setup) {
    Context context{DisplayKindOf(setup.display), rtl::FormatSettings::UserLocale(), CnfIniReader()};
    // The build is taken from the library file's version information, not from the --display
    // value.
    const bool direct = BuildOf(ReadFileVersion(setup.dllPath)) == "direct";
    // The direct build set to the customer's screen: its window is read back here.
    const bool onScreen = direct && LineCommandsOf(context.settings).screen;
    std::string display = setup.display;
    // An explicit --display component or COMn overrides the window read-back; only "screen" or no
    // value at all selects it.
    if (onScreen && (context.kind == DisplayKind::None || display == "screen")) {
        context.kind = DisplayKind::Screen;
        display = "screen";
    }
    // The screens the technician is asked about follow the build, read back or not.
    Context shown = context;
    // The technician's prompt needs a screen even when nothing is read back, so this kind is never
    // None, and expect(shown) always yields a layout.
    if (shown.kind == DisplayKind::None) shown.kind = direct ? DisplayKind::Line : DisplayKind::Component;
    for (const std::string& line : VersionReport(setup.dllPath, &host)) Line(line);
    Line("Log      " + HostToUtf8(setup.logPath));
    bool failed = false;
    // The log's folder is the path up to its last backslash; a missing folder marks the run
    // failed, but the steps still run.
    const std::string logFolder = setup.logPath.substr(0, setup.logPath.find_last_of('\\'));
    if (!DirectoryExists(logFolder)) {
        Line("  FAIL: the folder " + HostToUtf8(logFolder) +
             " does not exist: the library cannot write its log there (rights of the till's folder?)");
        failed = true;
    }
    std::unique_ptr<ScreenSource> screen;
    if (context.kind == DisplayKind::None && direct)
        Line("Display  NOT READ BACK: nothing here reads the display's line, so each step is judged by the "
             "library's log alone; a dead cable passes. Watch the display: --confirm asks you about each screen, "
             "--display COMn reads the line back through a second port.");
    else if (context.kind == DisplayKind::None)
        Line("Display  not read back (add --display component or --display COMn to check what it shows, or "
             "--confirm to answer for each screen)");
    else {
        // A source exists only for a kind other than None, and `screen` being set is what turns on
        // the comparison in each step.
        screen = ScreenFor(display);
        Line("Display  read back from " + (display == "screen" ? std::string("the customer's screen window") : display));
    }
    for (const std::string& problem : SettingProblems()) Line("Setting  " + problem);

    LogTail log(setup.logPath);
    std::vector<Step> steps = Steps();
    if (context.kind == DisplayKind::Screen) steps.insert(steps.begin() + 1, PatternStep());
    bool started = true;
    // The violations already recorded before the loop are passed over, so each step reports only
    // the ones that appeared during it.
    size_t seenViolations = host.Violations().size();
    std::vector<size_t> failedSteps, confirmed, notConfirmed;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const std::string title = "[" + rtl::ZeroPadded(i + 1) + "/" + rtl::ZeroPadded(steps.size()) + "] " + step.name;
        // A skipped step is printed but neither fails nor enters any of the lists.
        if (step.needsStart && !started) {
            Line(title + ": skipped (the greeting failed: mend that first)");
            continue;
        }
        step.act(host);
        bool stepFailed = false;
        std::vector<std::string> details;

        if (screen) {
            ScreenState expected = step.expect(context);
            // Expected text is mapped the way the source reads pictures back, for example letters
            // drawn alike, so that they compare equal.
            for (std::wstring& line : expected.lines) line = screen->Canonical(line);
            std::string difference;
            testhost::TestHost::PumpUntil(
                [&] {
                    difference = CompareScreens(expected, screen->State());
                    return difference.empty();
                },
                kDisplayWaitMs);
            // This ScreenState hides the outer Context named `shown` only inside this block; the
            // prompt below uses the Context.
            const ScreenState shown = screen->State();
            if (!shown.unavailable.empty()) {
                details.push_back("display not checked: " + shown.unavailable);
            } else {
                details.push_back("display  " + DescribeScreen(shown));
                if (!difference.empty()) {
                    // The difference in words only where the two lines look alike.
                    const std::string should = DescribeScreen(expected);
                    details.push_back("expected " + should +
                                      (should == DescribeScreen(shown) ? " (" + difference + ")" : std::string()));
                    stepFailed = true;
                }
            }
        }
        // Gives the library's other threads time to write their records before they are taken and
        // charged to this step.
        testhost::TestHost::Pump(kSettleMs);
        for (const std::string& raw : log.TakeLines()) {
            const LogRecord record = ParseLogRecord(raw);
            const Judgement judgement = JudgeRecord(record);
            std::string text = "log [" + LevelName(record.level) + "] " + HostToUtf8(record.message);
            if (!judgement.why.empty()) text += "  (" + judgement.why + ")";
            // Only a Fail verdict fails the step; other records are printed with their reason.
            if (judgement.verdict == Verdict::Fail) {
                text += "  <- fault";
                stepFailed = true;
            }
            details.push_back(text);
        }
        for (; seenViolations < host.Violations().size(); ++seenViolations) {
            details.push_back("host interface violated: " + host.Violations()[seenViolations]);
            stepFailed = true;
        }
        if (setup.confirm) {
            Line(title + ":");
            for (const std::string& d : details) Line("      " + d);
            const Answer answer = AskTechnician(DescribeScreen(step.expect(shown)));
            if (answer == Answer::Yes) {
                confirmed.push_back(i + 1);
            } else {
                notConfirmed.push_back(i + 1);
                // Enter, or the end of input, leaves the step unconfirmed without failing it; only
                // "no" fails it.
                if (answer == Answer::No) {
                    details.push_back("the technician saw another screen");
                    stepFailed = true;
                }
            }
            Line("      " + std::string(answer == Answer::Yes  ? "confirmed"
                                        : answer == Answer::No ? "NOT as expected: FAIL"
                                                               : "not confirmed") +
                 (stepFailed ? "; step FAIL" : "; step pass"));
        } else {
            Line(title + ": " + (stepFailed ? "FAIL" : "pass"));
            for (const std::string& d : details) Line("      " + d);
        }
        if (stepFailed) {
            failed = true;
            failedSteps.push_back(i + 1);
            // Only a failed greeting clears `started`, so the later needsStart steps are skipped,
            // while the farewell, which does not need it, still runs.
            if (i == 0) started = false;
        }
    }
    if (setup.confirm)
        Line("Screens confirmed by the technician: " + Numbers(confirmed) + "; not confirmed: " + Numbers(notConfirmed));
    if (!failed) {
        Line("selftest: pass (" + rtl::ZeroPadded(steps.size()) + " steps" +
             (screen                    ? ", the display checked"
              : setup.confirm           ? ", by the log and the technician's eyes"
              : direct                  ? ", by the log only: the line was not read back"
                                        : ", by the log only") +
             ")");
        return 0;
    }
    // This list can be empty when only the log-folder check failed; the line then reads just
    // "selftest: FAIL".
    std::string list;
    for (size_t n : failedSteps) list += (list.empty() ? "" : ", ") + rtl::ZeroPadded(n);
    Line("selftest: FAIL" + (list.empty() ? std::string() : " (step " + list + ")"));
    return 1;
}

}  // namespace cdhost
