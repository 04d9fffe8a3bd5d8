// The random hostile host against the direct build, its display port a pseudo-terminal
// (with-pty.sh) that a reader drains as the display would, and that vanishes and comes
// back at random moments. The seed is printed (RELIABILITY_SEED repeats a run,
// RELIABILITY_DIRECT_CALLS sets its length, RELIABILITY_LINE_DROPS how often the line
// may go, 4 by default). Afterwards: no host violation, no thread
// or handle growth once the session is closed, and every log record is one an export
// or timer writes about a failure or a slow or deprecated call.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PtyPeer.h"
#include "ReliabilitySupport.h"
#include "TestHost.h"
#include "TestSupport.h"

using testhost::TestHost;
using namespace testsupport;

namespace {

// Reads the display's end of the pair in the background while it exists.
class Drain {
public:
    explicit Drain(int peerPort) : peer_(peerPort) {
        thread_ = std::thread([this] {
            while (!stop_) bytes_ += peer_.ReadUntilQuiet(50, 200).size();
        });
    }
    ~Drain() {
        stop_ = true;
        thread_.join();
    }
    size_t Bytes() const { return bytes_; }

private:
    ptytest::PtyPeer peer_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> bytes_{0};
};

const char* const kKnownStarts[] = {"ShowLineAt: ",  "ShowData: ",  "ScrollLine: ", "Clear: ",
                                    "CreateDLL: ",   "CloseDLL: ",  "tmAfterSaleTimer: ", "tmWaitTimer: ",
                                    "tmProgrammeLinesTimer: ",
                                    "Операция ShowLineAt() заняла длительное время: ",
                                    "Обращение к устаревшему методу ShowData()",
                                    "Output error for port COM",
                                    "Вывод на дисплей покупателя через порт COM"};

TEST(RandomDirectHost, HostileCallsWithTheLineComingAndGoing) {
    ptytest::PtySetup setup = ptytest::ReadPtySetup();
    if (!setup.Available()) GTEST_SKIP() << "needs the pseudo-terminal pair of with-pty.sh";
    const uint32_t seed = static_cast<uint32_t>(reliability::EnvNumber("RELIABILITY_SEED", GetTickCount()));
    const long long calls = reliability::RunSize("RELIABILITY_DIRECT_CALLS", 3000, 30000);
    std::printf("random direct host: seed %u, %lld calls (RELIABILITY_SEED and RELIABILITY_DIRECT_CALLS repeat it)\n",
                seed, calls);
    const int maxDrops = static_cast<int>(reliability::EnvNumber("RELIABILITY_LINE_DROPS", 4));
    std::mt19937 rng(seed);
    auto below = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };

    CnfIniBackup cnf;
    HklmValueBackup marker("SOFTWARE\\Tarvolin\\Orvex\\CustomerDisplay", "StartUnloadTime");
    DeleteLog();
    WriteCnfRaw("CustDisplayPortNum", std::to_string(setup.port));
    WriteCnfRaw("CustDisplayEnabled", "1");
    {
        // One session first, so that what the system sets up once per process (the
        // serial and window threads of Wine) is in the baseline.
        Drain drain(setup.peerPort);
        TestHost host(ExeDir() + "CustomerDisplay.dll");
        ASSERT_TRUE(host.Loaded());
        host.CreateDLl(reinterpret_cast<void*>(0x1000));
        host.ShowLineAt(0, "ПРОБА");
        host.CloseDLl();
    }
    const int threadsBefore = reliability::ThreadCount();
    const DWORD handlesBefore = reliability::HandleCount();
    size_t drained = 0;
    int kills = 0;
    {
        TestHost host(ExeDir() + "CustomerDisplay.dll");
        ASSERT_TRUE(host.Loaded());
        auto drain = std::make_unique<Drain>(setup.peerPort);
        bool session = false, lineUp = true;
        for (long long i = 0; i < calls; ++i) {
            const uint32_t op = below(100);
            std::string text(below(45), ' ');
            for (char& c : text) c = static_cast<char>(below(256));
            if (below(40) == 0) text.assign(below(20000) + 1, 'Ж');
            if (op < 25) {
                host.ShowLineAt(below(3) ? below(41) : std::uniform_int_distribution<uint32_t>()(rng), text);
            } else if (op < 40) {
                const double odd[] = {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, -0.0, 52.9};
                host.ShowData(odd[below(5)], odd[below(5)]);
            } else if (op < 52) {
                host.ScrollLine(text);
            } else if (op < 67) {
                host.Clear();
            } else if (op < 72) {
                ASSERT_EQ(200, host.GetVersion());
            } else if (op < 77) {
                host.CreateDLl(reinterpret_cast<void*>(0x1000));
                session = true;
            } else if (op < 82) {
                host.CloseDLl();
                session = false;
                // A returned CloseDLl leaves no hung-shut-down marker behind.
                DWORD type = 0;
                std::vector<uint8_t> data;
                EXPECT_FALSE(ReadHklmValue("SOFTWARE\\Tarvolin\\Orvex\\CustomerDisplay", "StartUnloadTime", type, data))
                    << "after CloseDLl, call " << i << (lineUp ? ", line up" : ", line gone");
            } else if (op < 83 && kills < maxDrops) {
                // The line goes away (or comes back) between two calls.
                if (lineUp) {
                    drained += drain->Bytes();
                    drain.reset();
                    ASSERT_TRUE(ptytest::KillLine(setup)) << "call " << i;
                    ++kills;
                } else {
                    ASSERT_TRUE(ptytest::ReviveLine(setup)) << "call " << i;
                    drain = std::make_unique<Drain>(setup.peerPort);
                }
                lineUp = !lineUp;
            } else {
                TestHost::Pump(below(20));
            }
            if (!host.Violations().empty()) break;
        }
        if (session) host.CloseDLl();
        if (!lineUp) {
            ASSERT_TRUE(ptytest::ReviveLine(setup));
            drain = std::make_unique<Drain>(setup.peerPort);
        }
        EXPECT_TRUE(host.Violations().empty()) << host.Violations()[0];
        EXPECT_TRUE(TestHost::PumpUntil([&] { return reliability::ThreadCount() <= threadsBefore + 1; }, 10000))
            << reliability::ThreadCount() << " threads, " << threadsBefore << " before (and the drain's)";
        drained += drain->Bytes();
    }
    EXPECT_EQ(nullptr, GetModuleHandleA("CustomerDisplay.dll")) << "the library unloads completely";
    const DWORD handlesAfter = reliability::HandleCount();
    EXPECT_LE(handlesAfter, handlesBefore + 4) << "handles grew";
    auto log = LogLines();
    int unknown = 0;
    for (const auto& line : log) {
        bool known = false;
        for (const char* start : kKnownStarts) known = known || line.find(std::string("] ") + start) != std::string::npos;
        if (!known && ++unknown <= 5) ADD_FAILURE() << "unexpected record: " << line;
    }
    std::printf("line went away %d times; %u bytes drained; %u log records; threads %d -> %d, handles %lu -> %lu\n",
                kills, static_cast<unsigned>(drained), static_cast<unsigned>(log.size()), threadsBefore,
                reliability::ThreadCount(), static_cast<unsigned long>(handlesBefore),
                static_cast<unsigned long>(handlesAfter));
}

}  // namespace
