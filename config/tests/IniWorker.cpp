// Child program of the multi-process tests. Modes:
//   write <file> <writer> <iterations> <sharedKeys>   own keys and shared keys, rewritten
//   read <file> <sharedKeys> <stopEvent>               checks every read is a whole value
//   hold <file> <readyEvent>                           dies (killed) holding the file's lock
//   cnf <writer> <count>                               distinct keys of cnf.ini
//   pair <section> <keyA> <keyB> <readyEvent> <stopEvent>
//     rewrites two keys of cnf.ini together, "gen N" in both under one hold of the
//     file's lock, N counting up, until stop is signalled (ready after the first pair)
// Exit code 0 when every step succeeded.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Exceptions.h"
#include "SafeIniFiles.h"
#include "SharedMutex.h"
#include "TestValues.h"
#include "Win32.h"
#include "CnfAndRegistry.h"

using config::TSafeIniFile;
using config_test::IsWholeTaggedValue;
using config_test::TaggedValue;

namespace {

size_t OwnSize(int iteration) { return iteration % 2 ? 150000 : 200 + iteration * 37; }
size_t SharedSize(int writer, int iteration) { return 180000 + writer * 20000 + iteration * 7000; }

int Write(const std::string& file, int writer, int iterations, int sharedKeys) {
    for (int i = 0; i < iterations; ++i) {
        {
            TSafeIniFile ini(file);
            ini.WriteString("Own", "W" + std::to_string(writer) + "_K" + std::to_string(i),
                            TaggedValue(writer, i, OwnSize(i)));
        }
        for (int k = 0; k < sharedKeys; ++k) {
            TSafeIniFile ini(file);
            ini.WriteString("Shared", "Key" + std::to_string(k), TaggedValue(writer, i, SharedSize(writer, i)));
        }
    }
    return 0;
}

int Read(const std::string& file, int sharedKeys, const std::string& stopEvent) {
    HANDLE stop = OpenEventA(SYNCHRONIZE, FALSE, stopEvent.c_str());
    if (!stop) return 3;
    int reads = 0, whole = 0;
    while (WaitForSingleObject(stop, 0) == WAIT_TIMEOUT || reads < 10) {
        for (int k = 0; k < sharedKeys; ++k) {
            TSafeIniFile ini(file);
            std::string value = ini.ReadString("Shared", "Key" + std::to_string(k), "");
            ++reads;
            if (!IsWholeTaggedValue(value)) {
                std::printf("torn value of %u bytes in Key%d: %.40s\n", static_cast<unsigned>(value.size()), k,
                            value.c_str());
                return 2;
            }
            if (!value.empty()) ++whole;
        }
    }
    std::printf("reader: %d reads, %d of them values\n", reads, whole);
    CloseHandle(stop);
    return 0;
}

int Hold(const std::string& file, const std::string& readyEvent) {
    TSafeIniFile ini(file);
    WaitForSingleObject(ini.LockHandle(), INFINITE);
    // Dies in the middle of a multi-chunk write: the first chunk is new, the others old.
    WritePrivateProfileStringA("Victim", "Text", "half-written first chunk", file.c_str());
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, readyEvent.c_str());
    if (!ready) return 3;
    SetEvent(ready);
    Sleep(INFINITE);
    return 0;
}

int Cnf(int writer, int count) {
    for (int i = 0; i < count; ++i)
        config::WriteCnfString("CfgConcurrency", "P" + std::to_string(writer) + "_" + std::to_string(i),
                               TaggedValue(writer, i, 100 + i * 11));
    return 0;
}

int Pair(char** argv) {
    const std::string section = argv[2], keyA = argv[3], keyB = argv[4];
    rtl::UniqueHandle ready(OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[5]));
    rtl::UniqueHandle stop(OpenEventA(SYNCHRONIZE, FALSE, argv[6]));
    if (!ready || !stop) return 3;
    for (int generation = 1;; ++generation) {
        {
            TSafeIniFile ini(config::CnfFileName());
            config::MutexLock hold(ini.LockHandle());
            const std::string value = "gen " + std::to_string(generation);
            ini.WriteString(section, keyA, value);
            ini.WriteString(section, keyB, value);
        }
        if (generation == 1) SetEvent(ready.get());
        if (WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0) {
            std::printf("pair writer: %d generations\n", generation);
            return 0;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "write" && argc == 6) return Write(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
        if (mode == "read" && argc == 5) return Read(argv[2], std::atoi(argv[3]), argv[4]);
        if (mode == "hold" && argc == 4) return Hold(argv[2], argv[3]);
        if (mode == "cnf" && argc == 4) return Cnf(std::atoi(argv[2]), std::atoi(argv[3]));
        if (mode == "pair" && argc == 7) return Pair(argv);
        std::printf("usage: write|read|hold|cnf|pair ...\n");
        return 4;
    } catch (const rtl::Exception& e) {
        std::printf("%s: %s\n", e.ClassName(), e.what());
        return 1;
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
}
