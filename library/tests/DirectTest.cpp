// The direct build of the library end to end: CustomerDisplay.dll of library/direct,
// loaded and called by the test host as the point-of-sale program does, its display
// port a pseudo-terminal (with-pty.sh) whose far end the test reads byte for byte and
// decodes into what the buyer sees. Each test starts from an empty cnf.ini (only the
// port number written) and an empty log, and puts cnf.ini back afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DisplayDecoder.h"
#include "PtyPeer.h"
#include "TestHost.h"
#include "TestSupport.h"
#include "Win32.h"

using namespace testsupport;
using Blocks = std::vector<std::string>;

namespace {

const Blocks kStartUp = {"\x0C", "\x1B\x40", "\x1B\x63\x52", std::string("\x1B\x5F\x00", 3)};
const char kCursorHome[] = "\x1B\x5B\x48\x0B";
// A COM port number no test maps: opening it fails.
constexpr int kMissingPort = 250;

double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& t) {
        return ((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

std::string Join(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}

size_t CountContaining(const std::vector<std::string>& lines, const std::string& part) {
    size_t n = 0;
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) ++n;
    return n;
}

// The records that tell of a fault: all but the information records.
std::vector<std::string> Faults(const std::vector<std::string>& lines) {
    std::vector<std::string> faults;
    for (const std::string& line : lines)
        if (line.find(" [инф] ") == std::string::npos) faults.push_back(line);
    return faults;
}

bool EndsWith(const std::string& line, const std::string& tail) {
    return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// The library is loaded once for the whole program, as the till's host keeps it
// loaded across working periods; each test is one working period (CreateDLl to
// CloseDLl) and the unload is checked once at the end.
class DirectSession : public testing::Test {
protected:
    static void SetUpTestSuite() { host_ = new testhost::TestHost(ExeDir() + "CustomerDisplay.dll"); }
    static void TearDownTestSuite() {
        delete host_;
        host_ = nullptr;
        EXPECT_EQ(nullptr, GetModuleHandleA("CustomerDisplay.dll")) << "the library unloads completely";
    }

    void SetUp() override {
        setup_ = ptytest::ReadPtySetup();
        if (!setup_.Available()) GTEST_SKIP() << "needs the pseudo-terminal pair of with-pty.sh";
        ASSERT_TRUE(host_->Loaded());
        cnf_ = std::make_unique<CnfIniBackup>();
        DeleteLog();
        peer_ = std::make_unique<ptytest::PtyPeer>(setup_.peerPort);
        ASSERT_TRUE(peer_->IsOpen());
        violations_ = host_->Violations().size();
    }

    void TearDown() override {
        if (created_) host_->CloseDLl();
        created_ = false;
        if (host_) {
            const auto& v = host_->Violations();
            EXPECT_EQ(violations_, v.size()) << Join(std::vector<std::string>(v.begin() + violations_, v.end()));
        }
        peer_.reset();
        cnf_.reset();
    }

    void CreateOn(int port) {
        WriteCnfRaw("CustDisplayPortNum", std::to_string(port));
        host_->CreateDLl(reinterpret_cast<void*>(0x12345678));
        created_ = true;
    }

    // Reads as many bytes as `blocks` hold and compares them block by block (the line
    // keeps no block boundaries; the expected ones are laid over what came). Returns
    // what came.
    std::string ExpectOnLine(const Blocks& blocks) {
        std::string want;
        for (const auto& b : blocks) want += b;
        const std::string got = peer_->Read(want.size());
        std::string wantHex, gotHex;
        size_t at = 0;
        for (const auto& b : blocks) {
            const char* sep = wantHex.empty() ? "" : " / ";
            wantHex += sep + ptytest::Hex(b);
            gotHex += sep + ptytest::Hex(at < got.size() ? got.substr(at, b.size()) : std::string());
            at += b.size();
        }
        EXPECT_EQ(wantHex, gotHex);
        return got;
    }

    // Nothing more arrives for a while.
    void ExpectLineQuiet() { EXPECT_EQ("", ptytest::Hex(peer_->ReadUntilQuiet(300))); }

    ptytest::PtySetup setup_;
    std::unique_ptr<CnfIniBackup> cnf_;
    std::unique_ptr<ptytest::PtyPeer> peer_;
    size_t violations_ = 0;
    bool created_ = false;
    static testhost::TestHost* host_;
};

testhost::TestHost* DirectSession::host_ = nullptr;

TEST_F(DirectSession, StartUpSendsClearInitialiseAndHiddenCursor) {
    CreateOn(setup_.port);
    ExpectOnLine(kStartUp);
    ExpectLineQuiet();
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
}

// Price and sum go out as the two line commands, the Russian letters translated, and
// the buyer sees them on the two lines.
TEST_F(DirectSession, ShowDataPutsPriceAndSumOnTheTwoLines) {
    DecimalSeparator comma(",");
    CreateOn(setup_.port);
    std::string stream = ExpectOnLine(kStartUp);
    host_->ShowData(10, 45.5);
    stream += ExpectOnLine({"\x0C",
                            "\x1B\x51\x41"
                            "\x96\xA5\xAD\xA0 45,50 \x8B 10,00\x0D",
                            "\x1B\x51\x42"
                            "\x91\xE3\xAC\xAC\xA0   455,00\x0D"});
    ExpectLineQuiet();

    emulator::DisplayDecoder decoder;
    decoder.Feed(stream);
    EXPECT_EQ(L"Цена 45,50 Л 10,00  ", decoder.LineText(0));
    EXPECT_EQ(L"Сумма   455,00      ", decoder.LineText(1));
    EXPECT_FALSE(decoder.CursorVisible());
    EXPECT_TRUE(decoder.RussianTable());
    EXPECT_TRUE(decoder.Unknown().empty());

    const auto log = LogLines();
    ASSERT_EQ(1u, log.size()) << Join(log);
    EXPECT_TRUE(EndsWith(log[0], "Обращение к устаревшему методу ShowData()")) << log[0];
}

TEST_F(DirectSession, TextScrollAndClearPutTheirSequencesOnTheLine) {
    CreateOn(setup_.port);
    ExpectOnLine(kStartUp);
    struct Case {
        const char* name;
        void (*call)(testhost::TestHost&);
        Blocks blocks;
    } cases[] = {
        // Text at the cursor: the Russian letters through the display's table (Ё, like
        // the code page's symbols, becomes a blank), bytes below 80 as the host sent them.
        {"ShowLineAt 25", [](testhost::TestHost& h) { h.ShowLineAt(25, "Ёлка"); },
         {"\x0C", kCursorHome, "\x1B\x6C\x06\x02", "\x20\xAB\xAA\xA0"}},
        {"ShowLineAt 0", [](testhost::TestHost& h) { h.ShowLineAt(0, "Цена"); },
         {"\x0C", kCursorHome, std::string("\x1B\x6C\x01\x01"), "\x96\xA5\xAD\xA0"}},
        {"ShowLineAt 20 Latin", [](testhost::TestHost& h) { h.ShowLineAt(20, "PUMP 3\t~"); },
         {"\x0C", kCursorHome, std::string("\x1B\x6C\x01\x02"), "PUMP 3\t~"}},
        {"ShowLineAt 39", [](testhost::TestHost& h) { h.ShowLineAt(39, "!"); },
         {"\x0C", kCursorHome, "\x1B\x6C\x14\x02", "!"}},
        // Position 40 is line 3: no cursor command, the text starts at home.
        {"ShowLineAt 40", [](testhost::TestHost& h) { h.ShowLineAt(40, "ok"); }, {"\x0C", kCursorHome, "ok"}},
        {"ShowLineAt 65535 is 0", [](testhost::TestHost& h) { h.ShowLineAt(65535, "a"); },
         {"\x0C", kCursorHome, "\x1B\x6C\x01\x01", "a"}},
        {"ScrollLine", [](testhost::TestHost& h) { h.ScrollLine("Добро"); },
         {"\x0C", "\x0C", "\x1B\x51\x44\x84\xAE\xA1\xE0\xAE\x0D"}},
        {"Clear", [](testhost::TestHost& h) { h.Clear(); }, {"\x0C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.call(*host_);
        ExpectOnLine(c.blocks);
    }
    ExpectLineQuiet();
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
}

// A Russian text at a position reads on the display as it does through ShowData.
TEST_F(DirectSession, RussianTextAtAPositionIsReadable) {
    CreateOn(setup_.port);
    std::string stream = ExpectOnLine(kStartUp);
    host_->ShowLineAt(0, "Цена");
    host_->ShowLineAt(20, "Колонка 3");
    stream += ExpectOnLine({"\x0C", kCursorHome, std::string("\x1B\x6C\x01\x01"), "\x96\xA5\xAD\xA0", "\x0C",
                            kCursorHome, std::string("\x1B\x6C\x01\x02"), "\x8A\xAE\xAB\xAE\xAD\xAA\xA0 3"});
    ExpectLineQuiet();
    emulator::DisplayDecoder decoder;
    decoder.Feed(stream);
    EXPECT_EQ(L"                    ", decoder.LineText(0));
    EXPECT_EQ(L"Колонка 3           ", decoder.LineText(1));
    EXPECT_TRUE(decoder.Unknown().empty());
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
}

// A running text of several thousand bytes (what the transmit ring's free space
// allows) reaches the line as one command, and the emulated display runs it whole.
TEST_F(DirectSession, LongRunningTextRunsWhole) {
    CreateOn(setup_.port);
    std::string stream = ExpectOnLine(kStartUp);
    std::string text;
    while (text.size() < 4000) text += "Акция: кофе в подарок! ";
    text.resize(4000);
    host_->ScrollLine(text);
    stream += peer_->Read(2 + 4 + text.size());
    ExpectLineQuiet();
    emulator::DisplayDecoder decoder;
    decoder.Feed(stream);
    for (const auto& u : decoder.Unknown()) ADD_FAILURE() << emulator::DescribeUnknown(u);
    EXPECT_TRUE(decoder.Running());
    ASSERT_EQ(text.size(), decoder.RunningText().size());
    EXPECT_EQ(L"Акция: кофе в подаро", decoder.LineText(1));
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
}

// The last command before CloseDLl on a line that drains slowly: the line is full (a
// write outstanding in the system, the ring full), the far end then reads at its own
// pace, and ShowLineAt followed at once by CloseDLl still puts the whole command on the
// line, so the display is not left inside a command.
TEST_F(DirectSession, LastShowLineAtBeforeCloseReachesASlowLineWhole) {
    CreateOn(setup_.port);
    ExpectOnLine(kStartUp);
    const std::string filler(3000, 'x');
    size_t records = LogLines().size(), calls = 0;
    unsigned refusedInARow = 0;
    while (refusedInARow < 6 && calls < 5000) {
        host_->ShowLineAt(0, filler);
        ++calls;
        const size_t now = LogLines().size();
        if (now > records) {
            ++refusedInARow;
            testhost::TestHost::Pump(50);
        } else {
            refusedInARow = 0;
        }
        records = now;
    }
    ASSERT_EQ(6u, refusedInARow) << "the line never stopped taking bytes";

    ptytest::SlowReader reader(*peer_, 512, 20);
    ASSERT_TRUE(testhost::TestHost::PumpUntil([&] {
        host_->ShowLineAt(20, "Колонка 3");
        const size_t now = LogLines().size();
        return std::exchange(records, now) == now;
    }, 60000)) << "the ring never took the last command";
    host_->CloseDLl();
    created_ = false;

    const std::string got = reader.Finish();
    const std::string last = std::string("\x0C") + kCursorHome + "\x1B\x6C\x01\x02" + "\x8A\xAE\xAB\xAE\xAD\xAA\xA0 3";
    ASSERT_GE(got.size(), last.size());
    EXPECT_EQ(ptytest::Hex(last), ptytest::Hex(got.substr(got.size() - last.size())));
    std::printf("%u bytes read from the slow line after %u calls\n", static_cast<unsigned>(got.size()),
                static_cast<unsigned>(calls));
    emulator::DisplayDecoder decoder;
    decoder.Feed(got);
    EXPECT_EQ(L"Колонка 3           ", decoder.LineText(1));
}

// The programme timers still run in this build; when they fire they send nothing.
TEST_F(DirectSession, ProgrammeTimersFireWithoutOutput) {
    // Both programmes due 0.2 s after an output (a tick before that time does nothing).
    const std::string fifthOfASecond = "2" + LocaleDecimalSeparator() + "31481481481481E-6";
    WriteCnfRaw("CustomerDisplay_OnSaleTimeOut", fifthOfASecond);
    WriteCnfRaw("CustomerDisplay_TimeOutTimeOut", fifthOfASecond);
    CreateOn(setup_.port);
    ExpectOnLine(kStartUp);
    host_->ShowData(1, 1);
    peer_->ReadUntilQuiet(300);  // the price and sum lines, and the programmes' time
    HWND window = FindWindowExA(HWND_MESSAGE, nullptr, "CustomerDisplayTimerWindow", nullptr);
    ASSERT_NE(nullptr, window);
    SendMessageA(window, WM_TIMER, 1, 0);
    SendMessageA(window, WM_TIMER, 2, 0);
    ExpectLineQuiet();
    EXPECT_EQ(1u, LogLines().size()) << "the ShowData warning only:\n" << Join(LogLines());
}

TEST_F(DirectSession, IdleHostWithOpenDisplayUsesNoProcessor) {
    CreateOn(setup_.port);
    ExpectOnLine(kStartUp);
    host_->ShowLineAt(0, "ЖДИТЕ");
    peer_->ReadUntilQuiet(300);
    const double cpuBefore = ProcessCpuSeconds();
    const ULONGLONG wallBefore = GetTickCount64();
    testhost::TestHost::Pump(10000);  // the host's message loop, idle
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall = (GetTickCount64() - wallBefore) / 1000.0;
    std::printf("process CPU time of an idle host with the direct display open: %.3f s in %.3f s\n", cpu, wall);
    EXPECT_LT(cpu, 1.0);
}

// The line goes away under the open port: no crash, no spinning; the first failed
// write is logged at once with the system's reason, and only once however often the
// writer retries; once the transmit ring is full every output fails and logs one
// record; CloseDLl still returns, and a start-up on the line brought back works again.
TEST_F(DirectSession, LineGoneWhileOpenLogsFailuresAndRecovers) {
    CreateOn(setup_.port);
    ExpectOnLine(kStartUp);
    peer_.reset();
    ASSERT_TRUE(ptytest::KillLine(setup_)) << "the wrapper did not end the line";
    auto revive = rtl::MakeScopeExit([&] { ptytest::ReviveLine(setup_); });

    const std::string outputError = "Output error for port COM" + std::to_string(setup_.port) + ": ";
    host_->ShowLineAt(0, "ABC");
    EXPECT_TRUE(testhost::TestHost::PumpUntil([&] { return CountContaining(LogLines(), outputError) == 1; }, 10000))
        << "a short output into a gone line:\n" << Join(LogLines());

    const std::string text(250, 'x');
    size_t records = CountContaining(LogLines(), "ShowLineAt: "), failingCalls = 0;
    for (int i = 0; i < 200 && failingCalls < 5; ++i) {
        host_->ShowLineAt(0, text);
        const size_t now = CountContaining(LogLines(), "ShowLineAt: ");
        ASSERT_LE(now, records + 1) << "one record per call at most:\n" << Join(LogLines());
        if (now == records + 1) {
            ++failingCalls;
        } else {
            ASSERT_EQ(0u, failingCalls) << "a call after the first failure logged nothing";
        }
        records = now;
    }
    EXPECT_EQ(5u, failingCalls) << "the outputs never failed with the line gone";
    EXPECT_GE(CountContaining(LogLines(), "Buffer too small for port COM"), 1u) << Join(LogLines());

    const double cpuBefore = ProcessCpuSeconds();
    const ULONGLONG wallBefore = GetTickCount64();
    testhost::TestHost::Pump(3000);
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall = (GetTickCount64() - wallBefore) / 1000.0;
    std::printf("process CPU time with the display's line gone: %.3f s in %.3f s\n", cpu, wall);
    EXPECT_LT(cpu, wall * 0.5) << "a worker keeps a core busy";
    // The writer has retried for seconds: still the one record, with a reason.
    const auto log = LogLines();
    EXPECT_EQ(1u, CountContaining(log, outputError)) << Join(log);
    for (const std::string& line : log) {
        if (line.find(outputError) == std::string::npos) continue;
        EXPECT_NE(std::string::npos, line.find(" [ошиб] ")) << line;
        EXPECT_GT(line.size(), line.find(outputError) + outputError.size()) << "no reason: " << line;
    }

    host_->CloseDLl();
    created_ = false;

    revive.release();
    ASSERT_TRUE(ptytest::ReviveLine(setup_)) << "the wrapper did not bring the line back";
    peer_ = std::make_unique<ptytest::PtyPeer>(setup_.peerPort);
    ASSERT_TRUE(peer_->IsOpen());
    const size_t before = Faults(LogLines()).size();
    CreateOn(setup_.port);
    ExpectOnLine(kStartUp);
    host_->Clear();
    ExpectOnLine({"\x0C"});
    EXPECT_EQ(before, Faults(LogLines()).size()) << Join(LogLines());
}

// Port 0: the display exists without a port; every output is off and logs nothing.
TEST_F(DirectSession, PortZeroStartsAndOutputsNothing) {
    CreateOn(0);
    host_->ShowData(10, 45.5);
    host_->ShowLineAt(0, "a");
    host_->ScrollLine("b");
    host_->Clear();
    ExpectLineQuiet();
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
}

TEST_F(DirectSession, PortThatCannotOpenIsLoggedAndOutputsStayOff) {
    CreateOn(kMissingPort);
    auto log = LogLines();
    ASSERT_EQ(1u, log.size()) << Join(log);
    EXPECT_TRUE(EndsWith(log[0], "CreateDLL: Can't open COM" + std::to_string(kMissingPort))) << log[0];
    host_->ShowData(10, 45.5);
    host_->ShowLineAt(0, "a");
    host_->ScrollLine("b");
    host_->Clear();
    EXPECT_EQ(1u, LogLines().size()) << Join(LogLines());
}

}  // namespace

namespace {

// A host that loads and unloads the library for every working period, with the port
// opened each time: every load starts clean and no unload leaves a thread behind. (A
// thread that ended without the loader's knowledge made the next load crash or hang
// in the loader.)
TEST_F(DirectSession, LoadedAndUnloadedRepeatedlyWithThePortOpen) {
    delete host_;
    host_ = nullptr;
    const int threadsBefore = testhost::ThreadCount();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        host_ = new testhost::TestHost(ExeDir() + "CustomerDisplay.dll");
        ASSERT_TRUE(host_->Loaded());
        CreateOn(setup_.port);
        ExpectOnLine(kStartUp);
        host_->Clear();
        ExpectOnLine({"\x0C"});
        host_->CloseDLl();
        created_ = false;
        delete host_;
        host_ = nullptr;
        EXPECT_EQ(nullptr, GetModuleHandleA("CustomerDisplay.dll")) << "the library unloads completely";
        EXPECT_TRUE(testhost::TestHost::PumpUntil([&] { return testhost::ThreadCount() <= threadsBefore; }, 10000))
            << testhost::ThreadCount() << " threads, " << threadsBefore << " before";
    }
    host_ = new testhost::TestHost(ExeDir() + "CustomerDisplay.dll");
}

}  // namespace
