// The direct build of the library end to end: CustomerDisplay.dll of library/direct,
// loaded and called by the test host as the point-of-sale program does, its display
// port a pseudo-terminal (with-pty.sh) whose far end the test reads byte for byte and
// decodes into what the buyer sees. Each test starts from an empty cnf.ini (only the
// port number written) and an empty log, and puts cnf.ini back afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DialogDriver.h"
#include "DisplayDecoder.h"
#include "Format.h"
#include "PtyPeer.h"
#include "RunningLine.h"
#include "SettingsDialogIds.h"
#include "TestHost.h"
#include "TestSupport.h"
#include "Text.h"
#include "Win32.h"

using namespace testsupport;
using Blocks = std::vector<std::string>;

namespace {

const Blocks kStartUp = {"\x0C", "\x1B\x40", "\x1B\x63\x52", std::string("\x1B\x5F\x00", 3)};
// The built-in greeting (" ДОБРО ПОЖАЛОВАТЬ!" on line 1) after the start-up sequence,
// and the farewell of an empty cnf.ini (both lines empty).
const Blocks kStartUpAndGreeting = [] {
    Blocks b = kStartUp;
    for (const char* block : {"\x0C", "\x1B\x51\x41 \x84\x8E\x81\x90\x8E \x8F\x8E\x86\x80\x8B\x8E\x82\x80\x92\x9C!\x0D",
                              "\x1B\x51\x42\x0D"})
        b.push_back(block);
    return b;
}();
const Blocks kEmptyFarewell = {"\x0C", "\x1B\x51\x41\x0D", "\x1B\x51\x42\x0D"};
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
        if (created_) {
            host_->CloseDLl();
            if (peer_) peer_->ReadUntilQuiet(300);  // the farewell: the next test starts on a quiet line
        }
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

    void ExpectRunningLineAtThePace(emulator::Protocol protocol);

    ptytest::PtySetup setup_;
    std::unique_ptr<CnfIniBackup> cnf_;
    std::unique_ptr<ptytest::PtyPeer> peer_;
    size_t violations_ = 0;
    bool created_ = false;
    static testhost::TestHost* host_;
};

testhost::TestHost* DirectSession::host_ = nullptr;

// The start-up sequence, then the greeting programme (the built-in one of an empty
// cnf.ini) as the device's two line commands.
TEST_F(DirectSession, StartUpSendsClearInitialiseHiddenCursorAndTheGreeting) {
    CreateOn(setup_.port);
    emulator::DisplayDecoder decoder;
    decoder.Feed(ExpectOnLine(kStartUpAndGreeting));
    ExpectLineQuiet();
    EXPECT_EQ(L" ДОБРО ПОЖАЛОВАТЬ!  ", decoder.LineText(0));
    EXPECT_EQ(L"                    ", decoder.LineText(1));
    EXPECT_TRUE(decoder.Unknown().empty());
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
}

// Price and sum go out as the two line commands, the Russian letters translated, and
// the buyer sees them on the two lines.
TEST_F(DirectSession, ShowDataPutsPriceAndSumOnTheTwoLines) {
    DecimalSeparator comma(",");
    CreateOn(setup_.port);
    std::string stream = ExpectOnLine(kStartUpAndGreeting);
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
    ExpectOnLine(kStartUpAndGreeting);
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
    std::string stream = ExpectOnLine(kStartUpAndGreeting);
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
    std::string stream = ExpectOnLine(kStartUpAndGreeting);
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
    ExpectOnLine(kStartUpAndGreeting);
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
    // The text, then the farewell (both lines empty in an empty cnf.ini), each whole.
    std::string last = std::string("\x0C") + kCursorHome + "\x1B\x6C\x01\x02" + "\x8A\xAE\xAB\xAE\xAD\xAA\xA0 3";
    for (const auto& block : kEmptyFarewell) last += block;
    ASSERT_GE(got.size(), last.size());
    EXPECT_EQ(ptytest::Hex(last), ptytest::Hex(got.substr(got.size() - last.size())));
    std::printf("%u bytes read from the slow line after %u calls\n", static_cast<unsigned>(got.size()),
                static_cast<unsigned>(calls));
}

TEST_F(DirectSession, IdleHostWithOpenDisplayUsesNoProcessor) {
    CreateOn(setup_.port);
    ExpectOnLine(kStartUpAndGreeting);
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
    ExpectOnLine(kStartUpAndGreeting);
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
    ExpectOnLine(kStartUpAndGreeting);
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


// ---- The programmes on the line --------------------------------------------------

// The far end of the line read in the background and decoded as it comes: every
// change of what the buyer sees is kept with the tick count at which its bytes came.
// Meanwhile the test's thread, the host's, pumps messages so that the timers fire.
class ScreenRecorder {
public:
    struct Shot {
        ULONGLONG at;
        std::wstring upper, lower;
        bool deviceRunning;  // the device's own running string (ScrollLine)
    };

    explicit ScreenRecorder(ptytest::PtyPeer& peer, emulator::Protocol protocol = emulator::Protocol::Cd5220)
        : peer_(peer), decoder_(protocol), cellByCell_(protocol == emulator::Protocol::EscPos),
          thread_([this] { Read(); }) {}
    ~ScreenRecorder() {
        stop_ = true;
        thread_.join();
    }

    std::vector<Shot> Shots() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return shots_;
    }
    std::string Stream() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return stream_;
    }
    size_t Unknown() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return decoder_.Unknown().size();
    }
    // Pumps the host's messages until `done` holds for the shots.
    bool PumpUntil(const std::function<bool(const std::vector<Shot>&)>& done, DWORD limitMs = 10000) const {
        return testhost::TestHost::PumpUntil([&] { return done(Shots()); }, limitMs);
    }
    // Pumps until nothing has come for quietMs.
    void PumpUntilQuiet(DWORD quietMs) const {
        testhost::TestHost::PumpUntil([&] { return GetTickCount64() - lastByte_ >= quietMs; }, 20000);
    }

private:
    void Read() {
        while (!stop_) {
            const std::string chunk = peer_.ReadSome();
            const ULONGLONG at = GetTickCount64();
            std::lock_guard<std::mutex> lock(mutex_);
            if (chunk.empty()) {
                Commit();
                continue;
            }
            for (char c : chunk) {
                // A display without line commands is written cell by cell: what it
                // shows counts once the next command begins or the line is quiet.
                if (cellByCell_ && std::strchr("\x1F\x0C\x0B\x18\x1B", c) && c != '\0') Commit();
                stream_ += c;
                decoder_.Feed(std::string(1, c));
                if (!decoder_.TakeChanged()) continue;
                if (!pending_) pending_ = Shot{at, {}, {}, false};
                pending_->upper = decoder_.LineText(0);
                pending_->lower = decoder_.LineText(1);
                pending_->deviceRunning = decoder_.Running();
                if (!cellByCell_) Commit();
            }
            lastByte_ = at;
        }
    }

    void Commit() {
        if (!pending_) return;
        const Shot shot = *pending_;
        pending_.reset();
        if (shots_.empty() || shot.upper != shots_.back().upper || shot.lower != shots_.back().lower ||
            shot.deviceRunning != shots_.back().deviceRunning)
            shots_.push_back(shot);
    }

    ptytest::PtyPeer& peer_;
    emulator::DisplayDecoder decoder_;
    mutable std::mutex mutex_;
    std::string stream_;
    bool cellByCell_;
    std::vector<Shot> shots_;
    std::optional<Shot> pending_;
    std::atomic<ULONGLONG> lastByte_{GetTickCount64()};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A line as the buyer sees it: 20 cells.
std::wstring Cells(const std::string& hostText) {
    std::wstring text = rtl::HostToWide(hostText.substr(0, 20));
    text.resize(20, L' ');
    return text;
}

// The first shot at or after `from` that shows both lines; null when none.
const ScreenRecorder::Shot* Showing(const std::vector<ScreenRecorder::Shot>& shots, const std::string& upper,
                                    const std::string& lower, ULONGLONG from = 0) {
    for (const auto& shot : shots)
        if (shot.at >= from && shot.upper == Cells(upper) && shot.lower == Cells(lower)) return &shot;
    return nullptr;
}

void WriteProgramme(const std::string& name, const std::string& line1, const std::string& line2, double seconds) {
    const std::string key = "CustomerDisplay_" + name;
    WriteCnfRaw(key + "Line1", line1);
    WriteCnfRaw(key + "Line2", line2);
    WriteCnfRaw(key + "TimeOut", rtl::FloatToStr(seconds / 86400, LocaleDecimalSeparator()[0]));
}

void WriteRunning(const std::string& name, int line, int roundCount, int distance, int delay) {
    const std::string key = "CustomerDisplay_" + name, n = std::to_string(line);
    WriteCnfRaw(key + "OnCyrcle" + n, "1");
    WriteCnfRaw(key + "RoundCount" + n, std::to_string(roundCount));
    WriteCnfRaw(key + "Distance" + n, std::to_string(distance));
    WriteCnfRaw(key + "Delay", std::to_string(delay));
}

// The idle timer's tick now, as if its time-out had passed (ShowLineAt started it).
// The idle programme of the running-line tests comes half a second after an output, by
// the library's own timer (a forged tick before the timer's time does nothing).
constexpr double kIdleSoon = 0.5;

const char kIdle1[] = "АЗС СЕВЕРНАЯ";
const char kIdle2[] = "КОФЕ И ЧАЙ";

// After a sale the after-sale programme comes one time-out later and the idle one
// after its own; the end-of-sale command starts both again; a text at a position
// brings the idle programme only.
TEST_F(DirectSession, AfterSaleAndIdleProgrammesComeByTheirTimers) {
    WriteProgramme("OnSale", "СПАСИБО ЗА ПОКУПКУ!", "ХОРОШЕГО ДНЯ", 1.0);
    WriteProgramme("TimeOut", kIdle1, kIdle2, 2.0);
    ScreenRecorder screen(*peer_);
    CreateOn(setup_.port);
    ASSERT_TRUE(screen.PumpUntil([](const auto& s) { return Showing(s, " ДОБРО ПОЖАЛОВАТЬ!", ""); }));

    const ULONGLONG sale = GetTickCount64();
    host_->ShowData(10, 45.5);
    ASSERT_TRUE(screen.PumpUntil([&](const auto& s) { return Showing(s, kIdle1, kIdle2, sale); }));
    auto shots = screen.Shots();
    const auto* afterSale = Showing(shots, "СПАСИБО ЗА ПОКУПКУ!", "ХОРОШЕГО ДНЯ", sale);
    ASSERT_NE(nullptr, afterSale);
    const auto* idle = Showing(shots, kIdle1, kIdle2, sale);
    EXPECT_GE(afterSale->at - sale, 900u);
    EXPECT_GE(idle->at - sale, 1900u);
    EXPECT_LT(afterSale->at, idle->at);

    host_->ShowData(10, 45.5);
    testhost::TestHost::Pump(500);
    const ULONGLONG command = GetTickCount64();
    host_->ShowLineAt(0, "<##ENDSALE##>");
    ASSERT_TRUE(screen.PumpUntil([&](const auto& s) { return Showing(s, kIdle1, kIdle2, command); }));
    shots = screen.Shots();
    afterSale = Showing(shots, "СПАСИБО ЗА ПОКУПКУ!", "ХОРОШЕГО ДНЯ", command);
    ASSERT_NE(nullptr, afterSale);
    EXPECT_GE(afterSale->at - command, 900u) << "the after-sale programme counts from the end-of-sale command";

    const ULONGLONG text = GetTickCount64();
    host_->ShowLineAt(20, "PUMP 3");
    ASSERT_TRUE(screen.PumpUntil([&](const auto& s) { return Showing(s, kIdle1, kIdle2, text); }));
    shots = screen.Shots();
    EXPECT_EQ(nullptr, Showing(shots, "СПАСИБО ЗА ПОКУПКУ!", "ХОРОШЕГО ДНЯ", text));
    EXPECT_GE(Showing(shots, kIdle1, kIdle2, text)->at - text, 1900u);
    EXPECT_EQ(0u, screen.Unknown());
    EXPECT_EQ(2u, LogLines().size()) << "the two ShowData warnings only:\n" << Join(LogLines());
}

// A running line starts at rest, moves one cell a frame at the programme's delay, runs
// its rounds, comes back to rest and stops; the static line is not sent again.
TEST_F(DirectSession, RunningLineMovesAtTheProgrammesPaceAndComesToRest) {
    ExpectRunningLineAtThePace(emulator::Protocol::Cd5220);
}

// The same on a display of the ESC/POS set, which has no line command: each frame is
// the line written again from its start.
TEST_F(DirectSession, EscPosRunningLineMovesAtTheProgrammesPaceAndComesToRest) {
    WriteCnfRaw("CustDisplayCommandSet", "ESCPOS");
    ExpectRunningLineAtThePace(emulator::Protocol::EscPos);
}

void DirectSession::ExpectRunningLineAtThePace(emulator::Protocol protocol) {
    constexpr int kDelay = 120, kDistance = 4;
    WriteProgramme("TimeOut", kIdle1, kIdle2, kIdleSoon);
    WriteRunning("TimeOut", 2, 1, kDistance, kDelay);
    ScreenRecorder screen(*peer_, protocol);
    CreateOn(setup_.port);
    ASSERT_TRUE(screen.PumpUntil([](const auto& s) { return Showing(s, " ДОБРО ПОЖАЛОВАТЬ!", ""); }));
    host_->ShowLineAt(0, "ЖДИТЕ");

    // At rest, frames 1 to 13 of the one round, and at rest again.
    const size_t frames = library::RunningFrameCount(std::strlen(kIdle2), kDistance, 1);
    ASSERT_EQ(14u, frames);
    std::vector<std::wstring> want;
    for (uint64_t n = 0; n <= frames; ++n) want.push_back(Cells(library::RunningFrame(kIdle2, kDistance, 1, n)));
    auto lowerFromRest = [&](const std::vector<ScreenRecorder::Shot>& shots) {
        std::vector<const ScreenRecorder::Shot*> seen;
        const auto* rest = Showing(shots, kIdle1, kIdle2);
        for (const auto& shot : shots)
            if (rest && &shot >= rest) seen.push_back(&shot);
        return seen;
    };
    ASSERT_TRUE(screen.PumpUntil([&](const auto& s) { return lowerFromRest(s).size() >= want.size(); }, 20000));
    screen.PumpUntilQuiet(600);
    const auto shots = screen.Shots();
    const auto seen = lowerFromRest(shots);
    ASSERT_EQ(want.size(), seen.size()) << "no frame after the line came to rest";
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(Cells(kIdle1), seen[i]->upper);
        EXPECT_EQ(want[i], seen[i]->lower);
    }
    // Each step waits its delay. The times are those at which the reader saw the bytes,
    // each late by up to a read's latency; the span of all the frames absorbs that.
    const ULONGLONG span = seen.back()->at - seen.front()->at;
    std::printf("%u frames in %u ms, delay %d ms\n", static_cast<unsigned>(frames), static_cast<unsigned>(span),
                kDelay);
    EXPECT_GE(span + 150, frames * kDelay);
    EXPECT_LE(span, frames * kDelay * 4u + 2000);
    EXPECT_EQ(0u, screen.Unknown());
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
}

// A host that stays busy for 3 s without handling a message does not stop the display:
// the idle programme comes on time and its running line goes on moving all along.
TEST_F(DirectSession, BusyHostDoesNotStopTheProgrammes) {
    constexpr int kDelay = 120;
    WriteProgramme("TimeOut", kIdle1, kIdle2, kIdleSoon);
    WriteRunning("TimeOut", 2, -1, 4, kDelay);
    ScreenRecorder screen(*peer_);
    CreateOn(setup_.port);
    ASSERT_TRUE(screen.PumpUntil([](const auto& s) { return Showing(s, " ДОБРО ПОЖАЛОВАТЬ!", ""); }));
    host_->ShowLineAt(0, "ЖДИТЕ");
    const ULONGLONG busy = GetTickCount64();
    Sleep(3000);  // a receipt printed without a message loop
    const ULONGLONG done = GetTickCount64();
    const auto shots = screen.Shots();
    const auto* idle = Showing(shots, kIdle1, kIdle2, busy);
    ASSERT_NE(nullptr, idle) << "the idle programme came while the host was busy";
    EXPECT_GE(idle->at - busy, 400u);
    EXPECT_LT(idle->at - busy, 1500u) << "on time";
    size_t moving = 0;
    for (const auto& shot : shots)
        if (shot.at > idle->at && shot.at <= done && shot.upper == Cells(kIdle1) && shot.lower != Cells(kIdle2)) ++moving;
    EXPECT_GE(moving, 8u) << "frames of the running line while the host was busy";
    host_->ShowLineAt(0, "ГОТОВО");
    EXPECT_TRUE(screen.PumpUntil([&](const auto& s) { return Showing(s, "ГОТОВО", "", done) != nullptr; }));
}

// With no delay both running lines move at the line's pace, 24 bytes a frame at 9600
// baud, taking turns, never faster and without skipping a frame.
TEST_F(DirectSession, RunningLinesWithoutDelayMoveAtTheLinesPace) {
    const std::string upper = "ВЕРХНЯЯ СТРОКА БЕЖИТ", lower = "НИЖНЯЯ ТОЖЕ";
    WriteProgramme("TimeOut", upper, lower, kIdleSoon);
    WriteRunning("TimeOut", 1, -1, 0, 0);
    WriteRunning("TimeOut", 2, -1, 3, 0);
    ScreenRecorder screen(*peer_);
    CreateOn(setup_.port);
    ASSERT_TRUE(screen.PumpUntil([](const auto& s) { return Showing(s, " ДОБРО ПОЖАЛОВАТЬ!", ""); }));
    host_->ShowLineAt(0, "ЖДИТЕ");
    ASSERT_TRUE(screen.PumpUntil([&](const auto& s) { return Showing(s, upper, lower); }));
    const size_t streamAtRest = screen.Stream().size();
    testhost::TestHost::Pump(2000);
    host_->Clear();
    screen.PumpUntilQuiet(300);

    const auto shots = screen.Shots();
    const auto* rest = Showing(shots, upper, lower);
    ASSERT_NE(nullptr, rest);
    ASSERT_TRUE(Showing(shots, "", "", rest->at)) << "the Clear comes last";
    std::vector<const ScreenRecorder::Shot*> frames;  // between the line at rest and the Clear
    for (const auto* shot = rest + 1; shot < &shots.back(); ++shot) frames.push_back(shot);
    ASSERT_GE(frames.size(), 20u);
    // Each frame changes one line; each line shows its frames in order.
    uint64_t upperN = 0, lowerN = 0;
    std::wstring lastUpper = Cells(upper), lastLower = Cells(lower);
    for (const auto* f : frames) {
        if (f->upper != lastUpper) {
            EXPECT_EQ(Cells(library::RunningFrame(upper, 0, -1, ++upperN)), f->upper) << "upper frame " << upperN;
            EXPECT_EQ(lastLower, f->lower);
        } else {
            EXPECT_EQ(Cells(library::RunningFrame(lower, 3, -1, ++lowerN)), f->lower) << "lower frame " << lowerN;
        }
        lastUpper = f->upper;
        lastLower = f->lower;
    }
    EXPECT_GE(upperN, 8u);
    EXPECT_GE(lowerN, 8u);
    const ULONGLONG span = frames.back()->at - frames.front()->at;
    const size_t bytes = screen.Stream().size() - streamAtRest;
    std::printf("%u frames (%u upper, %u lower) in %u ms, %u bytes: %.0f %% of the line at 9600 baud\n",
                static_cast<unsigned>(frames.size()), static_cast<unsigned>(upperN), static_cast<unsigned>(lowerN),
                static_cast<unsigned>(span), static_cast<unsigned>(bytes), bytes * 10.0 / 9600 * 1000 / span * 100);
    // As above, the reader's latency is absorbed by the span of all the frames.
    EXPECT_GE(span + 150, (frames.size() - 1) * library::kFrameLineMs) << "faster than the line carries frames";
    EXPECT_EQ(0u, screen.Unknown());
}

// Every output of the host stops the running lines first: after its bytes no frame
// follows. ScrollLine leaves the device's own running string running.
TEST_F(DirectSession, EveryOutputStopsTheRunningLines) {
    DecimalSeparator comma(",");
    // Each output starts the idle time again: long enough that the idle programme does
    // not come back while the output's bytes are checked.
    WriteProgramme("TimeOut", kIdle1, kIdle2, 2.0);
    WriteRunning("TimeOut", 1, -1, 0, 30);
    WriteRunning("TimeOut", 2, -1, 0, 30);
    ScreenRecorder screen(*peer_);
    CreateOn(setup_.port);
    ASSERT_TRUE(screen.PumpUntil([](const auto& s) { return Showing(s, " ДОБРО ПОЖАЛОВАТЬ!", ""); }));
    struct Case {
        const char* name;
        std::function<void(testhost::TestHost&)> call;
        std::string bytes;
        bool deviceRunning;
    } cases[] = {
        {"ShowData", [](testhost::TestHost& h) { h.ShowData(10, 45.5); },
         "\x0C\x1B\x51\x41\x96\xA5\xAD\xA0 45,50 \x8B 10,00\x0D\x1B\x51\x42\x91\xE3\xAC\xAC\xA0   455,00\x0D", false},
        {"ShowLineAt", [](testhost::TestHost& h) { h.ShowLineAt(3, "x"); },
         std::string("\x0C") + kCursorHome + "\x1B\x6C\x04\x01x", false},
        {"ScrollLine", [](testhost::TestHost& h) { h.ScrollLine("Bce"); }, "\x0C\x0C\x1B\x51\x44" "Bce\x0D", true},
        {"Clear", [](testhost::TestHost& h) { h.Clear(); }, "\x0C", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_->ShowLineAt(0, "ЖДИТЕ");
            const size_t before = screen.Shots().size();
        ASSERT_TRUE(screen.PumpUntil([&](const auto& s) { return s.size() >= before + 6; }));  // moving
        c.call(*host_);
        screen.PumpUntilQuiet(500);
        const std::string stream = screen.Stream();
        EXPECT_EQ(ptytest::Hex(c.bytes), ptytest::Hex(stream.substr(stream.size() - std::min(stream.size(), c.bytes.size()))))
            << "the output's bytes come last";
        EXPECT_EQ(c.deviceRunning, screen.Shots().back().deviceRunning);
    }
    EXPECT_EQ(0u, screen.Unknown());
}

// CloseDLl: the farewell is the last thing on the display, whole and at rest; neither
// the library's running lines nor the device's own running string move on.
TEST_F(DirectSession, FarewellIsTheLastThingOnTheDisplay) {
    const std::string bye1 = "ДО СВИДАНИЯ!", bye2 = "СЧАСТЛИВОГО ПУТИ, ДО НОВЫХ ВСТРЕЧ";
    WriteProgramme("TimeOut", kIdle1, kIdle2, kIdleSoon);
    WriteRunning("TimeOut", 2, -1, 0, 30);
    WriteProgramme("OnExit", bye1, bye2, 0);
    WriteRunning("OnExit", 2, -1, 0, 30);
    const std::string farewell = "\x0C\x1B\x51\x41\x84\x8E \x91\x82\x88\x84\x80\x8D\x88\x9F!\x0D"
                                 "\x1B\x51\x42\x91\x97\x80\x91\x92\x8B\x88\x82\x8E\x83\x8E \x8F\x93\x92\x88, \x84\x8E\x0D";
    struct Case {
        const char* name;
        std::function<void(testhost::TestHost&)> before;
    } cases[] = {
        {"running programme lines", [](testhost::TestHost& h) {
             h.ShowLineAt(0, "ЖДИТЕ");
             testhost::TestHost::Pump(900);  // the idle programme's lines start running
         }},
        {"the device's running string", [](testhost::TestHost& h) { h.ScrollLine("Акция: кофе в подарок!"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenRecorder screen(*peer_);
        CreateOn(setup_.port);
        c.before(*host_);
        testhost::TestHost::Pump(400);
        host_->CloseDLl();
        created_ = false;
        screen.PumpUntilQuiet(600);
        const std::string stream = screen.Stream();
        EXPECT_EQ(ptytest::Hex(farewell), ptytest::Hex(stream.substr(stream.size() - std::min(stream.size(), farewell.size()))));
        const auto last = screen.Shots().back();
        EXPECT_EQ(Cells(bye1), last.upper);
        EXPECT_EQ(Cells(bye2), last.lower);
        EXPECT_FALSE(last.deviceRunning);
        EXPECT_EQ(0u, screen.Unknown());
        EXPECT_EQ(nullptr, FindWindowExA(HWND_MESSAGE, nullptr, "CustomerDisplayProgrammeLines", nullptr));
    }
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
}

// The settings dialog's "Тест" shows the programme as edited, on the line.
TEST_F(DirectSession, DialogTestButtonShowsTheEditedProgramme) {
    ScreenRecorder screen(*peer_);
    CreateOn(setup_.port);
    ASSERT_TRUE(screen.PumpUntil([](const auto& s) { return Showing(s, " ДОБРО ПОЖАЛОВАТЬ!", ""); }));
    auto setUp = reinterpret_cast<void(__attribute__((regparm(3))) *)()>(host_->Export("SetUp"));
    ASSERT_NE(nullptr, setUp);
    const DWORD self = GetCurrentThreadId();
    bool shown = false;
    std::thread driver([&] {
        HWND dialog = dialogdriver::WaitForDialogWindow(self, L"Настройка");
        if (dialog) {
            dialogdriver::Ui ui(self, dialog);
            ui.Type(IDC_EDONEXITTEXT, L"ДО ВСТРЕЧИ!");
            ui.Click(IDC_BUTTON4);
            shown = ptytest::WaitFor([&] { return Showing(screen.Shots(), "ДО ВСТРЕЧИ!", "") != nullptr; });
            ui.Click(IDCANCEL);
        } else {
            ADD_FAILURE() << "the dialog did not appear";
        }
        dialogdriver::CloseEverything(self);
    });
    setUp();
    driver.join();
    EXPECT_TRUE(shown) << "the edited farewell did not reach the display";
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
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
        ExpectOnLine(kStartUpAndGreeting);
        host_->Clear();
        ExpectOnLine({"\x0C"});
        host_->CloseDLl();
        created_ = false;
        ExpectOnLine(kEmptyFarewell);
        delete host_;
        host_ = nullptr;
        EXPECT_EQ(nullptr, GetModuleHandleA("CustomerDisplay.dll")) << "the library unloads completely";
        EXPECT_TRUE(testhost::TestHost::PumpUntil([&] { return testhost::ThreadCount() <= threadsBefore; }, 10000))
            << testhost::ThreadCount() << " threads, " << threadsBefore << " before";
    }
    host_ = new testhost::TestHost(ExeDir() + "CustomerDisplay.dll");
}

}  // namespace

namespace {

// The ESC/POS set's start-up at brightness 4, the built-in greeting and the farewell of
// an empty cnf.ini.
const Blocks kEscPosStartUp = {"\x1B\x40", "\x1B\x74\x11", "\x1F\x01", "\x0C", std::string("\x1F\x43\x00", 3),
                               "\x1F\x58\x04"};
const Blocks kEscPosStartUpAndGreeting = [] {
    Blocks b = kEscPosStartUp;
    for (const char* block : {"\x0C", "\x1F\x24\x01\x01\x18 \x84\x8E\x81\x90\x8E \x8F\x8E\x86\x80\x8B\x8E\x82\x80\x92\x9C!",
                              "\x1F\x24\x01\x02\x18"})
        b.push_back(block);
    return b;
}();
const Blocks kEscPosEmptyFarewell = {"\x0C", "\x1F\x24\x01\x01\x18", "\x1F\x24\x01\x02\x18"};

// A host byte as the set sends it: the Russian letters where code page 866 has them
// (Ё and ё only in the ESC/POS set), printable ASCII as it is; otherwise a blank, or,
// at a position in the other set, a byte below 80 as the host sent it.
char DeviceByte(uint8_t b, bool escPos, bool atPosition) {
    if (b >= 0xC0) return static_cast<char>(b >= 0xF0 ? b - 0x10 : b - 0x40);
    if (escPos && b == 0xA8) return '\xF0';
    if (escPos && b == 0xB8) return '\xF1';
    if (b >= 0x20 && b < 0x7F) return static_cast<char>(b);
    if (!escPos && atPosition && b < 0x80) return static_cast<char>(b);
    if (escPos && b >= 0x80) {
        // The other symbols code page 866 has (№, °, ...): by the system's own tables.
        const char in = static_cast<char>(b);
        wchar_t wide = 0;
        char out = 0;
        BOOL usedDefault = FALSE;
        if (MultiByteToWideChar(1251, 0, &in, 1, &wide, 1) == 1 &&
            WideCharToMultiByte(866, WC_NO_BEST_FIT_CHARS, &wide, 1, &out, 1, nullptr, &usedDefault) == 1 && !usedDefault)
            return out;
    }
    return ' ';
}
std::string DeviceText(const std::string& host, bool escPos, bool atPosition) {
    std::string out;
    for (char c : host) out += DeviceByte(static_cast<uint8_t>(c), escPos, atPosition);
    return out;
}

// Start-up at the brightness of the settings, the greeting as written lines, and the
// start record naming the set.
TEST_F(DirectSession, EscPosStartUpSetsTheTableAndBrightnessAndShowsTheGreeting) {
    WriteCnfRaw("CustDisplayCommandSet", "ESCPOS");
    WriteCnfRaw("CustDisplayBrightness", "2");
    CreateOn(setup_.port);
    Blocks want = kEscPosStartUpAndGreeting;
    want[5] = "\x1F\x58\x02";
    emulator::DisplayDecoder decoder(emulator::Protocol::EscPos);
    decoder.Feed(ExpectOnLine(want));
    ExpectLineQuiet();
    EXPECT_EQ(L" ДОБРО ПОЖАЛОВАТЬ!  ", decoder.LineText(0));
    EXPECT_EQ(L"                    ", decoder.LineText(1));
    EXPECT_EQ(2, decoder.Brightness());
    EXPECT_TRUE(decoder.RussianTable());
    EXPECT_FALSE(decoder.CursorVisible());
    EXPECT_TRUE(decoder.Unknown().empty());
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
    EXPECT_EQ(1u, CountContaining(AllLogLines(), "система команд ESCPOS, таблица символов 17")) << Join(AllLogLines());
}

// The exports in the ESC/POS set: lines written from their start, texts at the cursor,
// every host byte translated (no control byte of a text reaches the display).
TEST_F(DirectSession, EscPosExportsPutTheirBytesOnTheLine) {
    DecimalSeparator comma(",");
    WriteCnfRaw("CustDisplayCommandSet", "escpos");
    WriteCnfRaw("CustDisplayCharTable", "59");
    CreateOn(setup_.port);
    Blocks start = kEscPosStartUpAndGreeting;
    start[1] = "\x1B\x74\x3B";
    ExpectOnLine(start);
    struct Case {
        const char* name;
        void (*call)(testhost::TestHost&);
        Blocks blocks;
    } cases[] = {
        {"ShowData", [](testhost::TestHost& h) { h.ShowData(10, 45.5); },
         {"\x0C", "\x1F\x24\x01\x01\x18\x96\xA5\xAD\xA0 45,50 \x8B 10,00", "\x1F\x24\x01\x02\x18\x91\xE3\xAC\xAC\xA0   455,00"}},
        {"ShowLineAt 25", [](testhost::TestHost& h) { h.ShowLineAt(25, "Ёлка"); },
         {"\x0C", "\x0B", "\x1F\x24\x06\x02", "\xF0\xAB\xAA\xA0"}},
        {"ShowLineAt 20 Latin", [](testhost::TestHost& h) { h.ShowLineAt(20, "PUMP 3\t~\x0C"); },
         {"\x0C", "\x0B", "\x1F\x24\x01\x02", "PUMP 3 ~ "}},
        {"ShowLineAt 39", [](testhost::TestHost& h) { h.ShowLineAt(39, "!"); }, {"\x0C", "\x0B", "\x1F\x24\x14\x02", "!"}},
        {"ShowLineAt 40", [](testhost::TestHost& h) { h.ShowLineAt(40, "ok"); }, {"\x0C", "\x0B", "ok"}},
        {"ShowLineAt 65535 is 0", [](testhost::TestHost& h) { h.ShowLineAt(65535, "a"); },
         {"\x0C", "\x0B", "\x1F\x24\x01\x01", "a"}},
        {"Clear", [](testhost::TestHost& h) { h.Clear(); }, {"\x0C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.call(*host_);
        ExpectOnLine(c.blocks);
    }
    ExpectLineQuiet();
    EXPECT_EQ(1u, LogLines().size()) << "the ShowData warning only:\n" << Join(LogLines());
}

// Both sets: the Russian alphabet with Ё and ё through the greeting and the farewell,
// and the bytes 01 to FF at a position, byte for byte, and read back by a display of
// the set as the texts shown.
TEST_F(DirectSession, BothSetsCarryTheAlphabetAndEveryByte) {
    const std::string upper1 = "АБВГДЕЁЖЗИЙКЛМНОПРСТ", lower1 = "абвгдеёжзийклмнопрст";
    const std::string upper2 = "УФХЦЧШЩЪЫЬЭЮЯ", lower2 = "уфхцчшщъыьэюя";
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    for (const bool escPos : {false, true}) {
        SCOPED_TRACE(escPos ? "ESCPOS" : "CD5220");
        WriteCnfRaw("CustDisplayCommandSet", escPos ? "ESCPOS" : "CD5220");
        WriteCnfRaw("CustomerDisplay_PowerOnLine1", upper1);
        WriteCnfRaw("CustomerDisplay_PowerOnLine2", lower1);
        WriteCnfRaw("CustomerDisplay_OnExitLine1", upper2);
        WriteCnfRaw("CustomerDisplay_OnExitLine2", lower2);
        DeleteLog();
        CreateOn(setup_.port);
        auto line = [&](int n, const std::string& text) {
            const std::string cells = DeviceText(text, escPos, false);
            if (!escPos) return std::string(n == 1 ? "\x1B\x51\x41" : "\x1B\x51\x42") + cells + "\x0D";
            return std::string(n == 1 ? "\x1F\x24\x01\x01" : "\x1F\x24\x01\x02") + (cells.size() < 20 ? "\x18" : "") + cells;
        };
        Blocks want = escPos ? kEscPosStartUp : kStartUp;
        for (const std::string& b : {std::string("\x0C"), line(1, upper1), line(2, lower1)}) want.push_back(b);
        emulator::DisplayDecoder decoder(escPos ? emulator::Protocol::EscPos : emulator::Protocol::Cd5220);
        decoder.Feed(ExpectOnLine(want));
        const std::wstring yo = escPos ? L"Ё" : L" ", yoSmall = escPos ? L"ё" : L" ";
        EXPECT_EQ(L"АБВГДЕ" + yo + L"ЖЗИЙКЛМНОПРСТ", decoder.LineText(0));
        EXPECT_EQ(L"абвгде" + yoSmall + L"жзийклмнопрст", decoder.LineText(1));

        host_->ShowLineAt(0, all);
        ExpectOnLine({"\x0C", escPos ? "\x0B" : kCursorHome, escPos ? "\x1F\x24\x01\x01" : "\x1B\x6C\x01\x01",
                      DeviceText(all, escPos, true)});
        host_->CloseDLl();
        created_ = false;
        decoder.Feed(ExpectOnLine({"\x0C", line(1, upper2), line(2, lower2)}));
        ExpectLineQuiet();
        EXPECT_EQ(L"УФХЦЧШЩЪЫЬЭЮЯ       ", decoder.LineText(0));
        EXPECT_EQ(L"уфхцчшщъыьэюя       ", decoder.LineText(1));
        EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
    }
    // The library keeps a text whose key is gone until the key is read again: the
    // next tests expect the built-in empty lines.
    WriteCnfRaw("CustDisplayCommandSet", "CD5220");
    WriteCnfRaw("CustomerDisplay_PowerOnLine1", "` ДОБРО ПОЖАЛОВАТЬ!`");  // quoted: the blank in front stays
    for (const char* key : {"CustomerDisplay_PowerOnLine2", "CustomerDisplay_OnExitLine1", "CustomerDisplay_OnExitLine2"})
        WriteCnfRaw(key, "");
    CreateOn(setup_.port);
    ExpectOnLine(kStartUpAndGreeting);
}

// ScrollLine on a display without a running string: the library moves the text along
// the lower line, one cell a step, until the next output.
TEST_F(DirectSession, EscPosScrollLineIsMovedByTheLibraryUntilTheNextOutput) {
    WriteCnfRaw("CustDisplayCommandSet", "ESCPOS");
    ScreenRecorder screen(*peer_, emulator::Protocol::EscPos);
    CreateOn(setup_.port);
    ASSERT_TRUE(screen.PumpUntil([](const auto& s) { return Showing(s, " ДОБРО ПОЖАЛОВАТЬ!", ""); }));
    const std::string text = "Бегущая строка: проверка";
    const ULONGLONG start = GetTickCount64();
    host_->ScrollLine(text);
    constexpr uint64_t kFrames = 6;
    auto frame = [&](uint64_t n) { return library::RunningFrame(text, 0, -1, n); };
    ASSERT_TRUE(screen.PumpUntil([&](const auto& s) { return Showing(s, "", frame(kFrames), start); }, 20000));
    const auto shots = screen.Shots();
    const ScreenRecorder::Shot* previous = Showing(shots, "", frame(0), start);
    ASSERT_NE(nullptr, previous) << "the text starts at rest";
    for (uint64_t n = 1; n <= kFrames; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const ScreenRecorder::Shot* shot = Showing(shots, "", frame(n), previous->at);
        ASSERT_NE(nullptr, shot);
        previous = shot;
    }
    EXPECT_GE(previous->at - Showing(shots, "", frame(0), start)->at + 150, kFrames * 300);
    host_->Clear();
    screen.PumpUntilQuiet(800);
    const auto after = screen.Shots();
    EXPECT_EQ(Cells(""), after.back().upper);
    EXPECT_EQ(Cells(""), after.back().lower) << "nothing moves after the next output";
    EXPECT_EQ(0u, screen.Unknown());
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
}

// A name of no set is a warning naming the key and the text; the default set is used.
TEST_F(DirectSession, UnknownCommandSetIsAWarningAndTheDefaultSetIsUsed) {
    WriteCnfRaw("CustDisplayCommandSet", "DSP-800");
    CreateOn(setup_.port);
    ExpectOnLine(kStartUpAndGreeting);
    ExpectLineQuiet();
    const auto log = LogLines();
    ASSERT_EQ(1u, log.size()) << Join(log);
    EXPECT_NE(std::string::npos, log[0].find("[вним]")) << log[0];
    EXPECT_NE(std::string::npos, log[0].find("\"DSP-800\" ключа CustDisplayCommandSet")) << log[0];
    EXPECT_EQ(1u, CountContaining(AllLogLines(), "система команд CD5220")) << Join(AllLogLines());
}

// The dialog's brightness reaches an ESC/POS display.
TEST_F(DirectSession, EscPosDialogBrightnessReachesTheDisplay) {
    WriteCnfRaw("CustDisplayCommandSet", "ESCPOS");
    CreateOn(setup_.port);
    ExpectOnLine(kEscPosStartUpAndGreeting);
    auto setUp = reinterpret_cast<void(__attribute__((regparm(3))) *)()>(host_->Export("SetUp"));
    ASSERT_NE(nullptr, setUp);
    const DWORD self = GetCurrentThreadId();
    std::string came;
    std::thread driver([&] {
        HWND dialog = dialogdriver::WaitForDialogWindow(self, L"Настройка");
        if (dialog) {
            dialogdriver::Ui ui(self, dialog);
            ui.Choose(IDC_CBBRIGHTNESS, 0);
            ui.Click(IDC_BUTTON5);
            came = peer_->Read(3);
            ui.Click(IDCANCEL);
        } else {
            ADD_FAILURE() << "the dialog did not appear";
        }
        dialogdriver::CloseEverything(self);
    });
    setUp();
    driver.join();
    EXPECT_EQ("1F 58 01", ptytest::Hex(came));
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
}

// The dialog of the direct build offers the command set; the choice is stored and the
// next start speaks it.
TEST_F(DirectSession, DialogChoosesTheCommandSetForTheNextStart) {
    CreateOn(setup_.port);
    ExpectOnLine(kStartUpAndGreeting);
    auto setUp = reinterpret_cast<void(__attribute__((regparm(3))) *)()>(host_->Export("SetUp"));
    ASSERT_NE(nullptr, setUp);
    const DWORD self = GetCurrentThreadId();
    std::thread driver([&] {
        HWND dialog = dialogdriver::WaitForDialogWindow(self, L"Настройка");
        if (dialog) {
            dialogdriver::Ui ui(self, dialog);
            ui.Choose(IDC_CBCOMMANDSET, 1);
            ui.Click(IDOK);
        } else {
            ADD_FAILURE() << "the dialog did not appear";
        }
        dialogdriver::CloseEverything(self);
    });
    setUp();
    driver.join();
    char value[32] = {};
    GetPrivateProfileStringA("Port", "CustDisplayCommandSet", "missing", value, sizeof value, CnfPath().c_str());
    EXPECT_STREQ("ESCPOS", value);
    host_->CloseDLl();
    created_ = false;
    ExpectOnLine(kEmptyFarewell);
    CreateOn(setup_.port);
    ExpectOnLine(kEscPosStartUpAndGreeting);
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
}

}  // namespace
