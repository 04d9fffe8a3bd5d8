// The machine-wide lock of a log file: its name derived from the file's name, and the
// mutex behind it.
#include <gtest/gtest.h>

#include <thread>

#include "LogWriter.h"

using namespace logging;

TEST(MutexName, LowerCaseWithPathCharactersReplaced) {
    struct Case {
        const char* file;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\Logs\\Display.LOG", "c__logs_display.log"},
        {"c:/x/y.log", "c__x_y.log"},
        {"a*b?c\"d<e>f|g.log", "a_b_c_d_e_f_g.log"},
        {"C:\\ЛОГИ\\Касса.log", "c__логи_касса.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(c.expected, MutexNameFromFileName(c.file));
    }
    EXPECT_EQ(MutexNameFromFileName("C:\\LOGS\\A.log"), MutexNameFromFileName("c:\\logs\\a.LOG"));
}

TEST(LogMutex, SameNameOpensTheSameObject) {
    std::string name = "vezlog_mutex_test_" + std::to_string(GetCurrentProcessId());
    rtl::UniqueHandle first = CreateLogMutex(name);
    ASSERT_TRUE(first);
    rtl::UniqueHandle second = CreateLogMutex(name);
    ASSERT_TRUE(second);
    EXPECT_EQ(DWORD{ERROR_ALREADY_EXISTS}, GetLastError());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(first.get(), 0));
    // Held through the first handle, so another thread waiting on the second must fail.
    DWORD otherWait = WAIT_FAILED;
    HANDLE h = second.get();
    std::thread([&] { otherWait = WaitForSingleObject(h, 0); }).join();
    EXPECT_EQ(DWORD{WAIT_TIMEOUT}, otherWait);
    ReleaseMutex(first.get());
}
