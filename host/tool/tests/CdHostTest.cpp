// CdHost.exe driven as a technician drives it: its command line, scripts and its
// self-test, in folders laid out like a till (the tool beside one build of the
// library), against the real cnf.ini, the real registration of the component double
// and, for the direct build, a pseudo-terminal in place of the display's port
// (with-pty.sh maps it and names the ports in CD_PTY_PORT and CD_PTY_PEER_PORT).
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <thread>

#include "CnfAndRegistry.h"
#include "SourceState.h"
#include "SystemInfo.h"
#include "TestSupport.h"
#include "Text.h"
#include "Win32.h"

namespace {

// Builds the path of one of the test's folders beside the test executable, with a trailing
// backslash so that file names can be appended directly. For example, Folder("component") gives
// ExeDir() followed by "component\".
std::string Folder(const char* name) { return testsupport::ExeDir() + name + "\\"; }

// The result of one run of the tool. Standard output and standard error share one pipe, so
// `output` holds both, interleaved in the order the tool wrote them.
struct ToolRun {
    DWORD exitCode = 0;
    std::string output;  // UTF-8
};

// Runs CdHost.exe of `folder` with `args`, feeding `input` to its standard input.
ToolRun RunTool(const std::string& folder, const std::string& args, const std::string& input = std::string()) {
    // bInheritHandle is TRUE so that both pipes are created inheritable. The two ends the parent
    // keeps are made non-inheritable just below.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, inRead = nullptr, inWrite = nullptr;
    // Two anonymous pipes: one carries the tool's output back to the test, the other carries
    // `input` to the tool's standard input. If either fails, an empty ToolRun (exit code 0, no
    // output) is returned after the failure is recorded.
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&inRead, &inWrite, &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe failed";
        return {};
    }
    // Wrapping every end at once means each handle is closed on every return path, including the
    // early return when the process cannot be started.
    rtl::UniqueHandle outReader(outRead), outWriter(outWrite), inReader(inRead), inWriter(inWrite);
    // The parent's read end of the output pipe and write end of the input pipe must not be
    // inherited. If the child held a copy of them, neither pipe would ever report its end:
    // ReadFile would not see the end of the output, and the tool would not see the end of its
    // input.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = outWrite;
    startup.hStdError = outWrite;
    startup.hStdInput = inRead;
    PROCESS_INFORMATION info = {};
    // The executable path is quoted so that folders with spaces still work. `args` is appended as
    // typed, and an empty `args` leaves only the trailing blank.
    std::string command = "\"" + folder + "CdHost.exe\" " + args;
    // Inheritance is on (TRUE) so that the child gets the pipe ends named in `startup`. The
    // working folder is `folder`, so a relative script name such as "greeting.cds" is resolved
    // there. Passing no environment block makes the child inherit this process's variables, which
    // ScopedEnvironment relies on.
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup, &info)) {
        ADD_FAILURE() << "cannot start " << command;
        return {};
    }
    // Only the process handle is needed, to wait for the process and read its exit code. The
    // thread handle is closed at once.
    rtl::UniqueHandle process(info.hProcess);
    CloseHandle(info.hThread);
    // The parent's copy of the output write end must be closed after the child has started.
    // Otherwise the pipe still has a writer when the tool exits, and the reader thread blocks
    // forever.
    outWriter.reset();
    // The child now owns the only read end of the input pipe that matters, so the parent's copy is
    // released.
    inReader.reset();
    ToolRun run;
    // Output is drained on its own thread, started before any input is written. A tool that fills
    // the output pipe while the test is still blocked writing its input cannot deadlock the two.
    // The loop ends when ReadFile fails or returns 0 bytes, which is when every write end is
    // closed.
    std::thread reader([&] {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(outReader.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
    });
    DWORD written = 0;
    // The whole input goes in one write. Nothing is written for empty input, so the tool sees an
    // immediate end of input.
    if (!input.empty()) WriteFile(inWriter.get(), input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    // Closing the write end is how the tool learns that its standard input is finished. "selftest
    // --confirm" with no input depends on this to see every answer as missing.
    inWriter.reset();
    // The wait is bounded at 120000 ms, the two minutes named in the failure message. A hung tool
    // is killed with exit code 99, so the test still ends, and the exit code read afterwards is
    // 99.
    if (WaitForSingleObject(process.get(), 120000) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 99);
        ADD_FAILURE() << command << " did not end within two minutes";
    }
    // The join comes after the process has ended or been killed: only then are all write ends
    // closed and the reader's loop certain to finish. `run.output` must not be read before this
    // point.
    reader.join();
    // A killed process reports 99 here. A process that is still running would report STILL_ACTIVE,
    // but that cannot happen after the wait above.
    GetExitCodeProcess(process.get(), &run.exitCode);
    return run;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Outside the assertion macros: they quote their arguments' source text in the
// execution character set, which has no box-drawing characters.
void ExpectHas(const std::string& output, const std::string& part) {
    EXPECT_TRUE(Has(output, part)) << "missing: " << part << "\n" << output;
}

// Counts occurrences of `part`, restarting the search one character after each match, so
// overlapping matches count. Count("aaa", "aa") is 2, and Count("a\nb\n", "\n") is 2. The one-line
// checks below use this to count newlines.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // When `part` is empty, find matches at every position, so the result is the text's length
    // plus one.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The output line that begins with `start` (after leading blanks), or "".
std::string LineStarting(const std::string& output, const std::string& start) {
    // Walks the output one line at a time, splitting at '\n'. A '\r' before the newline stays at
    // the end of the line. A last line without a newline is still examined.
    size_t begin = 0;
    while (begin < output.size()) {
        size_t end = output.find('\n', begin);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(begin, end - begin);
        // Only leading blanks are skipped, not tabs. A line of blanks alone has no text position
        // and never matches. For example, "   COM7 free" matches the start "COM7 ".
        size_t text = line.find_first_not_of(' ');
        if (text != std::string::npos && line.compare(text, start.size(), start) == 0) return line;
        begin = end + 1;
    }
    return std::string();
}

// Sets an environment variable for the rest of a scope. Because RunTool passes no environment
// block, every tool started in that scope inherits the variable.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        SetEnvironmentVariableA(name, value.c_str());
    }
    // Passing null deletes the variable rather than restoring an earlier value. Any value it had
    // before the scope is lost. `name_` is kept as a pointer, so the name must outlive the object;
    // the string literals used here do.
    ~ScopedEnvironment() { SetEnvironmentVariableA(name_, nullptr); }

private:
    const char* name_;
};

// Runs regsvr32 silently (/s), adding /u to unregister. It is true only when regsvr32 exits with
// 0.
bool Regsvr32(const std::string& path, bool unregister = false) {
    return testsupport::RunAndWait(std::string("regsvr32.exe /s ") + (unregister ? "/u " : "") + "\"" + path + "\"") == 0;
}

// Puts the component's registration back as it was: the other test programs expect
// the double they register themselves, not one of these folders.
class RegistrationGuard {
public:
    // Records which file the component's class is registered to before the test changes it.
    RegistrationGuard() : before_(cdhost::FindComponent("DrvDspl.v1_2")) {}
    // Unregisters whatever file the test left registered, then registers the earlier file again.
    // The earlier file is registered again only if one was registered and the file still exists.
    // The order matters: unregistering after re-registering would remove the registration being
    // restored.
    ~RegistrationGuard() {
        const cdhost::ComponentRegistration now = cdhost::FindComponent("DrvDspl.v1_2");
        if (now.registered && !now.path.empty()) Regsvr32(now.path, true);
        if (before_.registered && cdhost::FileExists(before_.path)) Regsvr32(before_.path);
    }

private:
    cdhost::ComponentRegistration before_;
};

// Command-line use needs no till state beyond the library beside the tool.
TEST(CdHostCommandLine, MistakesAreExplainedInOneLine) {
    // The guard object covers the whole test's runs of the tool.
    testsupport::CnfIniBackup cnf;
    struct Row {
        const char* args;
        DWORD exitCode;
        const char* says;
    };
    // Each row is one mistaken command line: the exit code expected (2 for every mistake here) and
    // a part of the single line the tool must print.
    const Row rows[] = {
        {"--frobnicate", 2, "unknown option \"--frobnicate\" (type CdHost.exe help)"},
        {"--display", 2, "--display needs a value"},
        {"--speed fast", 2, "--speed needs a number above 0"},
        {"create", 2, "\"create\" works in a script or at the prompt"},
        {"nosuch.cds", 2, "no command or script \"nosuch.cds\""},
        {"version extra", 2, "version takes no arguments"},
        {"set-timeout Foo 5", 2, "no programme \"Foo\"; OnSale (after a sale) or TimeOut (idle)"},
        {"set-timeout PowerOn 5", 2, "PowerOn has no delay"},
        {"set-timeout OnSale abc", 2, "\"abc\" is not a number of seconds"},
        {"set-timeout OnSale -5", 2, "a delay is 0 to 86399 seconds"},
        {"set-timeout OnSale", 2, "set-timeout PROGRAMME SECONDS, e.g. set-timeout OnSale 20"},
        {"set CustDisplayPort 7", 2, "the library uses no key \"CustDisplayPort\""},
        {"set", 2, "set KEY VALUE"},
    };
    // Every row runs the component build's tool as a fresh process. The trace names the arguments,
    // so a failure points at the row that broke.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        const ToolRun run = RunTool(Folder("component"), row.args);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
        EXPECT_TRUE(Has(run.output, row.says)) << run.output;
        // Exactly one newline in the whole output: the explanation is one line, with nothing
        // printed before or after it.
        EXPECT_EQ(Count(run.output, "\n"), 1u) << run.output;
    }
}

TEST(CdHostCommandLine, HelpAndVersion) {
    // The three spellings of the help request must each exit with 0 and name every command listed.
    for (const char* args : {"help", "--help", "/?"}) {
        SCOPED_TRACE(args);
        const ToolRun run = RunTool(Folder("component"), args);
        EXPECT_EQ(run.exitCode, 0u);
        for (const char* command : {"version", "ports", "config", "selftest", "showdata PRICE LITRES",
                                    "set-timeout PROGRAMME SECONDS", "--display WHAT"})
            EXPECT_TRUE(Has(run.output, command)) << command;
    }
    // Both builds must report the same version line, their own build name, and the commit baked in
    // at compile time as CD_COMMIT.
    for (const char* folder : {"component", "direct"}) {
        for (const char* args : {"version", "--version"}) {
            SCOPED_TRACE(std::string(folder) + " " + args);
            const ToolRun run = RunTool(Folder(folder), args);
            EXPECT_EQ(run.exitCode, 0u) << run.output;
            EXPECT_TRUE(Has(run.output, "version       2.00 (GetVersion 200)")) << run.output;
            // The build and the commit come from the version resource, in English.
            EXPECT_TRUE(Has(run.output, std::string("CdHost.exe  commit ") + CD_COMMIT + "\n")) << run.output;
            EXPECT_TRUE(Has(run.output, std::string("  build         ") + folder + "\n")) << run.output;
            EXPECT_TRUE(Has(run.output, std::string("  commit        ") + CD_COMMIT + "\n")) << run.output;
            // No '?' may appear anywhere in the output. Text that could not be shown comes out as
            // question marks, so any '?' counts as unreadable text.
            EXPECT_EQ(std::string::npos, run.output.find('?')) << "unreadable text:\n" << run.output;
            // The direct build has no component: a technician is not sent looking for one.
            if (std::string(folder) == "direct")
                EXPECT_FALSE(Has(rtl::UpperCaseAscii(run.output), "COMPONENT")) << run.output;
            else
                EXPECT_TRUE(Has(run.output, "Component DrvDspl.v1_2")) << run.output;
        }
    }
    // A file with a version resource but without the library's exports.
    const ToolRun other = RunTool(Folder("component"), "version --dll C:\\windows\\system32\\comctl32.dll");
    // The tool exits with 2 for a file that is not the library. It still prints the file's version
    // and description, read from its version resource.
    EXPECT_EQ(other.exitCode, 2u);
    EXPECT_TRUE(Has(other.output, "it lacks the exports of CustomerDisplay.dll")) << other.output;
    EXPECT_TRUE(Has(other.output, "file version  ")) << other.output;
    EXPECT_TRUE(Has(other.output, "description   ")) << other.output;
}

// What the library made on a till, and entries of other programs beside it.
struct TillTraces {
    // The library's own key. Cleanup must remove it entirely.
    static constexpr const char* kLibraryKey = "SOFTWARE\\Tarvolin\\Orvex\\CustomerDisplay";
    // A key shared with other programs. Cleanup removes only the library's values from it.
    static constexpr const char* kEventsKey = "SOFTWARE\\Tarvolin\\Orvex\\RegistryEvents";
    // Creates `key` under HKEY_LOCAL_MACHINE if needed and writes `name` as a DWORD of 1. Only the
    // value's existence is checked later. ASSERT_EQ may be used here because the function returns
    // void.
    static void SetValue(const char* key, const char* name) {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                                 nullptr));
        const DWORD one = 1;
        RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
        RegCloseKey(k);
    }
    // True when `key` opens for reading under HKEY_LOCAL_MACHINE. Any failure to open, including a
    // missing key, counts as absent.
    static bool KeyExists(const char* key) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
        RegCloseKey(k);
        return true;
    }
    // True when `name` exists under `key`, whatever its type or data. A key that cannot be opened
    // also yields false.
    static bool ValueExists(const char* key, const char* name) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
        const bool there = RegQueryValueExA(k, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        RegCloseKey(k);
        return there;
    }
};

// The file is read in binary so that "\r\n" pairs survive. The cnf.ini checks below compare whole
// "\r\n"-separated fragments. A file that cannot be opened yields "".
std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each case first plants the library's registry value, a RegistryEvents value, a log file and a
// cnf.ini holding both library and foreign keys. It then runs cleanup and checks what went and
// what stayed.
TEST(CdHostCleanup, RemovesWhatTheLibraryMadeAndKeepsTheRest) {
    testsupport::CnfIniBackup cnf;
    // The folder holds no build of the library, so cleanup is shown to work without one.
    const std::string folder = Folder("empty");  // cleanup needs no library
    const std::string ini = config::CnfFileName();
    struct Case {
        const char* args;
        bool otherProgramInEvents;  // RegistryEvents holds another program's value too
        bool settingsGo;
    };
    // Plain cleanup keeps cnf.ini's settings and is run with RegistryEvents holding only the
    // library's value. --settings also removes the library's keys in cnf.ini and is run with
    // another program's value beside the library's.
    const Case cases[] = {{"cleanup", false, false}, {"cleanup --settings", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Planted again for each case, because the previous case's cleanup removed it.
        TillTraces::SetValue(TillTraces::kLibraryKey, "StartUnloadTime");
        TillTraces::SetValue(TillTraces::kEventsKey, "CustomerDisplay_CloseDLl_x (1, 2)");
        if (c.otherProgramInEvents) TillTraces::SetValue(TillTraces::kEventsKey, "OtherProgram_Save (3, 4)");
        CreateDirectoryA((folder + "LogFiles").c_str(), nullptr);
        std::ofstream(folder + "LogFiles\\CustomerDisplay.log") << "record\r\n";
        // The written cnf.ini puts the same key name, CustDisplayPortNum, in both [Port] and
        // [Other]. Cleanup must touch only [Port]. OtherPort is a key the library does not use and
        // must stay in either case.
        std::ofstream(ini, std::ios::binary) << "[Port]\r\nOtherPort=5\r\nCustDisplayPortNum=3\r\n"
                                                "CustomerDisplay_PowerOnLine1=HELLO\r\n[Other]\r\nCustDisplayPortNum=9\r\n";

        // Cleanup must succeed (exit 0) in both cases, whether or not cnf.ini is touched.
        const ToolRun run = RunTool(folder, c.args);
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        // The library's own key goes entirely, with all its values.
        EXPECT_FALSE(TillTraces::KeyExists(TillTraces::kLibraryKey)) << run.output;
        EXPECT_FALSE(TillTraces::ValueExists(TillTraces::kEventsKey, "CustomerDisplay_CloseDLl_x (1, 2)"));
        EXPECT_EQ(c.otherProgramInEvents, TillTraces::ValueExists(TillTraces::kEventsKey, "OtherProgram_Save (3, 4)"));
        // The parent key survives only when another program still has a value beneath it. In the
        // first case the whole tree emptied by cleanup is gone.
        EXPECT_EQ(c.otherProgramInEvents, TillTraces::KeyExists("SOFTWARE\\Tarvolin")) << run.output;
        // The log folder goes when only the library's log was in it.
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((folder + "LogFiles").c_str())) << run.output;
        const std::string text = ReadFileText(ini);
        // With --settings, [Port] loses CustDisplayPortNum and the greeting line, but OtherPort
        // and the [Other] section stay. Without it, the [Port] text is byte for byte as written.
        EXPECT_TRUE(Has(text, "OtherPort=5")) << text;
        EXPECT_TRUE(Has(text, "[Other]\r\nCustDisplayPortNum=9")) << text;
        EXPECT_EQ(!c.settingsGo, Has(text, "CustomerDisplay_PowerOnLine1=HELLO")) << text;
        EXPECT_EQ(!c.settingsGo, Has(text, "[Port]\r\nOtherPort=5\r\nCustDisplayPortNum=3")) << text;
        // The other program's value is deleted by hand, so the next case and later tests start
        // without it.
        HKEY events = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, TillTraces::kEventsKey, 0, KEY_SET_VALUE, &events) == ERROR_SUCCESS) {
            RegDeleteValueA(events, "OtherProgram_Save (3, 4)");
            RegCloseKey(events);
        }
    }
    // A log folder that holds another program's log stays, with that log.
    CreateDirectoryA((folder + "LogFiles").c_str(), nullptr);
    // A foreign log file is placed in the log folder before cleanup runs. The folder and that file
    // must survive; afterwards both are removed by hand.
    std::ofstream(folder + "LogFiles\\Other.log") << "other\r\n";
    const ToolRun run = RunTool(folder, "cleanup");
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((folder + "LogFiles\\Other.log").c_str())) << run.output;
    DeleteFileA((folder + "LogFiles\\Other.log").c_str());
    RemoveDirectoryA((folder + "LogFiles").c_str());
}

// Commands that need the library fail with exit code 2. Their message names the exact path
// searched and how to supply a build.
TEST(CdHostCommandLine, LibraryNotBesideTheTool) {
    testsupport::CnfIniBackup cnf;
    const std::string folder = Folder("empty");
    // An empty argument string (the interactive prompt) and a script name also need the library,
    // so they fail the same way.
    for (const char* args : {"selftest", "version", "", "session.cds"}) {
        SCOPED_TRACE(args);
        const ToolRun run = RunTool(folder, args);
        EXPECT_EQ(run.exitCode, 2u);
        EXPECT_TRUE(Has(run.output, "CustomerDisplay.dll not found: looked for " + folder + "CustomerDisplay.dll."))
            << run.output;
        EXPECT_TRUE(Has(run.output, "Copy one build of the library into " + folder)) << run.output;
        EXPECT_TRUE(Has(run.output, "direct\\CustomerDisplay.dll")) << run.output;
    }
    // What needs no library works without it.
    EXPECT_EQ(RunTool(folder, "help").exitCode, 0u);
    // help, config and ports do not load the library, so they exit with 0 in a folder without it.
    EXPECT_EQ(RunTool(folder, "config").exitCode, 0u);
    EXPECT_EQ(RunTool(folder, "ports").exitCode, 0u);
    // With --dll the path searched is the one given. The advice to copy a build into the tool's
    // folder is left out, since the technician named another place.
    const ToolRun named = RunTool(folder, "selftest --dll C:\\nowhere\\CustomerDisplay.dll");
    EXPECT_TRUE(Has(named.output, "looked for C:\\nowhere\\CustomerDisplay.dll.")) << named.output;
    EXPECT_FALSE(Has(named.output, "Copy one build")) << named.output;
}

// Tests that set up a till: cnf.ini saved and emptied, the registration put back afterwards.
class CdHostTill : public ::testing::Test {
protected:
    // Member order matters: the registration guard is destroyed before the cnf.ini backup object,
    // because members are destroyed in reverse order.
    testsupport::CnfIniBackup cnf_;
    RegistrationGuard registration_;
};

// Writes raw texts for a range of keys, some usable and some not. It then checks that each line of
// "config" shows the value used, marks defaults with " *", and follows an unusable text with a
// "cannot be used: " line giving the reason.
TEST_F(CdHostTill, ConfigShowsTheValuesInUseDefaultsAndUnusableTexts) {
    // Before anything is written, config reports the missing file and puts every setting at its
    // default.
    EXPECT_TRUE(Has(RunTool(Folder("component"), "config").output, "(no such file: every setting is at its default)"));
    // The user's decimal separator is set to ',' for the rest of the test. Delays written with '.'
    // are then unusable, and the tool writes delays with ','.
    testsupport::DecimalSeparator comma(",");
    testsupport::WriteCnfRaw("CustDisplayPortNum", "COM7");
    testsupport::WriteCnfRaw("CustDisplayEnabled", "1");
    testsupport::WriteCnfRaw("CustDisplayBrightness", "abc");
    testsupport::WriteCnfRaw("CustomerDisplay_OnSaleTimeOut", "0.0002");
    testsupport::WriteCnfRaw("CustomerDisplay_TimeOutOnCyrcle2", "true");
    testsupport::WriteCnfRaw("CustomerDisplay_PowerOnLine2", "`  АЗС Северная  `");
    testsupport::WriteCnfRaw("CustDisplayCommandSet", "Epson");
    // The delay as the tool writes it: a fraction of a day with this user's separator.
    const ToolRun set = RunTool(Folder("component"), "set-timeout TimeOut 90");
    EXPECT_EQ(set.exitCode, 0u) << set.output;
    // 90 s is 90/86400 of a day, that is 0.00104166666666667, written with the comma separator and
    // described as 1 min 30 s.
    EXPECT_TRUE(Has(set.output, "set CustomerDisplay_TimeOutTimeOut 0,00104166666666667 (1 min 30 s)")) << set.output;

    const ToolRun run = RunTool(Folder("component"), "config");
    ASSERT_EQ(run.exitCode, 0u);
    struct Row {
        const char* key;
        const char* shows;
        bool isDefault;
        const char* problem;
    };
    // Each key carries a trailing blank, so "CustDisplayBrightness " cannot match the line of
    // CustDisplayBrightnessTimeOut. For OnSaleTimeOut, "0.0002" uses '.' where this user's
    // separator is ','. The default is taken instead: 20 s, that is 20/86400 =
    // 0,000231481481481481 of a day.
    const Row rows[] = {
        {"CustDisplayPortNum ", " 0 *  (no port)", true, "\"COM7\" is not a whole number (write 7 for COM7)"},
        {"CustDisplayEnabled ", " 1  (on)", false, nullptr},
        {"CustDisplayBrightness ", " 4 *", true, "\"abc\" is not a whole number"},
        {"CustDisplayBrightnessTimeOut ", " 50 *  (ms)", true, nullptr},
        {"CustDisplayCommandSet ", " ESCPOS  (ESC/POS customer display, \"Epson mode\")", false, nullptr},
        {"CustDisplayCharTable ", " 17 *  (ESC/POS: the number of the code page 866 table)", true, nullptr},
        {"CustDisplayMonitor ", " 2 *  (SCREEN: the monitor by number, the last one when absent)", true, nullptr},
        {"CustDisplayWindowWidth ", " 640 *  (SCREEN: pixels, when the window shares the only monitor)", true, nullptr},
        {"CustDisplayWindowHeight ", " 160 *  (SCREEN: pixels, when the window shares the only monitor)", true,
         nullptr},
        {"CustomerDisplay_OnSaleTimeOut ", " 0,000231481481481481 *  (20 s)", true,
         "\"0.0002\" has the decimal separator \".\"; this user's is \",\""},
        {"CustomerDisplay_TimeOutTimeOut ", " 0,00104166666666667  (1 min 30 s)", false, nullptr},
        {"CustomerDisplay_TimeOutOnCyrcle2 ", " 0 *  (static)", true, "only the digit 1 switches it on"},
        {"CustomerDisplay_PowerOnLine1 ", u8" \" ДОБРО ПОЖАЛОВАТЬ!\" *", true, nullptr},
        {"CustomerDisplay_PowerOnLine2 ", u8" \"  АЗС Северная  \"", false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        // A key that config did not print gives "", which fails the Has check below.
        const std::string line = LineStarting(run.output, row.key);
        EXPECT_TRUE(Has(line, row.shows)) << line;
        // " *" anywhere in the line is the default marker. A value text containing " *" would
        // confuse this check; none of the rows has one.
        EXPECT_EQ(Has(line, " *"), row.isDefault) << line;
        const size_t at = run.output.find(line);
        // `next` is the line after the key's line. It starts one past the key line's newline and
        // runs to the following newline. For a last line with no newline, find returns npos, and
        // substr clamps the length to the end of the output.
        const std::string next = run.output.substr(at + line.size() + 1, run.output.find('\n', at + line.size() + 1) - at - line.size() - 1);
        if (row.problem) EXPECT_TRUE(Has(next, "cannot be used: ") && Has(next, row.problem)) << next;
        else EXPECT_FALSE(Has(next, "cannot be used")) << next;
    }
    EXPECT_TRUE(Has(run.output, "\nProgrammes (both builds):")) << run.output;
    // A table number outside a byte: shown as the default the library takes instead.
    testsupport::WriteCnfRaw("CustDisplayCharTable", "300");
    // 300 does not fit in a byte, so the line shows the library's default table, 17, marked as
    // default, and the problem names the range 0 to 255.
    const std::string table = RunTool(Folder("component"), "config").output;
    const std::string tableLine = LineStarting(table, "CustDisplayCharTable ");
    EXPECT_TRUE(Has(tableLine, " 17 *")) << tableLine;
    EXPECT_TRUE(Has(table, "cannot be used: \"300\" is not a number from 0 to 255")) << table;
    // The tool only reads: the probe limit the library writes back at its start is still missing.
    char value[16] = {};
    // The default "missing" is returned only when the key is absent. This proves that no config
    // run wrote the probe limit into the file.
    GetPrivateProfileStringA("Port", "CustDisplayBrightnessTimeOut", "missing", value, sizeof value,
                             testsupport::CnfPath().c_str());
    EXPECT_STREQ(value, "missing");
}

// Reads one key straight from cnf.ini. "<missing>" tells an absent key apart from an empty value.
// Values longer than 255 characters come back truncated.
std::string CnfValue(const char* section, const char* key) {
    char value[256] = {};
    // "<missing>" is the default returned for an absent key.
    GetPrivateProfileStringA(section, key, "<missing>", value, sizeof value, testsupport::CnfPath().c_str());
    return value;
}

// A session tried at a till runs on its own settings: the library's keys come back as
// they were, other programs' keys are not touched; --keep-settings keeps the session's.
TEST_F(CdHostTill, SessionPutsTheTillsSettingsBack) {
    const std::string folder = Folder("component");
    // The component build needs its DrvDspl.dll registered from this folder. The fixture's guard
    // undoes this registration afterwards.
    ASSERT_TRUE(Regsvr32(folder + "DrvDspl.dll"));
    testsupport::WriteCnfRaw("CustomerDisplay_OnSaleTimeOut", "0,000231481481481481");
    testsupport::WriteCnfRaw("CustomerDisplay_PowerOnLine1", "`  АЗС \"Северная\"  `");
    WritePrivateProfileStringA("Port", "OtherProgramKey", "5", testsupport::CnfPath().c_str());
    const std::string script = folder + "greeting.cds";
    // The script changes two keys already in the file and adds one, OnExitLine1. It then runs the
    // library for a short time.
    std::ofstream(script, std::ios::binary) << u8"set CustomerDisplay_PowerOnLine1 ТЕСТ\n"
                                               u8"set-timeout OnSale 2\n"
                                               u8"set CustomerDisplay_OnExitLine1 ПОКА\n"
                                               u8"create\nwait 300\nclose\n";
    // --display component reads the greeting back from the component. --no-log keeps the log out
    // of the output.
    const ToolRun run = RunTool(folder, "--display component --no-log greeting.cds");
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    ExpectHas(run.output, u8"ТЕСТ");
    EXPECT_TRUE(Has(run.output, "this session changes cnf.ini for its own run only")) << run.output;
    EXPECT_TRUE(Has(run.output, "of the library's keys in cnf.ini put back as they were before the session"))
        << run.output;
    // The delay written before the session is back, with its comma unchanged.
    EXPECT_EQ(CnfValue("Port", "CustomerDisplay_OnSaleTimeOut"), "0,000231481481481481");
    // As stored: back-quotes and inner quotes kept.
    EXPECT_EQ(CnfValue("Port", "CustomerDisplay_PowerOnLine1"), "`  \xC0\xC7\xD1 \"\xD1\xE5\xE2\xE5\xF0\xED\xE0\xFF\"  `");
    EXPECT_EQ(CnfValue("Port", "CustomerDisplay_OnExitLine1"), "<missing>");
    // The library writes its probe limit back at every start: gone again with the session.
    EXPECT_EQ(CnfValue("Port", "CustDisplayBrightnessTimeOut"), "<missing>");
    // A key the library does not use was never part of the session's changes, so it keeps its
    // value.
    EXPECT_EQ(CnfValue("Port", "OtherProgramKey"), "5");

    // --display none runs the same script without reading the display back. --keep-settings leaves
    // the session's values in cnf.ini.
    const ToolRun kept = RunTool(folder, "--display none --no-log --keep-settings greeting.cds");
    EXPECT_EQ(kept.exitCode, 0u) << kept.output;
    EXPECT_TRUE(Has(kept.output, "the session's settings stay in cnf.ini (--keep-settings)")) << kept.output;
    // OnExitLine1, which the script added, is still in the file after this run. It is compared as
    // the raw bytes stored.
    EXPECT_EQ(CnfValue("Port", "CustomerDisplay_OnExitLine1"), "\xCF\xCE\xCA\xC0");
    DeleteFileA(script.c_str());
}

// set writes what the library can use; anything else only when told to.
TEST_F(CdHostTill, SetRefusesAValueTheLibraryCannotUse) {
    testsupport::DecimalSeparator comma(",");
    // "COM7" is not a whole number, so set refuses it with exit code 2, leaves the file untouched,
    // and names the --force spelling.
    const ToolRun refused = RunTool(Folder("component"), "set CustDisplayPortNum COM7");
    EXPECT_EQ(refused.exitCode, 2u) << refused.output;
    EXPECT_TRUE(Has(refused.output, "?? set: CustDisplayPortNum not written: the library cannot use it: ")) << refused.output;
    EXPECT_TRUE(Has(refused.output, "set --force CustDisplayPortNum")) << refused.output;
    EXPECT_EQ(CnfValue("Port", "CustDisplayPortNum"), "<missing>");

    const ToolRun usable = RunTool(Folder("component"), "set CustDisplayPortNum 7");
    EXPECT_EQ(usable.exitCode, 0u) << usable.output;
    EXPECT_EQ(CnfValue("Port", "CustDisplayPortNum"), "7");

    // --force writes the text as given, even with '.' under a ',' separator. The tool still says
    // why the library cannot use it.
    const ToolRun forced = RunTool(Folder("component"), "set --force CustomerDisplay_OnSaleTimeOut 0.0002");
    EXPECT_EQ(forced.exitCode, 0u) << forced.output;
    EXPECT_TRUE(Has(forced.output, "(forced; the library cannot use it: ")) << forced.output;
    EXPECT_EQ(CnfValue("Port", "CustomerDisplay_OnSaleTimeOut"), "0.0002");
}

TEST_F(CdHostTill, PortsListsWhatTheSystemGives) {
    // Both names come from the pseudo-terminal wrapper. Without them the test cannot run, and it
    // stops with a pointer to the wrapper.
    const char* port = getenv("CD_PTY_PORT");
    const char* peer = getenv("CD_PTY_PEER_PORT");
    ASSERT_TRUE(port && peer) << "run under serial/tests/with-pty.sh";
    testsupport::WriteCnfRaw("CustDisplayPortNum", port);
    const ToolRun run = RunTool(Folder("direct"), "ports");
    EXPECT_EQ(run.exitCode, 0u);
    // The blank after the number keeps COM1 from matching the line of COM12. The port configured
    // in cnf.ini must be listed as free and marked as the one CustDisplayPortNum names.
    const std::string ours = LineStarting(run.output, std::string("COM") + port + " ");
    EXPECT_TRUE(Has(ours, "free")) << run.output;
    EXPECT_TRUE(Has(ours, "<- CustDisplayPortNum")) << run.output;
    EXPECT_TRUE(Has(LineStarting(run.output, std::string("COM") + peer + " "), "free")) << run.output;
    // Whether another program holds a port cannot be shown here: Wine lets a second
    // program open a serial device that Windows would refuse.
}

// A script as an integrator writes one: prices with a decimal comma, and each mistake
// one line that says what is wrong, the rest of the script still running.
TEST_F(CdHostTill, ScriptAcceptsADecimalCommaAndExplainsEachMistake) {
    // The script is run under a ',' decimal separator, so "52,30" is a valid price and "52.3x" is
    // not.
    testsupport::DecimalSeparator comma(",");
    const std::string folder = Folder("component");
    ASSERT_TRUE(Regsvr32(folder + "DrvDspl.dll"));
    const std::string script = folder + "mistakes.cds";
    {
        std::ofstream out(script, std::ios::binary);
        out << "\xEF\xBB\xBF"  // the mark Notepad puts before UTF-8
            << u8"create\n"
               u8"showdata 52,30 20\n"
               u8"wait 200\n"
               u8"showdata 52.3x 20\n"
               u8"showdata 52,30\n"
               u8"showline abc Касса\n"
               u8"set-timeout OnSale 1,5,2\n"
               u8"wait abc\n"
               u8"frobnicate\n"
               u8"selftest\n"
            << "showline 20 Касса 3\n"  // a line in code page 1251, as Notepad saves "ANSI"
            << u8"wait 200\n"
               u8"close\n";
    }
    // Exit code 2 is the verdict for a script with mistakes, even though the valid commands all
    // ran.
    const ToolRun run = RunTool(folder, "--display component --no-log mistakes.cds");
    EXPECT_EQ(run.exitCode, 2u) << run.output;  // the script had mistakes
    EXPECT_TRUE(Has(run.output, "> ShowData price 52,30, litres 20")) << run.output;
    // Price 52,30 times 20 litres gives the sum 52,30 × 20 = 1046,00, drawn inside the frame of
    // the display.
    ExpectHas(run.output, u8"│Цена 52,30 Л 20,00  │");
    ExpectHas(run.output, u8"│Сумма  1046,00      │");
    ExpectHas(run.output, u8"│Касса 3             │");
    const char* mistakes[] = {
        "?? showdata: \"52.3x\" is not a price (write 52.30 or 52,30)",
        "?? showdata: showdata PRICE LITRES, e.g. showdata 52,30 20",
        "?? showline: \"abc\" is not a position",
        "?? set-timeout: \"1,5,2\" is not a number of seconds",
        "?? wait: \"abc\" is not a number of milliseconds",
        "?? unknown command \"frobnicate\" (type help for the commands)",
        "?? selftest runs on its own",
    };
    for (const char* m : mistakes) EXPECT_TRUE(Has(run.output, m)) << m;
    EXPECT_EQ(Count(run.output, "?? "), sizeof mistakes / sizeof *mistakes) << run.output;
    DeleteFileA(script.c_str());

    // The same commands typed at the prompt.
    const ToolRun typed = RunTool(folder, "--display none --no-log", "help\nconfig\nshowdata 1,5 2\nquit\n");
    // Input lines fed through standard input act as typed commands. "quit" ends the prompt with
    // exit code 0, and "cd> " is the prompt text.
    EXPECT_EQ(typed.exitCode, 0u) << typed.output;
    EXPECT_TRUE(Has(typed.output, "cd> ")) << typed.output;
    EXPECT_TRUE(Has(typed.output, "Checking a till")) << typed.output;
    EXPECT_TRUE(Has(typed.output, "CustDisplayPortNum")) << typed.output;
}

TEST_F(CdHostTill, SelfTestOfTheComponentBuildPasses) {
    const std::string folder = Folder("component");
    ASSERT_TRUE(Regsvr32(folder + "DrvDspl.dll"));
    testsupport::WriteCnfRaw("CustomerDisplay_PowerOnLine2", "АЗС Северная");
    testsupport::WriteCnfRaw("CustomerDisplay_OnExitLine1", "ДО СВИДАНИЯ!");
    testsupport::WriteCnfRaw("CustomerDisplay_OnExitOnCyrcle2", "1");
    testsupport::WriteCnfRaw("CustomerDisplay_OnExitLine2", "Касса закрыта");

    // With --display component the tool reads back what the component showed. Every one of the six
    // steps must pass and the display must be confirmed.
    const ToolRun watched = RunTool(folder, "selftest --display component");
    EXPECT_EQ(watched.exitCode, 0u) << watched.output;
    EXPECT_TRUE(Has(watched.output, "selftest: pass (6 steps, the display checked)")) << watched.output;
    for (const char* step : {"[1/6] greeting: CreateDLl: pass", "[2/6] sale: ShowData price 52.30, 20 litres: pass",
                             "[3/6] Russian line: ShowLineAt 20: pass", "[4/6] running text: ScrollLine: pass",
                             "[5/6] clear: Clear: pass", "[6/6] farewell: CloseDLl: pass"})
        EXPECT_TRUE(Has(watched.output, step)) << step;
    ExpectHas(watched.output, u8"display  | ДОБРО ПОЖАЛОВАТЬ!  |  |АЗС Северная        |");
    ExpectHas(watched.output, u8"display  |ДО СВИДАНИЯ!        |  runs: \"Касса закрыта\"");
    ExpectHas(watched.output, u8"log [warning] Обращение к устаревшему методу ShowData()  (written at every ShowData)");
    ExpectHas(watched.output, std::string(u8"log [info] Запуск: CustomerDisplay.dll версии 2.00, вывод через компонент "
                                          u8"DrvDspl.v1_2; порт не задан (0), включён 0, яркость 4, таймаут яркости 50 "
                                          u8"мс; файл компонента \"") + folder + "DrvDspl.dll\"");

    // Without --display nothing is read back, so the verdict rests on the log and no "display  |"
    // lines appear.
    const ToolRun logOnly = RunTool(folder, "selftest");
    EXPECT_EQ(logOnly.exitCode, 0u) << logOnly.output;
    EXPECT_TRUE(Has(logOnly.output, "selftest: pass (6 steps, by the log only)")) << logOnly.output;
    EXPECT_FALSE(Has(logOnly.output, "display  |")) << logOnly.output;
}

// Each screen waits for the technician's answer; a "no" fails its step, no answer leaves
// it unconfirmed, and the verdict lists both.
TEST_F(CdHostTill, SelfTestWaitsForTheTechnicianOnEachScreen) {
    const std::string folder = Folder("component");
    ASSERT_TRUE(Regsvr32(folder + "DrvDspl.dll"));
    // One answer per screen, in step order: y, n, an empty line, yes, Y, y. The "n" fails screen
    // 2. The empty answer leaves screen 3 unconfirmed without failing it. "yes" and "Y" count as
    // confirmations. The failed step makes the exit code 1.
    const ToolRun run = RunTool(folder, "selftest --confirm", "y\nn\n\nyes\nY\ny\n");
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    ExpectHas(run.output, u8"the display should show | ДОБРО ПОЖАЛОВАТЬ!  |");
    ExpectHas(run.output, u8"the display should show |                    |  runs: \"Бегущая строка: проверка дисплея покупателя\"");
    EXPECT_TRUE(Has(run.output, "NOT as expected: FAIL; step FAIL")) << run.output;
    EXPECT_TRUE(Has(run.output, "Screens confirmed by the technician: 1, 4, 5, 6; not confirmed: 2, 3")) << run.output;
    EXPECT_TRUE(Has(run.output, "selftest: FAIL (step 2)")) << run.output;

    // The end of the input answers nothing: every screen unconfirmed, the log decides.
    const ToolRun silent = RunTool(folder, "selftest --confirm");
    // With no input, stdin ends at once, so no screen is confirmed. No screen is refused either,
    // so the log's verdict of pass stands with exit code 0.
    EXPECT_EQ(silent.exitCode, 0u) << silent.output;
    EXPECT_TRUE(Has(silent.output, "Screens confirmed by the technician: none; not confirmed: 1, 2, 3, 4, 5, 6"))
        << silent.output;
}

TEST_F(CdHostTill, SelfTestFailsOnWhatTheLogShows) {
    const std::string folder = Folder("component");
    ASSERT_TRUE(Regsvr32(folder + "DrvDspl.dll"));
    {
        // The variable is read by the component double that the tool loads, since child processes
        // inherit it. Here it makes the running-text call fail, so step 4 fails while step 5 still
        // runs.
        ScopedEnvironment failing("DRVDSPL_SETTINGS", "fail:VFDRunStr=display busy");
        const ToolRun run = RunTool(folder, "selftest");
        EXPECT_EQ(run.exitCode, 1u) << run.output;
        EXPECT_TRUE(Has(run.output, "[4/6] running text: ScrollLine: FAIL")) << run.output;
        EXPECT_TRUE(Has(run.output, "log [failure] ScrollLine: ")) << run.output;
        EXPECT_TRUE(Has(run.output, "[5/6] clear: Clear: pass")) << run.output;
        EXPECT_TRUE(Has(run.output, "selftest: FAIL (step 4)")) << run.output;
    }
    {
        // A display that does not answer the brightness probe in time: the greeting fails
        // and the outputs after it are not run.
        testsupport::WriteCnfRaw("CustDisplayPortNum", "3");
        // A port and the on switch make the library probe the brightness. The delay asked of the
        // double then makes the greeting fail. The block scope removed the previous variable
        // first, so only the delay applies.
        testsupport::WriteCnfRaw("CustDisplayEnabled", "1");
        ScopedEnvironment slow("DRVDSPL_SETTINGS", "delay:Brightness=120");
        const ToolRun run = RunTool(folder, "selftest");
        EXPECT_EQ(run.exitCode, 1u) << run.output;
        EXPECT_TRUE(Has(run.output, "[1/6] greeting: CreateDLl: FAIL")) << run.output;
        ExpectHas(run.output, u8"log [warning] Инициализация драйвера заняла длительное время");
        EXPECT_TRUE(Has(run.output, "[2/6] sale: ShowData price 52.30, 20 litres: skipped (the greeting failed")) << run.output;
    }
}

// A copy of the component registered from another folder: the library uses it, the
// tool says so, and the display the technician watches stays dark.
TEST_F(CdHostTill, SelfTestSeesAComponentRegisteredElsewhere) {
    // The double is registered from a folder other than the tool's. The library then uses that
    // copy, and the display read from the folder beside the library stays dark.
    const std::string elsewhere = Folder("elsewhere") + "DrvDspl.dll";
    ASSERT_TRUE(Regsvr32(elsewhere));
    const ToolRun version = RunTool(Folder("component"), "version");
    EXPECT_TRUE(Has(version.output, "Component DrvDspl.v1_2  " + elsewhere)) << version.output;
    EXPECT_TRUE(Has(version.output, "not the DrvDspl.dll beside the library (" + Folder("component") + "DrvDspl.dll)"))
        << version.output;

    // The greeting expected never reaches the display that is read, so step 1 fails and the run
    // ends with exit code 1.
    const ToolRun run = RunTool(Folder("component"), "selftest --display component");
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_TRUE(Has(run.output, "[1/6] greeting: CreateDLl: FAIL")) << run.output;
    ExpectHas(run.output, u8"expected | ДОБРО ПОЖАЛОВАТЬ!  |");
    // The library's own start record names the copy it runs with.
    ExpectHas(run.output, std::string(u8"; файл компонента \"") + elsewhere + "\"");
}

TEST_F(CdHostTill, SelfTestOfTheDirectBuildOnTheLine) {
    const char* port = getenv("CD_PTY_PORT");
    const char* peer = getenv("CD_PTY_PEER_PORT");
    ASSERT_TRUE(port && peer) << "run under serial/tests/with-pty.sh";
    testsupport::WriteCnfRaw("CustDisplayPortNum", port);
    // The library writes to one end of the pseudo-terminal pair, and the tool reads the display's
    // line from the other end, named after --display.
    const ToolRun run = RunTool(Folder("direct"), std::string("selftest --display COM") + peer);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_TRUE(Has(run.output, "selftest: pass (6 steps, the display checked)")) << run.output;
    ExpectHas(run.output, u8"display  |Цена 52.30 Л 20.00  |  |Сумма  1046.00      |");
    ExpectHas(run.output, u8"display  |                    |  runs: \"Бегущая строка: проверка дисплея покупателя\"");
    ExpectHas(run.output, u8"display  |                    |  |Тест: АБВЭЮЯ абвэюя |");
    // The start record is information: it passes the step.
    ExpectHas(run.output, u8"log [info] Запуск: CustomerDisplay.dll версии 2.00, прямой вывод в COM-порт; порт COM" +
                              std::string(port));

    // Nothing reads the line: the self-test says so plainly, and passes by the log alone.
    const ToolRun unread = RunTool(Folder("direct"), "selftest");
    // Without --display the line is not read back. The verdict is still pass, but it says the log
    // alone decided, and the direct build's output never mentions a component.
    EXPECT_EQ(unread.exitCode, 0u) << unread.output;
    EXPECT_TRUE(Has(unread.output, "Display  NOT READ BACK: nothing here reads the display's line")) << unread.output;
    EXPECT_TRUE(Has(unread.output, "selftest: pass (6 steps, by the log only: the line was not read back)"))
        << unread.output;
    EXPECT_FALSE(Has(rtl::UpperCaseAscii(unread.output), "COMPONENT")) << unread.output;

    // No line on the port: the start fails, and says why.
    testsupport::WriteCnfRaw("CustDisplayPortNum", "99");
    // No COM99 exists here, so the library cannot open its port. The start fails with the error
    // shown as the fault, and the self-test exits with 1.
    const ToolRun dark = RunTool(Folder("direct"), std::string("selftest --display COM") + peer);
    EXPECT_EQ(dark.exitCode, 1u) << dark.output;
    EXPECT_TRUE(Has(dark.output, "log [error] CreateDLL: Can't open COM99  <- fault")) << dark.output;
    ExpectHas(dark.output, u8"expected | ДОБРО ПОЖАЛОВАТЬ!  |");
}

// A till with the customer's screen: the self-test finds the set in cnf.ini, reads the
// window back by itself, and shows the test pattern there.
TEST_F(CdHostTill, SelfTestOfTheDirectBuildOnTheScreen) {
    // Skipped when the system reports no monitor, because the customer's screen window needs one.
    if (GetSystemMetrics(SM_CMONITORS) < 1) GTEST_SKIP() << "needs a display (xvfb-run)";
    testsupport::WriteCnfRaw("CustDisplayCommandSet", "SCREEN");
    const ToolRun version = RunTool(Folder("direct"), "version");
    ExpectHas(version.output, "the direct build draws on the customer's screen");
    // In SCREEN mode the self-test reads the window back by itself, so both spellings must pass
    // with seven steps. The extra step is the test pattern.
    for (const char* args : {"selftest", "selftest --display screen"}) {
        SCOPED_TRACE(args);
        const ToolRun run = RunTool(Folder("direct"), args);
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        ExpectHas(run.output, "Display  read back from the customer's screen window");
        EXPECT_TRUE(Has(run.output, "selftest: pass (7 steps, the display checked)")) << run.output;
        ExpectHas(run.output, "[2/7] test pattern: ShowLineAt 0, both lines: pass");
        ExpectHas(run.output, u8"display  |Цена 52.30 Л 20.00  |  |Сумма  1046.00      |");
        ExpectHas(run.output, u8"display  |                    |  |Тест: АБВЭЮЯ абвэюя |");
        // The start record names the command set and monitor 2, the default the config test shows
        // for CustDisplayMonitor.
        ExpectHas(run.output, u8"система команд SCREEN, монитор 2");
    }
}

// The same till with a display in ESC/POS mode: the self-test reads the line as such a
// display does, and the running text is moved by the library.
TEST_F(CdHostTill, SelfTestOfTheDirectBuildInEscPosMode) {
    const char* port = getenv("CD_PTY_PORT");
    const char* peer = getenv("CD_PTY_PEER_PORT");
    ASSERT_TRUE(port && peer) << "run under serial/tests/with-pty.sh";
    testsupport::WriteCnfRaw("CustDisplayPortNum", port);
    // ESC/POS mode on the same pseudo-terminal. The line is read as such a display reads it, and
    // the start record names table 17, the default of CustDisplayCharTable.
    testsupport::WriteCnfRaw("CustDisplayCommandSet", "ESCPOS");
    const ToolRun run = RunTool(Folder("direct"), std::string("selftest --display COM") + peer);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_TRUE(Has(run.output, "selftest: pass (6 steps, the display checked)")) << run.output;
    ExpectHas(run.output, u8"display  |Цена 52.30 Л 20.00  |  |Сумма  1046.00      |");
    ExpectHas(run.output, u8"display  |                    |  |Тест: АБВЭЮЯ абвэюя |");
    ExpectHas(run.output, u8"система команд ESCPOS, таблица символов 17");
}

}  // namespace
