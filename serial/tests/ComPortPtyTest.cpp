// TComPort on a real pseudo-terminal pair (see with-pty.sh): what the port sends is
// read back from the other end through a second mapped COM port.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "PtyPeer.h"
#include "ComPort.h"

namespace serial {
namespace {

using ptytest::PtyPeer;
using ptytest::PtySetup;
using ptytest::WaitFor;

std::string Pattern(size_t count, unsigned seed) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return bytes;
}

class PtyPort : public testing::Test {
protected:
    void SetUp() override {
        setup_ = ptytest::ReadPtySetup();
        if (!setup_.Available()) GTEST_SKIP() << "needs the pseudo-terminal pair of with-pty.sh";
        peer_ = std::make_unique<PtyPeer>(setup_.peerPort);
        ASSERT_TRUE(peer_->IsOpen()) << "peer COM" << setup_.peerPort;
        peer_->ReadUntilQuiet(100);  // what an earlier test left on the line
    }

    DCB LineSettingsOf(const TComPort& port) {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        EXPECT_TRUE(GetCommState(port.Handle(), &dcb));
        return dcb;
    }

    PtySetup setup_;
    std::unique_ptr<PtyPeer> peer_;
};

TEST_F(PtyPort, OpensAtItsDefaultAndTakesTheDisplaysLineSettings) {
    TComPort port(static_cast<uint16_t>(setup_.port));
    ASSERT_TRUE(port.IsOpen());
    EXPECT_EQ("COM" + std::to_string(setup_.port), port.PortName());
    // The driver took the port's own default; Wine reads a speed without a terminal
    // code back as another value, so only the stored setting is compared.
    EXPECT_EQ(5760u, port.BaudRate());

    port.SetBaudRate(9600);
    port.SetDataBits(8);
    port.SetParity(0);
    port.SetStopBits(1);
    const DCB dcb = LineSettingsOf(port);
    EXPECT_EQ(9600u, dcb.BaudRate);
    EXPECT_EQ(8, dcb.ByteSize);
    EXPECT_EQ(NOPARITY, dcb.Parity);
    EXPECT_EQ(ONESTOPBIT, dcb.StopBits);
    EXPECT_EQ(static_cast<DWORD>(RTS_CONTROL_ENABLE), dcb.fRtsControl);
}

TEST_F(PtyPort, KeepValuesAndStopBitCodes) {
    TComPort port(static_cast<uint16_t>(setup_.port));
    port.SetBaudRate(9600);
    struct Case {
        const char* name;
        std::function<void()> set;
        DWORD baud;
        BYTE stopBits;
        BYTE dataBits;
    } cases[] = {
        {"stop bits 4 -> two", [&] { port.SetStopBits(4); }, 9600, TWOSTOPBITS, 8},
        {"stop bits 3 keeps", [&] { port.SetStopBits(3); }, 9600, TWOSTOPBITS, 8},
        {"stop bits 0 -> one", [&] { port.SetStopBits(0); }, 9600, ONESTOPBIT, 8},
        {"baud 0 keeps", [&] { port.SetBaudRate(0); }, 9600, ONESTOPBIT, 8},
        {"data bits 8", [&] { port.SetDataBits(8); }, 9600, ONESTOPBIT, 8},
        {"baud 19200", [&] { port.SetParams(19200, kKeepParity, kKeepDataBits, kKeepStopBits); }, 19200, ONESTOPBIT, 8},
        {"all keep", [&] { port.SetParams(kKeepBaudRate, kKeepParity, kKeepDataBits, kKeepStopBits); }, 19200,
         ONESTOPBIT, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_THROW(c.set());
        const DCB dcb = LineSettingsOf(port);
        EXPECT_EQ(c.baud, dcb.BaudRate);
        EXPECT_EQ(c.stopBits, dcb.StopBits);
        EXPECT_EQ(c.dataBits, dcb.ByteSize);
    }
}

TEST_F(PtyPort, RefusedLineSettingsRaiseNotSupportedAndThePortGoesOn) {
    TComPort port(static_cast<uint16_t>(setup_.port));
    try {
        port.SetDataBits(3);  // no driver has three data bits
        ADD_FAILURE() << "three data bits taken";
    } catch (const ENotSupported& e) {
        EXPECT_EQ("Parameter not supported for COM" + std::to_string(setup_.port), e.what());
    }
    EXPECT_TRUE(port.IsOpen());
    EXPECT_NO_THROW(port.SetDataBits(8));  // reads the driver's settings afresh
    EXPECT_EQ(8, LineSettingsOf(port).ByteSize);
    port.PutString("on");
    EXPECT_EQ("on", peer_->Read(2));
}

TEST_F(PtyPort, SettingsMadeWhileClosedApplyAtTheNextOpen) {
    TComPort port(static_cast<uint16_t>(setup_.port));
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_THROW(port.PutString("x"), EPortNotOpen);
    port.SetBaudRate(19200);
    port.SetStopBits(2);
    port.Open();
    const DCB dcb = LineSettingsOf(port);
    EXPECT_EQ(19200u, dcb.BaudRate);
    EXPECT_EQ(TWOSTOPBITS, dcb.StopBits);
    port.PutString("again");
    EXPECT_EQ("again", peer_->Read(5));
}

TEST_F(PtyPort, BlocksArriveWholeAndInOrder) {
    TComPort port(static_cast<uint16_t>(setup_.port));
    port.SetBaudRate(9600);
    EXPECT_EQ(0u, port.PutBlock(nullptr, 0));  // nothing on an open port
    std::string sent;
    for (int i = 0; i < 20; ++i) {
        const std::string block = Pattern(10 + i * 13, static_cast<unsigned>(i));
        EXPECT_EQ(block.size(), port.PutString(block));
        EXPECT_EQ(static_cast<int32_t>(block.size()), port.BytesQueued());
        sent += block;
    }
    const std::string got = peer_->Read(sent.size());
    EXPECT_EQ(sent.size(), got.size());
    EXPECT_TRUE(got == sent) << "bytes differ";
}

// While the test holds the port lock the writer cannot retire a chunk, so the ring's
// free space is exactly what PutBlock sees.
TEST_F(PtyPort, FullRingRefusesTheNextBlockAndACrossingBlockArrivesInOrder) {
    TComPort port(static_cast<uint16_t>(setup_.port));
    const std::string whole = Pattern(port.OutputBufferSize(), 3);
    {
        std::lock_guard<rtl::CriticalSection> hold(port.PortLock());
        EXPECT_EQ(whole.size(), port.PutString(whole));
        EXPECT_EQ(whole.size(), port.TxPending());
        try {
            port.PutString("x");
            ADD_FAILURE() << "a block went into a full ring";
        } catch (const EOutputBufferTooSmall& e) {
            EXPECT_EQ("Buffer too small for port COM" + std::to_string(setup_.port), e.what());
        }
        EXPECT_EQ(whole.size(), port.TxPending());
    }
    EXPECT_TRUE(peer_->Read(whole.size()) == whole);
    ASSERT_TRUE(WaitFor([&] { return port.TxPending() == 0; }));

    const std::string first = Pattern(3000, 5);
    port.PutString(first);
    EXPECT_TRUE(peer_->Read(first.size()) == first);
    ASSERT_TRUE(WaitFor([&] { return port.TxPending() == 0; }));
    EXPECT_EQ(3000u, port.TxTail());

    const std::string crossing = Pattern(2000, 9);
    port.PutString(crossing);
    EXPECT_EQ((3000u + 2000u) % port.OutputBufferSize(), port.TxHead());
    const std::string got = peer_->Read(crossing.size());
    EXPECT_EQ(crossing.size(), got.size());
    EXPECT_TRUE(got == crossing) << "crossing block differs";
}

TEST_F(PtyPort, BlocksOf64KiBAndMoreAreRefusedWhole) {
    TComPort port(static_cast<uint16_t>(setup_.port));
    for (size_t size : {size_t{4097}, size_t{65536}, size_t{65537}, size_t{70000}}) {
        SCOPED_TRACE(size);
        const std::string big(size, 'x');
        EXPECT_THROW(port.PutString(big), EOutputBufferTooSmall);
        EXPECT_THROW(port.PutBlock(big.data(), big.size()), EOutputBufferTooSmall);
        EXPECT_EQ(0u, port.TxPending());
    }
    // Had any prefix of the refused blocks been queued, it would come first.
    port.PutString("ok");
    EXPECT_EQ("ok", peer_->Read(2));
}

class CountingPort : public TComPort {
public:
    using TComPort::TComPort;
    ~CountingPort() override { Close(); }
    void DataReceived(uint16_t count) override { received += count; }
    std::atomic<size_t> received{0};
};

TEST_F(PtyPort, IncomingBytesReachTheReceiveRingThroughTheEventsTheDriverTakes) {
    CountingPort port(static_cast<uint16_t>(setup_.port));
    EXPECT_EQ(rtl::RunningOnWine(), port.PollsForEvents()) << "the platform's choice";
    const std::string incoming = Pattern(300, 1);
    peer_->Write(incoming);
    EXPECT_TRUE(WaitFor([&] { return port.received.load() >= incoming.size(); }))
        << "received " << port.received.load();
    EXPECT_EQ(incoming.size(), port.received.load());
    EXPECT_EQ(incoming.size(), port.ReceivedCount());
    // Event waits that the driver refuses (pseudo-terminals answer 50) lead to the basic
    // events; polling and a driver that takes them keep the full mask.
    const uint32_t mask = port.EventMask();
    std::printf("event mask in use: 0x%04X after %u refusals\n", static_cast<unsigned>(mask), port.EventWaitRefusals());
    EXPECT_TRUE(mask == kFullEventMask || mask == kStandardEventMask || mask == kBasicEventMask);
    // Output is unaffected by input.
    port.PutString("out");
    EXPECT_EQ("out", peer_->Read(3));
}

// The event-wait path on a driver that refuses modem-status events: the mask falls
// back to the basic events at the first refusal and the refusals are counted. (Under
// Wine a pending wait leaves a helper thread behind in the loader's list; this test
// process loads no module afterwards, so that is harmless here.)
TEST_F(PtyPort, RefusedEventWaitsFallBackToTheBasicEvents) {
    TComPort::SetEventSource(EventSource::EventWaits);
    auto platform = rtl::MakeScopeExit([] { TComPort::SetEventSource(EventSource::Platform); });
    TComPort port(static_cast<uint16_t>(setup_.port));
    EXPECT_FALSE(port.PollsForEvents());
    EXPECT_TRUE(WaitFor([&] { return port.EventWaitRefusals() > 0; })) << "no event wait was refused";
    std::printf("event mask in use: 0x%04X after %u refusals\n", static_cast<unsigned>(port.EventMask()),
                port.EventWaitRefusals());
    if (rtl::RunningOnWine()) {
        EXPECT_EQ(kBasicEventMask, port.EventMask());
    }
    port.PutString("out");
    EXPECT_EQ("out", peer_->Read(3));
}

// Fills the line until the system takes no more: the far end reads nothing, blocks go
// into the ring until it has stayed full for a while (a write is then outstanding in
// the system). Returns what was queued.
std::string StuffLine(TComPort& port, size_t limitBytes) {
    std::string queued;
    unsigned refusedInARow = 0;
    for (unsigned i = 0; queued.size() < limitBytes && refusedInARow < 6; ++i) {
        const std::string block = Pattern(1000, i);
        try {
            port.PutString(block);
            queued += block;
            refusedInARow = 0;
        } catch (const EOutputBufferTooSmall&) {
            ++refusedInARow;
            Sleep(50);
        }
    }
    return queued;
}

// A line that drains slowly (a reader that takes its time) with a write outstanding
// and bytes in the ring: Close lets every queued byte leave before it returns.
TEST_F(PtyPort, CloseLetsQueuedBytesLeaveOnASlowLine) {
    TComPort port(static_cast<uint16_t>(setup_.port));
    const size_t limit = 16u << 20;
    std::string sent = StuffLine(port, limit);
    ASSERT_LT(sent.size(), limit) << "the line never stopped taking bytes";
    ASSERT_GT(port.TxPending(), 0u);
    ptytest::SlowReader reader(*peer_, 512, 20);
    const std::string last = "\x1B\x51\x42last command\x0D";
    ASSERT_TRUE(WaitFor([&] {
        try {
            port.PutString(last);
            return true;
        } catch (const EOutputBufferTooSmall&) {
            return false;
        }
    }, 60000)) << "the ring never took the last block";
    sent += last;
    const size_t pending = port.TxPending();
    const ULONGLONG closeStart = GetTickCount64();
    port.Close();
    const ULONGLONG closeMs = GetTickCount64() - closeStart;
    const std::string got = reader.Finish();
    std::printf("line stuffed with %u bytes; Close with %u bytes in the ring took %llu ms\n",
                static_cast<unsigned>(sent.size() - last.size()), static_cast<unsigned>(pending),
                static_cast<unsigned long long>(closeMs));
    EXPECT_EQ(0u, port.BytesDroppedAtClose());
    EXPECT_EQ(0u, port.WorkersEndedByForce());
    ASSERT_EQ(sent.size(), got.size());
    EXPECT_TRUE(got == sent) << "bytes differ";
    EXPECT_EQ(ptytest::Hex(last), ptytest::Hex(got.substr(got.size() - last.size())));
}

// The event thread stuck while it holds the port lock (as in a status query of an
// adapter being unplugged, here in DataReceived) is ended by force; the lock it died
// with holds up neither Close nor the next Open.
class StuckReceiver : public TComPort {
public:
    using TComPort::TComPort;
    ~StuckReceiver() override { Close(); }
    void DataReceived(uint16_t count) override {
        if (count == 0 || stuck.exchange(true)) return;
        PortLock().lock();
        holding = true;
        Sleep(INFINITE);
    }
    std::atomic<bool> stuck{false};
    std::atomic<bool> holding{false};
};

DWORD WINAPI CloseEntry(void* port) {
    static_cast<TComPort*>(port)->Close();
    return 0;
}

TEST_F(PtyPort, WorkerEndedByForceWithTheLockDoesNotHoldUpClose) {
    StuckReceiver port(static_cast<uint16_t>(setup_.port));
    // The owner is told which worker is ended by force, before it is (on the closing thread).
    std::vector<std::string> forced;
    port.SetForcedEndHandler([&forced](const char* worker) { forced.push_back(worker); });
    peer_->Write("x");
    ASSERT_TRUE(WaitFor([&] { return port.holding.load(); })) << "the event thread did not take the lock";

    const ULONGLONG closeStart = GetTickCount64();
    rtl::UniqueHandle closer(CreateThread(nullptr, 0, &CloseEntry, &port, 0, nullptr));
    ASSERT_TRUE(closer);
    const bool closed = WaitForSingleObject(closer.get(), 20000) == WAIT_OBJECT_0;
    if (!closed) {
        TerminateThread(closer.get(), 1);
        FAIL() << "Close waits for a lock its dead worker held";
    }
    std::printf("Close with the event thread stuck holding the lock took %llu ms\n",
                static_cast<unsigned long long>(GetTickCount64() - closeStart));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_GE(port.WorkersEndedByForce(), 1u);
    ASSERT_FALSE(forced.empty());
    EXPECT_EQ("event", forced.front());
    EXPECT_EQ(port.WorkersEndedByForce(), forced.size());

    port.Open();
    port.PutString("again");
    EXPECT_EQ("again", peer_->Read(5));
    port.Close();
}

double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& t) {
        return ((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

// The line goes away under an open port with bytes queued: writes and status queries
// or event waits fail from then on. Neither worker may spin, the owner hears of the
// failing line once with the system's error, and Close must still return. Both ways of
// learning of line events are tried.
class PtyLineGone : public PtyPort, public testing::WithParamInterface<EventSource> {};

TEST_P(PtyLineGone, NeitherCrashesNorSpins) {
    TComPort::SetEventSource(GetParam());
    auto platform = rtl::MakeScopeExit([] { TComPort::SetEventSource(EventSource::Platform); });
    auto port = std::make_unique<TComPort>(static_cast<uint16_t>(setup_.port));
    std::mutex reportsLock;
    std::vector<std::pair<bool, DWORD>> reports;
    port->SetLineStateHandler([&](bool working, DWORD error) {
        std::lock_guard<std::mutex> lock(reportsLock);
        reports.emplace_back(working, error);
    });
    auto takeReports = [&] {
        std::lock_guard<std::mutex> lock(reportsLock);
        return reports;
    };
    port->PutString("before");
    EXPECT_EQ("before", peer_->Read(6));
    peer_.reset();
    ASSERT_TRUE(ptytest::KillLine(setup_)) << "the wrapper did not end the line";
    auto revive = rtl::MakeScopeExit([&] { ptytest::ReviveLine(setup_); });

    for (int i = 0; i < 50; ++i) {
        try {
            port->PutString(Pattern(100, static_cast<unsigned>(i)));
        } catch (const EOutputBufferTooSmall&) {
            // The ring may fill up once nothing drains it.
        }
    }
    const double cpuBefore = ProcessCpuSeconds();
    const ULONGLONG wallBefore = GetTickCount64();
    Sleep(3000);  // the measuring window; nothing is asserted about its length
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall = (GetTickCount64() - wallBefore) / 1000.0;
    std::printf("%s: process CPU time with the line gone: %.3f s in %.3f s (refused event waits: %u)\n",
                port->PollsForEvents() ? "polling" : "event waits", cpu, wall, port->EventWaitRefusals());
    EXPECT_LT(cpu, wall * 0.5) << "a worker keeps a core busy";
    // The writer has retried for seconds by now: still one report.
    const auto heard = takeReports();
    ASSERT_EQ(1u, heard.size()) << "reports of the failing line";
    EXPECT_FALSE(heard[0].first);
    EXPECT_NE(0u, heard[0].second) << "the system's error of the failed write";
    std::printf("the failed write's error: %lu %s\n", heard[0].second, rtl::SysErrorMessage(heard[0].second).c_str());

    const ULONGLONG closeStart = GetTickCount64();
    port->Close();
    std::printf("Close took %llu ms\n", static_cast<unsigned long long>(GetTickCount64() - closeStart));
    EXPECT_FALSE(port->IsOpen());
    port.reset();
}

INSTANTIATE_TEST_SUITE_P(EventSources, PtyLineGone, testing::Values(EventSource::Polling, EventSource::EventWaits),
                         [](const testing::TestParamInfo<EventSource>& info) {
                             return std::string(info.param == EventSource::Polling ? "Polling" : "EventWaits");
                         });

}  // namespace
}  // namespace serial
