/*
 * Tests for the named-lock helpers: MakeLockName turning an INI path into a mutex name,
 * CreateSharedMutex creating or opening one kernel mutex under that name, and MutexLock holding it
 * for a scope. Each mutex test makes a name of its own with UniqueName, so tests and runs never
 * share an object. Ownership is checked from a second thread through OtherThreadCanAcquire,
 * because the owning thread can always take its own mutex again. One test sets the global
 * RaiseOnMutexFailure and resets it on exit, so the other tests run with it off.
 */
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "Exceptions.h"
#include "SharedMutex.h"

using config::CreateSharedMutex;
using config::MakeLockName;
using config::MutexLock;

namespace {

std::string UniqueName(const char* stem) {
    // Process id and tick count keep the name apart from other test processes and earlier runs,
    // and the stem keeps the tests of one run apart.
    return std::string(stem) + " " + std::to_string(GetCurrentProcessId()) + " " + std::to_string(GetTickCount());
}

// Whether a thread other than the caller can take the mutex right now.
bool OtherThreadCanAcquire(HANDLE mutex) {
    bool acquired = false;
    // The probe must be another thread: a Win32 mutex is recursive for its owner, so the calling
    // thread would succeed even while holding it. A zero timeout makes this a check rather than a
    // wait.
    std::thread probe([&] {
        DWORD r = WaitForSingleObject(mutex, 0);
        // A wait that finds the mutex abandoned still acquires it, so that case also counts as
        // free.
        acquired = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
        // The mutex is released at once so the probe leaves it neither owned nor abandoned by its
        // own ending thread.
        if (acquired) ReleaseMutex(mutex);
    });
    probe.join();
    return acquired;
}

}  // namespace

TEST(MakeLockName, DerivesOneNamePerFile) {
    const std::string prefix = config::IniLockPrefix;
    struct Case {
        const char* file;
        const char* expected;
    } cases[] = {
        {"C:\\WINDOWS\\cnf.ini", "ini file lock mutexc__windows_cnf.ini"},
        {"C:\\WINDOWS\\\\cnf.ini", "ini file lock mutexc__windows_cnf.ini"},
        {"C:\\Dir\\File.ini", "ini file lock mutexc__dir_file.ini"},
        {"c:\\dir\\\\file.ini", "ini file lock mutexc__dir_file.ini"},
        {"c:/dir/file.ini", "ini file lock mutexc__dir_file.ini"},
        {"c://dir/file.ini", "ini file lock mutexc___dir_file.ini"},  // slashes are not collapsed
        {"c:\\\\\\\\dir\\\\\\file.ini", "ini file lock mutexc__dir_file.ini"},
        {"file.ini", "ini file lock mutexfile.ini"},  // relative: a different lock
        {"a\"*/:<>?\\|b", "ini file lock mutexa_________b"},
        {"A B\x01\xC0\xC1.ini", "ini file lock mutexa b\x01\xE0\xE1.ini"},  // upper-half letters lowered, controls kept
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE puts the path of a failing case into the test output.
        SCOPED_TRACE(c.file);
        EXPECT_EQ(MakeLockName(prefix, c.file), c.expected);
    }
    // The backslash in the prefix is replaced as well, while the prefix's capital P is kept.
    EXPECT_EQ(MakeLockName("P\\", "x"), "P_x");  // the prefix joins the replacement rules
}

TEST(CreateSharedMutex, OpensOneGlobalObjectWithNullAccessList) {
    const std::string name = UniqueName("cfg test one object");
    rtl::UniqueHandle first = CreateSharedMutex(name);
    // A second call with the same name must open the existing object instead of failing.
    rtl::UniqueHandle second = CreateSharedMutex(name);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // Opening under the "Global\\" prefix succeeds only if the mutex was made in the machine-wide
    // namespace.
    rtl::UniqueHandle global(OpenMutexA(SYNCHRONIZE, FALSE, ("Global\\" + name).c_str()));
    EXPECT_TRUE(global) << "the mutex lives in the machine-wide namespace";

    {
        // While the first handle is held, a probe on the second handle fails, so both handles name
        // one object.
        MutexLock hold(first.get());
        EXPECT_FALSE(OtherThreadCanAcquire(second.get())) << "both handles name one object";
    }
    // Once the scope ends the probe succeeds, which also shows that creation left the calling
    // thread without ownership.
    EXPECT_TRUE(OtherThreadCanAcquire(second.get())) << "not owned at creation, released by the lock";

    // A non-null start value makes sure that the null checked below was written by
    // GetSecurityInfo.
    PACL dacl = reinterpret_cast<PACL>(1);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(first.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // Only SE_DACL_PRESENT tells a present null list, which grants full access, from a missing
    // list; the pointer alone cannot.
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    EXPECT_TRUE(control & SE_DACL_PRESENT);
    EXPECT_EQ(dacl, nullptr) << "a present but null access list lets every account in";
    // GetSecurityInfo allocates the descriptor, and dacl points into it, so it is freed only after
    // the checks.
    LocalFree(descriptor);

    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(first.get(), &flags));
    // The handle must not pass to child processes.
    EXPECT_FALSE(flags & HANDLE_FLAG_INHERIT);
}

TEST(CreateSharedMutex, FallsBackToTheBareNameWhenTheGlobalOneIsUnusable) {
    const std::string name = UniqueName("cfg test fallback");
    // Another kind of object under the global name makes the global create fail.
    rtl::UniqueHandle squatter(CreateEventA(nullptr, FALSE, FALSE, ("Global\\" + name).c_str()));
    ASSERT_TRUE(squatter);
    rtl::UniqueHandle mutex = CreateSharedMutex(name);
    ASSERT_TRUE(mutex);
    // The mutex must be found under the bare name, which shows that CreateSharedMutex fell back
    // after the global create failed.
    rtl::UniqueHandle bare(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()));
    EXPECT_TRUE(bare);
}

TEST(CreateSharedMutex, FailureGivesNoLockUnlessAskedToRaise) {
    const std::string name = "cfg test\\no such namespace";  // invalid under both namespaces
    rtl::UniqueHandle none = CreateSharedMutex(name);
    // With RaiseOnMutexFailure off, a failure gives an empty handle rather than an exception.
    EXPECT_FALSE(none);
    { MutexLock skipped(none.get()); }  // no lock: nothing to wait for or release

    config::RaiseOnMutexFailure = true;
    // The scope exit resets the flag even when an assertion leaves the test early.
    auto restore = rtl::MakeScopeExit([] { config::RaiseOnMutexFailure = false; });
    try {
        CreateSharedMutex(name);
        FAIL() << "expected an exception";
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.ClassName(), "Exception");
        // rfind from position 0 matches only at the start, so this checks a prefix.
        EXPECT_EQ(e.Message().rfind("Error CreateMutex: ", 0), 0u) << e.Message();
        EXPECT_GT(e.Message().size(), std::string("Error CreateMutex: ").size()) << "the system's text follows";
    }
}

TEST(MutexLock, IsReentrantAndReleasesOncePerAcquire) {
    rtl::UniqueHandle mutex = CreateSharedMutex(UniqueName("cfg test nested"));
    ASSERT_TRUE(mutex);
    {
        // Three nested locks on one thread: each acquire raises the owner's count and each scope
        // end releases once, so the mutex stays owned until the outermost scope ends.
        MutexLock outer(mutex.get());
        {
            MutexLock middle(mutex.get());
            {
                MutexLock inner(mutex.get());
                EXPECT_FALSE(OtherThreadCanAcquire(mutex.get()));
            }
            EXPECT_FALSE(OtherThreadCanAcquire(mutex.get())) << "released early";
        }
        EXPECT_FALSE(OtherThreadCanAcquire(mutex.get())) << "released early";
    }
    EXPECT_TRUE(OtherThreadCanAcquire(mutex.get()));
}

TEST(MutexLock, TakesOverAMutexWhoseOwnerEndedHoldingIt) {
    rtl::UniqueHandle mutex = CreateSharedMutex(UniqueName("cfg test abandoned"));
    ASSERT_TRUE(mutex);
    // The thread ends while it owns the mutex, so the next wait returns WAIT_ABANDONED.
    std::thread owner([&] { WaitForSingleObject(mutex.get(), INFINITE); });  // ends without releasing
    owner.join();
    {
        // MutexLock has to count the abandoned wait as a success and own the mutex until its scope
        // ends.
        MutexLock hold(mutex.get());
        EXPECT_FALSE(OtherThreadCanAcquire(mutex.get())) << "the lock is owned after the takeover";
    }
    EXPECT_TRUE(OtherThreadCanAcquire(mutex.get()));
}
