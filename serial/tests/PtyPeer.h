// The far end of the pseudo-terminal pair that with-pty.sh sets up: reads what the
// port under test sent, writes what it should receive, and asks the wrapper to take
// the line away. Reads wait in slices of 100 ms up to a generous overall limit.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "Win32.h"

namespace ptytest {

struct PtySetup {
    int port = 0;      // COMn under test
    int peerPort = 0;  // COMn of the other end
    std::string dir;   // Windows path of the pair's folder, with a trailing backslash
    bool Available() const { return port > 0 && peerPort > 0 && !dir.empty(); }
};
PtySetup ReadPtySetup();

class PtyPeer {
public:
    explicit PtyPeer(int peerPort);
    bool IsOpen() const { return static_cast<bool>(handle_); }
    // Reads until count bytes have come or limitMs has passed; returns what came.
    std::string Read(size_t count, DWORD limitMs = 10000);
    // Reads whatever arrives until nothing more comes for quietMs.
    std::string ReadUntilQuiet(DWORD quietMs = 500, DWORD limitMs = 10000);
    // One read: what has arrived, as soon as anything has, or nothing after 100 ms.
    std::string ReadSome();
    void Write(const std::string& bytes);

private:
    rtl::UniqueFile handle_;
};

// A reader on the far end that takes its time: it reads at most `chunk` bytes, pauses
// pauseMs, and so on, so the line drains at about chunk bytes per pause.
class SlowReader {
public:
    SlowReader(PtyPeer& peer, size_t chunk, DWORD pauseMs);
    ~SlowReader() { Finish(0, 0); }
    // Reads on until nothing has come for quietMs (or limitMs has passed) and returns
    // everything that came.
    std::string Finish(DWORD quietMs = 1500, DWORD limitMs = 120000);

private:
    void Run(PtyPeer& peer, size_t chunk, DWORD pauseMs);

    std::mutex lock_;
    std::string got_;
    std::atomic<bool> finishing_{false};
    std::atomic<DWORD> quietMs_{0};
    std::atomic<ULONGLONG> deadline_{~0ull};
    std::thread thread_;
};

// Asks the wrapper to end the pair (true once it has), or to start it again.
bool KillLine(const PtySetup& setup, DWORD limitMs = 10000);
bool ReviveLine(const PtySetup& setup, DWORD limitMs = 10000);

// Polls cond every 10 ms until it holds or limitMs has passed.
template <class F>
bool WaitFor(F cond, DWORD limitMs = 10000) {
    const ULONGLONG end = GetTickCount64() + limitMs;
    while (!cond()) {
        if (GetTickCount64() > end) return false;
        Sleep(10);
    }
    return true;
}

std::string Hex(const std::string& bytes);

}  // namespace ptytest
