/*
 * Helpers for the far end of the pseudo-terminal pair. ReadPtySetup takes the two port numbers and
 * the pair's folder from environment variables. PtyPeer opens the peer COM port at 9600 baud, 8
 * data bits, no parity, one stop bit, with short read timeouts, and its reads loop over ReadFile
 * against tick-count deadlines. SlowReader drains the peer on its own thread until Finish sets a
 * quiet window and a deadline and joins it. KillLine and ReviveLine signal the wrapper by creating
 * a marker file in the pair's folder, then poll for its answer file.
 */
#include "PtyPeer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace ptytest {

PtySetup ReadPtySetup() {
    PtySetup setup;
    // atoi yields 0 for a non-numeric value, which Available treats the same as an unset variable.
    if (const char* v = std::getenv("CD_PTY_PORT")) setup.port = std::atoi(v);
    if (const char* v = std::getenv("CD_PTY_PEER_PORT")) setup.peerPort = std::atoi(v);
    if (const char* v = std::getenv("CD_PTY_DIR")) {
        // A Unix path: Wine shows the Unix root as drive Z.
        std::string dir = std::string("Z:") + v;
        // For example, "/tmp/pty" becomes "Z:\tmp\pty\" once the trailing backslash is added.
        for (char& c : dir)
            if (c == '/') c = '\\';
        setup.dir = dir + "\\";
    }
    return setup;
}

PtyPeer::PtyPeer(int peerPort) {
    char path[32];
    std::snprintf(path, sizeof path, "\\\\.\\COM%d", peerPort);
    handle_.reset(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    // When the open fails, handle_ stays empty, IsOpen reports false and no line settings are
    // tried.
    if (!handle_) return;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // GetCommState fills in every field from the driver first, so SetCommState changes only the
    // four fields assigned below.
    GetCommState(handle_.get(), &dcb);
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    SetCommState(handle_.get(), &dcb);
    // A read returns as soon as bytes are there, or after 100 ms with none.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 100;
    // Writes give up after 5 s in total, so Write cannot hang on a stalled line.
    timeouts.WriteTotalTimeoutConstant = 5000;
    SetCommTimeouts(handle_.get(), &timeouts);
}

std::string PtyPeer::Read(size_t count, DWORD limitMs) {
    std::string got;
    const ULONGLONG end = GetTickCount64() + limitMs;
    char buffer[4096];
    // The deadline is checked only between reads, and each read can wait up to 100 ms, so a call
    // can overrun limitMs by about that much. A failing ReadFile sleeps 50 ms and retries until
    // the deadline, so a lost port yields a short string, not an error.
    while (got.size() < count && GetTickCount64() <= end) {
        DWORD n = 0;
        // Capping at the remaining count leaves later bytes for the next call. For example, with
        // count 5000 and 4096 already read, want is 904.
        const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, count - got.size()));
        if (!ReadFile(handle_.get(), buffer, want, &n, nullptr)) {
            Sleep(50);
            continue;
        }
        got.append(buffer, n);
    }
    return got;
}

std::string PtyPeer::ReadUntilQuiet(DWORD quietMs, DWORD limitMs) {
    std::string got;
    const ULONGLONG end = GetTickCount64() + limitMs;
    ULONGLONG lastByte = GetTickCount64();
    char buffer[4096];
    // lastByte starts at entry, so on an idle line the loop returns an empty string after about
    // quietMs.
    while (GetTickCount64() <= end && GetTickCount64() - lastByte < quietMs) {
        DWORD n = 0;
        if (!ReadFile(handle_.get(), buffer, sizeof buffer, &n, nullptr)) {
            Sleep(50);
            continue;
        }
        if (n) {
            got.append(buffer, n);
            lastByte = GetTickCount64();
        }
    }
    return got;
}

std::string PtyPeer::ReadSome() {
    char buffer[4096];
    DWORD n = 0;
    // A failed read and a read with no data both return an empty string; the caller cannot tell
    // them apart.
    if (!ReadFile(handle_.get(), buffer, sizeof buffer, &n, nullptr)) {
        Sleep(50);
        return std::string();
    }
    return std::string(buffer, n);
}

void PtyPeer::Write(const std::string& bytes) {
    DWORD n = 0;
    // The result and the written count are ignored, so a short or failed write goes unreported.
    WriteFile(handle_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
}

SlowReader::SlowReader(PtyPeer& peer, size_t chunk, DWORD pauseMs)
    : thread_([this, &peer, chunk, pauseMs] { Run(peer, chunk, pauseMs); }) {}

void SlowReader::Run(PtyPeer& peer, size_t chunk, DWORD pauseMs) {
    ULONGLONG lastByte = GetTickCount64();
    for (;;) {
        // Each Read waits at most 50 ms for up to chunk bytes, so the pause between reads sets the
        // drain rate.
        const std::string piece = peer.Read(chunk, 50);
        const ULONGLONG now = GetTickCount64();
        if (!piece.empty()) {
            std::lock_guard<std::mutex> guard(lock_);
            got_ += piece;
            lastByte = now;
        } else if (finishing_ && now - lastByte >= quietMs_) {
            return;
        }
        // deadline_ starts at the largest value, so only Finish bounds the loop. The destructor's
        // Finish(0, 0) sets the deadline to now, so Run stops at its next check.
        if (now >= deadline_) return;
        Sleep(pauseMs);
    }
}

std::string SlowReader::Finish(DWORD quietMs, DWORD limitMs) {
    // A second Finish call finds the thread already joined and just returns what was collected.
    if (thread_.joinable()) {
        // quietMs_ and deadline_ are stored before finishing_, so once Run sees finishing_ true it
        // uses the new values.
        quietMs_ = quietMs;
        deadline_ = GetTickCount64() + limitMs;
        finishing_ = true;
        thread_.join();
    }
    std::lock_guard<std::mutex> guard(lock_);
    return got_;
}

namespace {

bool Touch(const std::string& path) {
    // CREATE_ALWAYS creates or truncates the file. The handle closes when f leaves scope, leaving
    // an empty marker file behind.
    rtl::UniqueFile f(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    return static_cast<bool>(f);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

bool KillLine(const PtySetup& setup, DWORD limitMs) {
    // If the marker file cannot be created, && skips the wait and false is returned at once.
    return Touch(setup.dir + "kill") && WaitFor([&] { return Exists(setup.dir + "killed"); }, limitMs);
}

bool ReviveLine(const PtySetup& setup, DWORD limitMs) {
    return Touch(setup.dir + "revive") && WaitFor([&] { return Exists(setup.dir + "alive"); }, limitMs);
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char cell[4];
    for (unsigned char c : bytes) {
        // Each byte becomes two hex digits, with a space before every byte but the first; for
        // example, 0x0A, 0xFF gives "0A FF". cell holds a space, two digits and the terminator.
        std::snprintf(cell, sizeof cell, out.empty() ? "%02X" : " %02X", c);
        out += cell;
    }
    return out;
}

}  // namespace ptytest
