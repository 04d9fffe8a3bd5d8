// Several processes on one file at the same moment, through the child program
// config_ini_worker.exe built next to this test.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "SafeIniFiles.h"
#include "TempIni.h"
#include "TestValues.h"
#include "Win32.h"
#include "CnfAndRegistry.h"

using config::TSafeIniFile;

namespace {

constexpr DWORD kGenerousWait = 300000;

rtl::UniqueHandle StartWorker(const std::string& arguments) {
    std::string command = "\"" + rtl::ExeDirectory() + "config_ini_worker.exe\" " + arguments;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot start " << command << ": " << rtl::SysErrorMessage(GetLastError());
        return rtl::UniqueHandle();
    }
    CloseHandle(pi.hThread);
    return rtl::UniqueHandle(pi.hProcess);
}

DWORD WaitExit(const rtl::UniqueHandle& process) {
    if (!process) return 0xFFFF;
    if (WaitForSingleObject(process.get(), kGenerousWait) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 99);
        ADD_FAILURE() << "a worker did not finish in " << kGenerousWait / 1000 << " s";
        return 0xFFFF;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return code;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string UniqueEventName(const char* stem) {
    return std::string(stem) + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
}

}  // namespace

// Writers rewrite shared multi-chunk values and add their own keys while readers
// check every value they see: nothing is lost and no reader sees a torn value.
TEST(MultiProcess, WritersAndReadersShareOneFile) {
    config_test::TempIniFile file;
    const int writers = 3, iterations = 4, sharedKeys = 2;
    const std::string stopName = UniqueEventName("cfg-readers-stop-");
    rtl::UniqueHandle stop(CreateEventA(nullptr, TRUE, FALSE, stopName.c_str()));
    ASSERT_TRUE(stop);

    std::vector<rtl::UniqueHandle> readers, writing;
    for (int r = 0; r < 2; ++r)
        readers.push_back(StartWorker("read " + Quoted(file.path()) + " " + std::to_string(sharedKeys) + " " + stopName));
    for (int w = 0; w < writers; ++w)
        writing.push_back(StartWorker("write " + Quoted(file.path()) + " " + std::to_string(w) + " " +
                                      std::to_string(iterations) + " " + std::to_string(sharedKeys)));
    for (auto& p : writing) EXPECT_EQ(WaitExit(p), 0u) << "a writer failed";
    SetEvent(stop.get());
    for (auto& p : readers) EXPECT_EQ(WaitExit(p), 0u) << "a reader saw a torn value or failed";

    TSafeIniFile ini(file.path());
    for (int w = 0; w < writers; ++w) {
        for (int i = 0; i < iterations; ++i) {
            const std::string key = "W" + std::to_string(w) + "_K" + std::to_string(i);
            SCOPED_TRACE(key);
            const std::string value = ini.ReadString("Own", key, "");
            int writer = -1, iteration = -1;
            EXPECT_FALSE(value.empty()) << "lost";
            EXPECT_TRUE(config_test::IsWholeTaggedValue(value, &writer, &iteration));
            EXPECT_EQ(writer, w);
            EXPECT_EQ(iteration, i);
        }
    }
    for (int k = 0; k < sharedKeys; ++k) {
        const std::string value = ini.ReadString("Shared", "Key" + std::to_string(k), "");
        int writer = -1, iteration = -1;
        EXPECT_TRUE(config_test::IsWholeTaggedValue(value, &writer, &iteration));
        EXPECT_EQ(iteration, iterations - 1) << "the last value written wins";
    }
}

TEST(MultiProcess, AWriterThatDiesHoldingTheLockDoesNotBlockTheNext) {
    config_test::TempIniFile file;
    {
        TSafeIniFile ini(file.path());
        ini.WriteString("Victim", "Text", std::string(65532 * 2 + 3, 'o'));
    }
    const std::string readyName = UniqueEventName("cfg-holder-ready-");
    rtl::UniqueHandle ready(CreateEventA(nullptr, TRUE, FALSE, readyName.c_str()));
    rtl::UniqueHandle holder = StartWorker("hold " + Quoted(file.path()) + " " + readyName);
    ASSERT_TRUE(holder);
    ASSERT_EQ(WaitForSingleObject(ready.get(), kGenerousWait), WAIT_OBJECT_0);
    ASSERT_TRUE(TerminateProcess(holder.get(), 1));
    WaitForSingleObject(holder.get(), kGenerousWait);

    rtl::UniqueHandle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::string victim, written;
    std::thread next([&] {
        TSafeIniFile ini(file.path());
        victim = ini.ReadString("Victim", "Text", "");
        ini.WriteString("After", "Key", "written after the takeover");
        written = ini.ReadString("After", "Key", "");
        SetEvent(done.get());
    });
    if (WaitForSingleObject(done.get(), 60000) != WAIT_OBJECT_0) {
        next.detach();
        FAIL() << "the next writer is blocked by the dead holder";
    }
    next.join();
    EXPECT_EQ(victim, "half-written first chunk") << "a torn value reads as its first chunk, without error";
    EXPECT_EQ(written, "written after the takeover");
}

TEST(MultiProcess, TwoProcessesWriteDistinctKeysOfCnfIni) {
    config_test::FileBackup backup(config::CnfFileName());
    const int count = 25;
    rtl::UniqueHandle a = StartWorker("cnf 1 " + std::to_string(count));
    rtl::UniqueHandle b = StartWorker("cnf 2 " + std::to_string(count));
    EXPECT_EQ(WaitExit(a), 0u);
    EXPECT_EQ(WaitExit(b), 0u);
    for (int w = 1; w <= 2; ++w) {
        for (int i = 0; i < count; ++i) {
            const std::string key = "P" + std::to_string(w) + "_" + std::to_string(i);
            SCOPED_TRACE(key);
            EXPECT_EQ(config::ReadCnfQuotedString("CfgConcurrency", key, ""), config_test::TaggedValue(w, i, 100 + i * 11));
        }
    }
}
