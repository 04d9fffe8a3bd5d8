// Throughput of TComPort::PutBlock into a pseudo-terminal against plain overlapped
// WriteFile calls of the same blocks on the same port, in the same run. A reader on
// the pair's other end takes everything off the line; each figure is the time from
// the first block until the reader has every byte. Run under with-pty.sh:
//   sh serial/tests/with-pty.sh putblock_bench.exe [blocks] [block size]
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "PtyPeer.h"
#include "ComPort.h"

namespace {

double Now() {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

// Drains the peer until `total` bytes have come; returns the moment the last came.
double Drain(ptytest::PtyPeer& peer, size_t total) {
    size_t got = 0;
    double last = Now();
    while (got < total) {
        std::string part = peer.Read(total - got, 500);
        if (part.empty()) break;
        got += part.size();
        last = Now();
    }
    if (got < total) std::printf("  reader got %u of %u bytes\n", static_cast<unsigned>(got), static_cast<unsigned>(total));
    return last;
}

double PutBlockRun(int port, ptytest::PtyPeer& peer, int blocks, size_t size) {
    serial::TComPort com(static_cast<uint16_t>(port));
    com.SetBaudRate(9600);
    std::string block(size, 'A');
    double start = Now(), end = 0;
    std::thread reader([&] { end = Drain(peer, static_cast<size_t>(blocks) * size); });
    for (int b = 0; b < blocks;) {
        try {
            com.PutBlock(block.data(), block.size());
            ++b;
        } catch (const serial::EOutputBufferTooSmall&) {
            Sleep(0);  // the ring is full: let the writer thread send
        }
    }
    reader.join();
    return blocks * size / (end - start);
}

double WriteFileRun(int port, ptytest::PtyPeer& peer, int blocks, size_t size) {
    const std::string name = "\\\\.\\COM" + std::to_string(port);
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    GetCommState(h, &dcb);
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    SetCommState(h, &dcb);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::string block(size, 'B');
    double start = Now(), end = 0;
    std::thread reader([&] { end = Drain(peer, static_cast<size_t>(blocks) * size); });
    for (int b = 0; b < blocks; ++b) {
        OVERLAPPED ov = {};
        ov.hEvent = event;
        DWORD written = 0;
        if (!WriteFile(h, block.data(), static_cast<DWORD>(block.size()), &written, &ov) &&
            GetLastError() == ERROR_IO_PENDING)
            GetOverlappedResult(h, &ov, &written, TRUE);
    }
    reader.join();
    CloseHandle(event);
    CloseHandle(h);
    return blocks * size / (end - start);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    ptytest::PtySetup setup = ptytest::ReadPtySetup();
    if (!setup.Available()) {
        std::printf("no pseudo-terminal: run under serial/tests/with-pty.sh\n");
        return 2;
    }
    const int blocks = argc > 1 ? std::atoi(argv[1]) : 2000;
    std::printf("%d blocks per run, COM%d to COM%d\n", blocks, setup.port, setup.peerPort);
    std::printf("%-10s %16s %16s %8s\n", "block", "PutBlock B/s", "WriteFile B/s", "ratio");
    ptytest::PtyPeer peer(setup.peerPort);
    for (size_t size : {8u, 64u, 512u}) {
        double put = PutBlockRun(setup.port, peer, blocks, size);
        double plain = WriteFileRun(setup.port, peer, blocks, size);
        std::printf("%-10u %16.0f %16.0f %8.2f\n", static_cast<unsigned>(size), put, plain, put / plain);
    }
    std::printf("(the line itself at 9600 baud carries 960 B/s)\n");
    return 0;
}
