// A host that calls the exports in random order with hostile arguments: before
// CreateDLl, between repeated CreateDLl and CloseDLl, after CloseDLl; texts that are
// null, empty, huge, full of control bytes or commands; positions with garbage in
// the upper half of EAX; prices that are NaN, infinite or huge; component members
// failing for single calls. The seed is printed (RELIABILITY_SEED repeats a run,
// RELIABILITY_CALLS sets its length). Afterwards: no host violation, no thread,
// handle or memory growth, and every injected failure logged at most once, with the
// prefix of the export it happened in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "HostSession.h"
#include "ReliabilitySupport.h"
#include "TestHost.h"
#include "TestSupport.h"

using testhost::HostString;
using testhost::TestHost;
using testhost::ThreadCount;
using namespace testsupport;

namespace {

const char* const kOutputMembers[] = {"EnterStr", "CursorInBeg", "ClearDispl", "VFDRunStr", "StopRunString"};
const char kInjected[] = "инъекция #";

class RandomHost : public HostSessionTest {
protected:
    uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

    std::string Text() {
        switch (Below(12)) {
            case 0: return "";
            case 1: return std::string(Below(60000) + 1, 'Ж');
            case 2: return "<##ENDSALE##>";
            case 3: return "<##endsale##> ";
            case 4: {
                std::string all;
                for (int b = 0; b < 256; ++b) all += static_cast<char>(b);  // NUL included
                return all;
            }
            case 5: return "x<##y";
            default: {
                std::string t(Below(45), ' ');
                for (char& c : t) c = static_cast<char>(Below(256));
                return t;
            }
        }
    }
    uint32_t Position() {
        switch (Below(5)) {
            case 0: return Below(41);
            case 1: return 0xFFFF0000u | Below(0x10000);
            case 2: return std::uniform_int_distribution<uint32_t>()(rng_);
            default: return Below(80);
        }
    }
    double Number() {
        static const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::signaling_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::max(),
                                     std::numeric_limits<double>::denorm_min(),
                                     -0.0,
                                     -1e18,
                                     1e15};
        if (Below(4) == 0) return odd[Below(sizeof odd / sizeof odd[0])];
        return Below(100000) / 100.0;
    }

    std::mt19937 rng_;
};

struct Injection {
    std::string prefix;  // of the export the member failed in
};

TEST_F(RandomHost, HostileCallsInRandomOrder) {
    const uint32_t seed = static_cast<uint32_t>(reliability::EnvNumber("RELIABILITY_SEED", GetTickCount()));
    const long long calls = reliability::RunSize("RELIABILITY_CALLS", 10000, 100000);
    std::printf("random host: seed %u, %lld calls (RELIABILITY_SEED and RELIABILITY_CALLS repeat it)\n", seed, calls);
    rng_.seed(seed);
    // Short programme time-outs, so that the timers fire between calls.
    WriteProgramme("OnSale", "ПОСЛЕ", 0.05 * kSecond, "", true);
    WriteProgramme("TimeOut", "ОЖИДАНИЕ", 0.1 * kSecond);
    WriteProgramme("OnExit", "ДО СВИДАНИЯ", 0);

    const int threadsBefore = ThreadCount();
    std::map<int, Injection> injections;
    std::map<std::string, int> callsMade;
    DWORD handlesMid = 0;
    size_t bytesMid = 0, heapMid = 0;
    bool session = false;
    for (long long i = 0; i < calls; ++i) {
        if (i % 500 == 0) driver_->Reset();  // the double's journal would grow without end
        if (i % (calls / 5) == 0 && i > 0)
            std::printf("after %lld calls: heap in use %u, handles %lu, threads %d\n", i,
                        static_cast<unsigned>(reliability::HeapBytesInUse()),
                        static_cast<unsigned long>(reliability::HandleCount()), ThreadCount());
        if (i == calls / 5) {
            handlesMid = reliability::HandleCount();
            bytesMid = reliability::PrivateBytes();
            heapMid = reliability::HeapBytesInUse();
        }
        std::string prefix;
        const uint32_t op = Below(100);
        const bool inject = Below(10) == 0;
        const std::string member = kOutputMembers[Below(5)];
        if (inject) driver_->SetFailure(member, kInjected + std::to_string(i) + ";");
        if (op < 25) {
            prefix = "ShowLineAt: ";
            if (Below(8) == 0)
                host_->ShowLineAt(Position(), HostString::Null());
            else
                host_->ShowLineAt(Position(), Text());
        } else if (op < 40) {
            prefix = "ShowData: ";
            host_->ShowData(Number(), Number());
        } else if (op < 55) {
            prefix = "ScrollLine: ";
            host_->ScrollLine(Text());
        } else if (op < 70) {
            prefix = "Clear: ";
            host_->Clear();
        } else if (op < 78) {
            prefix = "GetVersion";
            ASSERT_EQ(200, host_->GetVersion()) << "call " << i;
        } else if (op < 83) {
            prefix = "CreateDLL: ";
            host_->CreateDLl(Below(3) ? reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + Below(0x10000) * 4))
                                      : nullptr);
            session = true;
        } else if (op < 88) {
            prefix = "CloseDLL: ";
            host_->CloseDLl();
            session = false;
        } else {
            prefix = "pump";  // the timer handlers run here, each with its own prefix
            TestHost::Pump(Below(30));
        }
        if (inject) {
            driver_->SetFailure(member, "");
            injections[static_cast<int>(i)] = Injection{prefix};
        }
        ++callsMade[prefix];
        if (!host_->Violations().empty()) break;
    }
    if (session) host_->CloseDLl();
    created_ = false;
    ASSERT_TRUE(host_->Violations().empty()) << Join(host_->Violations());

    // Every checker thread ends once its session is closed.
    EXPECT_TRUE(TestHost::PumpUntil([&] { return ThreadCount() <= threadsBefore; }, kWaitMs))
        << ThreadCount() << " threads, " << threadsBefore << " before";
    driver_->Reset();
    const DWORD handlesEnd = reliability::HandleCount();
    const size_t bytesEnd = reliability::PrivateBytes();
    const size_t heapEnd = reliability::HeapBytesInUse();
    EXPECT_LE(handlesEnd, handlesMid + 8) << "handles grew";
    // Private bytes keep the heaps' high-water mark (the double's journal of 60 000-byte
    // texts raises it); the blocks still in use must not grow. The automation run-time
    // keeps freed strings in a cache of its own, several per size class, which looks
    // like growth with texts of ever new lengths; OANOCACHE=1 (set by ctest) turns it off.
    if (GetEnvironmentVariableA("OANOCACHE", nullptr, 0) > 0)
        EXPECT_LE(heapEnd, heapMid + 1024 * 1024) << "heap blocks in use grew";
    else
        std::printf("OANOCACHE is not set: heap growth not judged\n");

    // Injected failures in the log: at most one record each, with its export's prefix.
    // The programme timers run on the library's own thread, so a timer handler that
    // comes due while an export waits for its turn meets the failure armed for that
    // export too: records under a handler's name are the handler's own, up to one for
    // each of the two handlers.
    std::map<int, int> ownRecords, timerRecords;
    int misplaced = 0;
    const auto log = LogLines();
    for (const auto& line : log) {
        size_t at = line.find(kInjected);
        if (at == std::string::npos) continue;
        int id = std::atoi(line.c_str() + at + std::strlen(kInjected));
        auto found = injections.find(id);
        const bool inTimer = line.find("Timer: ") != std::string::npos;
        const bool own = found != injections.end() && found->second.prefix != "pump" &&
                         line.find("] " + found->second.prefix) != std::string::npos;
        if (own)
            ++ownRecords[id];
        else if (inTimer && found != injections.end())
            ++timerRecords[id];
        else if (++misplaced <= 5)
            ADD_FAILURE() << "record of injection " << id << " (armed for "
                          << (found == injections.end() ? std::string("?") : found->second.prefix)
                          << ") in the wrong place: " << line;
    }
    int twice = 0;
    std::map<int, int> records;
    for (const auto& r : ownRecords) records[r.first] += r.second;
    for (const auto& r : timerRecords) records[r.first] += r.second;
    for (const auto& r : records) {
        const int own = ownRecords.count(r.first) ? ownRecords[r.first] : 0;
        const int timer = timerRecords.count(r.first) ? timerRecords[r.first] : 0;
        if ((own > 1 || timer > 2) && ++twice <= 5)
            ADD_FAILURE() << "injection " << r.first << " logged " << own << " times by its export and " << timer
                          << " times by the timer handlers";
    }
    std::printf("calls:");
    for (const auto& c : callsMade) std::printf(" %s %d;", c.first.c_str(), c.second);
    std::printf("\ninjected failures %u, logged %u, logged twice %d, misplaced %d; log lines %u\n",
                static_cast<unsigned>(injections.size()), static_cast<unsigned>(records.size()), twice, misplaced,
                static_cast<unsigned>(log.size()));
    std::printf("threads %d -> %d, handles %lu -> %lu, private bytes %u -> %u, heap in use %u -> %u\n",
                threadsBefore, ThreadCount(), static_cast<unsigned long>(handlesMid),
                static_cast<unsigned long>(handlesEnd), static_cast<unsigned>(bytesMid),
                static_cast<unsigned>(bytesEnd), static_cast<unsigned>(heapMid), static_cast<unsigned>(heapEnd));
}

}  // namespace
