// The working period in full host sessions: CreateDLl's binding of the component with
// its registration retry, the settings it reads, the start-up probe and the checker,
// CloseDLl's stop of the checker under "StartUnloadTime", the report of a shut-down
// that never finished, and what is left in the process afterwards.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DateTime.h"
#include "HostSession.h"
#include "HostWindow.h"
#include "TestHost.h"
#include "TestSupport.h"
#include "Win32.h"

using testhost::HandleCount;
using testhost::TestHost;
using testhost::ThreadCount;
using namespace testsupport;

namespace {

const char kLoadFailure[] = "При попытке загрузки драйвера дисплея покупателя произошла ошибка \"";
const char kLoadFailureTail[] = "\". Будет выполнена инструкция \"REGSVR32.EXE /s DrvDspl.dll\"";
const char kSlowStart[] = "Инициализация драйвера заняла длительное время: ";
const char kSlowStartTail[] =
    " мс. Вероятно, СОМ-порт не работает, либо занят другим приложением. Все обращения к драйверу будут на время "
    "заблокированы!";
const char kHangReport[] = "В предыдущем сеансе работы с дисплеем произошло зависание программы при попытке "
                           "завершения работы потока. Это произошло ";
const char kUnreadableMarker[] = "CreateDLL: значение реестра 'StartUnloadTime' не является датой и временем";

// Registers the double again when the test ends, whatever the test did to it.
class RegistrationRestorer {
public:
    ~RegistrationRestorer() { RegisterDouble(true); }
};

// A folder of its own under the temporary folder, removed with what is in it.
class TempFolder {
public:
    TempFolder() {
        char base[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, base);
        path_ = std::string(base) + "cd_host_" + std::to_string(GetCurrentProcessId()) + "_" +
                std::to_string(GetTickCount()) + "\\";
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~TempFolder() { Remove(path_); }
    const std::string& Path() const { return path_; }

private:
    static void Remove(const std::string& folder) {
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA((folder + "*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::string name = found.cFileName;
                if (name == "." || name == "..") continue;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    Remove(folder + name + "\\");
                else
                    DeleteFileA((folder + name).c_str());
            } while (FindNextFileA(find, &found));
            FindClose(find);
        }
        RemoveDirectoryA(folder.c_str());
    }
    std::string path_;
};

std::vector<uint8_t> BytesOf(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
}

std::string CheckerEventPrefix(DWORD processId) {
    return "CustomerDisplay_TThread_TDisplayEnabledChecker (" + std::to_string(processId) + ", ";
}

class LifecycleTest : public HostSessionTest {
protected:
    size_t CountLogLines(const std::string& part) const {
        size_t n = 0;
        for (const auto& line : LogLines())
            if (Contains(line, part)) ++n;
        return n;
    }
    bool HasCall(const std::string& member, const std::vector<std::string>& args) const {
        for (const auto& c : driver_->Journal())
            if (c.member == member && c.args == args) return true;
        return false;
    }
};

// The component is next to the host but not registered: the load failure is logged,
// the system's regsvr32 registers it, and the session starts with the greeting.
TEST_F(LifecycleTest, UnregisteredComponentIsRegisteredFromTheHostsFolder) {
    RegistrationRestorer restore;
    ASSERT_TRUE(RegisterDouble(false));
    ASSERT_FALSE(DoubleRegistered());
    driver_->SetAnswers(1, "7.3 проверочная", 1);
    Create();
    EXPECT_TRUE(DoubleRegistered());
    auto log = LogLines();
    ASSERT_EQ(2u, log.size()) << Join(log);
    EXPECT_EQ(0u, Message(log[0], "вним").find(kLoadFailure)) << log[0];
    EXPECT_TRUE(EndsWith(log[0], kLoadFailureTail)) << log[0];
    EXPECT_EQ("Установка драйвера дисплея покупателя выполнена! Версия драйвера: 7.3 проверочная",
              Message(log[1], "инф"));
    EXPECT_EQ(" ДОБРО ПОЖАЛОВАТЬ!", driver_->Line1());
    auto members = driver_->Members();
    ASSERT_GE(members.size(), 3u);
    EXPECT_EQ((std::vector<std::string>{"Version", "GetRunStrState", "GetRunStrState"}),
              std::vector<std::string>(members.begin(), members.begin() + 3));
}

// Without the component's file in the host's folder there is nothing to register:
// two warnings, and start-up ends there.
TEST_F(LifecycleTest, MissingComponentFileGivesTwoWarningsAndNoRegistration) {
    RegistrationRestorer restore;
    ASSERT_TRUE(RegisterDouble(false));
    TempFolder folder;
    for (const char* name : {"library_host_child.exe", "CustomerDisplay.dll"})
        ASSERT_TRUE(CopyFileA((ExeDir() + name).c_str(), (folder.Path() + name).c_str(), FALSE)) << name;
    EXPECT_EQ(0, RunAndWait("\"" + folder.Path() + "library_host_child.exe\" session"));
    auto log = LogLinesOf(folder.Path() + "LogFiles\\CustomerDisplay.log");
    ASSERT_EQ(3u, log.size()) << Join(log);
    EXPECT_EQ(0u, Message(log[0], "вним").find(kLoadFailure)) << log[0];
    EXPECT_TRUE(EndsWith(log[0], kLoadFailureTail)) << log[0];
    EXPECT_EQ("Файл \"" + folder.Path() + "DrvDspl.dll\" не найден. Инициализация драйвера невозможна!",
              Message(log[1], "вним"));
    // The start record still says what the library runs with, and that it has no component.
    EXPECT_NE(std::string::npos, log[2].find(kStartRecord)) << log[2];
    EXPECT_TRUE(EndsWith(log[2], "; компонент не создан")) << log[2];
    EXPECT_FALSE(DoubleRegistered());
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Every CreateDLl writes one information record: the library's version and back-end,
// the display settings in use, and the component's file and version; every text of
// cnf.ini that cannot be used is one warning per start-up with the value taken
// instead, and the settings still fall back as before.
TEST_F(LifecycleTest, StartRecordAndUnusableSettingsAreLoggedAtEveryStart) {
    DecimalSeparator locale(",");
    driver_->SetAnswers(1, "7.3 проверочная", 1);
    WriteCnfRaw("CustDisplayPortNum", "COM7");
    WriteCnfRaw("CustDisplayBrightness", "abc");
    WriteCnfRaw("CustomerDisplay_OnSaleTimeOut", "0.000115740740740741");
    WriteCnfRaw("CustomerDisplay_PowerOnLine1", "ЗДРАВСТВУЙТЕ");
    const std::string portWarning = "Значение \"COM7\" ключа CustDisplayPortNum в cnf.ini (раздел [Port]) не может "
                                    "быть использовано, вместо него используется 0";
    const std::string brightnessWarning = "Значение \"abc\" ключа CustDisplayBrightness в cnf.ini (раздел [Port]) не "
                                          "может быть использовано, вместо него используется 4";
    const std::string timeOutWarning = "Значение \"0.000115740740740741\" ключа CustomerDisplay_OnSaleTimeOut в cnf.ini "
                                       "(раздел [Port]) не может быть использовано, вместо него используется "
                                       "0,000231481481481481";
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        DeleteLog();
        Create();
        EXPECT_EQ("ЗДРАВСТВУЙТЕ", driver_->Line1());
        const auto log = AllLogLines();
        ASSERT_EQ(4u, log.size()) << Join(log);
        EXPECT_EQ(portWarning, Message(log[0], "вним"));
        EXPECT_EQ(brightnessWarning, Message(log[1], "вним"));
        EXPECT_EQ(timeOutWarning, Message(log[2], "вним"));
        const std::string record = Message(log[3], "инф");
        const std::string expected = "Запуск: CustomerDisplay.dll версии 2.00, вывод через компонент DrvDspl.v1_2; "
                                     "порт не задан (0), включён 0, яркость 4, таймаут яркости 50 мс; файл компонента \"";
        ASSERT_EQ(expected, record.substr(0, expected.size())) << record;
        const size_t end = record.find('"', expected.size());
        ASSERT_NE(std::string::npos, end) << record;
        EXPECT_EQ(Lower(ExeDir() + "DrvDspl.dll"), Lower(record.substr(expected.size(), end - expected.size())));
        EXPECT_EQ("\", версия компонента \"7.3 проверочная\"", record.substr(end));
    }
}

// A copy of the component registered from another folder is the one in use, and the
// start record names that copy.
TEST_F(LifecycleTest, StartRecordNamesTheComponentFileInUse) {
    RegistrationRestorer restore;
    TempFolder folder;
    const std::string copy = folder.Path() + "DrvDspl.dll";
    ASSERT_TRUE(CopyFileA((ExeDir() + "DrvDspl.dll").c_str(), copy.c_str(), FALSE));
    ASSERT_EQ(0, RunAndWait("regsvr32.exe /s \"" + copy + "\""));
    ASSERT_EQ(0, RunAndWait("\"" + ExeDir() + "library_host_child.exe\" session"));
    ASSERT_TRUE(RegisterDouble(true));
    std::string record;
    for (const auto& line : AllLogLines())
        if (line.find(kStartRecord) != std::string::npos) record = line;
    EXPECT_NE(std::string::npos, Lower(record).find("; файл компонента \"" + Lower(copy) + "\"")) << record;
}

// An empty cnf.ini: port 0 (no probe at all), display off (written to the component),
// and the probe limit is in the file afterwards.
TEST_F(LifecycleTest, EmptyCnfIniStartsWithTheDefaults) {
    Create();
    EXPECT_EQ(" ДОБРО ПОЖАЛОВАТЬ!", driver_->Line1());
    EXPECT_EQ(0u, CountMember("Brightness"));
    EXPECT_TRUE(HasCall("Enable", {}));
    EXPECT_TRUE(HasCall("Enable", {"0"})) << "the component was on, the settings say off";
    char value[32] = {};
    GetPrivateProfileStringA("Port", "CustDisplayBrightnessTimeOut", "missing", value, sizeof value,
                             CnfPath().c_str());
    EXPECT_STREQ("50", value);
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
}

// A display that answers at once: the brightness of the settings (4 when the stored
// text is not a number), the cursor home, the greeting.
TEST_F(LifecycleTest, FastProbeAtStartShowsTheGreeting) {
    struct Case {
        const char* stored;
        const char* written;
    } cases[] = {{"7", "7"}, {"яркость", "4"}, {"", "4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        driver_->Reset();
        EnableProbes();
        WriteCnfRaw("CustDisplayBrightness", c.stored);
        Create();
        auto calls = driver_->Journal();
        EXPECT_TRUE(HasCall("Brightness", {c.written}));
        EXPECT_TRUE(HasCall("Cursor", {"0"}));
        EXPECT_FALSE(HasCall("Enable", {"1"})) << "Enable already matched";
        EXPECT_EQ(" ДОБРО ПОЖАЛОВАТЬ!", driver_->Line1());
        Close();
    }
    // The two texts that are not numbers, one warning each.
    EXPECT_EQ(2u, LogLines().size()) << Join(LogLines());
    EXPECT_EQ(2u, CountLogLines("ключа CustDisplayBrightness в cnf.ini")) << Join(LogLines());
}

// A brightness write that takes the probe limit or longer at start: output is off,
// the warning carries the milliseconds, no greeting; when the display answers fast
// again, the checker's next probe switches output back on.
TEST_F(LifecycleTest, SlowDisplayAtStartIsLeftAloneUntilAProbeSucceeds) {
    EnableProbes();
    driver_->SetDelay("Brightness", 300);
    Create();
    auto log = LogLines();
    ASSERT_EQ(1u, log.size()) << Join(log);
    const std::string message = Message(log[0], "вним");
    ASSERT_EQ(0u, message.find(kSlowStart)) << log[0];
    EXPECT_TRUE(EndsWith(message, kSlowStartTail)) << log[0];
    const std::string number = message.substr(std::strlen(kSlowStart));
    // The tick counter moves in steps (about 16 ms under Wine): a 300 ms write can
    // measure a step short.
    EXPECT_GE(std::atoi(number.c_str()), 300 - 32) << log[0];
    EXPECT_EQ(0u, CountMember("EnterStr")) << "no greeting";
    EXPECT_EQ(0u, CountMember("Cursor"));

    host_->ShowLineAt(0, "ТЕКСТ");
    EXPECT_EQ(0u, CountMember("EnterStr")) << "output is off";

    driver_->SetDelay("Brightness", 0);
    EXPECT_TRUE(TestHost::PumpUntil(
        [&] {
            host_->ShowLineAt(0, "ТЕКСТ");
            return driver_->Line1() == "ТЕКСТ";
        },
        kProbeWaitMs));
    EXPECT_EQ(2u, CountMember("Brightness")) << "start-up and one probe";
}

// A slow probe and CloseDLl: the probe runs on the display thread, so the farewell comes
// only after the probe's call has returned (the double records the written brightness
// only when its slow write ends).
TEST_F(LifecycleTest, CloseDuringAProbeWaitsForIt) {
    EnableProbes(7);
    WriteCnfRaw("CustDisplayBrightnessTimeOut", "10000");  // the slow probe still counts as an answer
    WriteProgramme("OnExit", "ДО СВИДАНИЯ", 0);
    Create();
    driver_->Reset();  // forgets the start-up write
    driver_->SetDelay("Brightness", 1500);
    ASSERT_TRUE(TestHost::PumpUntil([&] { return CountMember("Brightness") == 1; }, kProbeWaitMs));
    Close();
    EXPECT_EQ("0 7 0", driver_->Screen(5)) << "the probe's write had finished";
    EXPECT_EQ(0, driver_->ObjectCount());
    auto members = driver_->Members();
    ASSERT_FALSE(members.empty());
    EXPECT_EQ("Brightness", members.front());
    EXPECT_EQ(1u, CountEnterStr("ДО СВИДАНИЯ")) << "the farewell after the probe";
}

// The probe times the component alone: a host handler that takes 300 ms while the
// start-up probe's member runs a message loop is not the display's time.
TEST_F(LifecycleTest, HostsOwnWorkIsNotTimedAsTheDisplay) {
    EnableProbes();
    driver_->SetPump("Brightness", 20);
    HostWindow till;
    till.SetHook([] { Sleep(300); });
    till.PostHook();
    Create();
    EXPECT_EQ(" ДОБРО ПОЖАЛОВАТЬ!", driver_->Line1());
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
    TestHost::Pump(500);  // the host's handler runs from its own loop
}

// A component that hangs in start-up: CreateDLl returns within its bound and the
// library goes on without it; outputs return at once; CloseDLl is bounded too.
TEST_F(LifecycleTest, HungStartUpLeavesTheLibraryStartedWithoutTheComponent) {
    driver_->SetDelay("GetRunStrState", 20000);  // past CreateDLl's and CloseDLl's bounds
    DWORD start = GetTickCount();
    Create();
    const DWORD creating = GetTickCount() - start;
    EXPECT_GE(creating, 14500u);
    EXPECT_LT(creating, 16500u);
    EXPECT_EQ(1u, CountLogLines("при запуске, работа продолжается без него")) << Join(LogLines());
    start = GetTickCount();
    host_->ShowLineAt(0, "ТЕКСТ");
    EXPECT_LT(GetTickCount() - start, 300u);
    start = GetTickCount();
    Close();
    EXPECT_LT(GetTickCount() - start, 50u + 3000u + 1000u);
    EXPECT_EQ(0u, CountMember("EnterStr")) << "no greeting and no output from a start-up given up";
    EXPECT_TRUE(TestHost::PumpUntil([&] { return driver_->CallsInProgress() == 0; }, kWaitMs));
    TestHost::Pump(1000);  // the display thread left behind ends
}

// CloseDLl called under the loader lock (from another module's unload) does not
// deadlock: it waits for the display thread's last job, not for the thread's end.
TEST_F(LifecycleTest, CloseUnderTheLoaderLock) {
    using LockFn = LONG(WINAPI*)(ULONG, ULONG*, ULONG_PTR*);
    using UnlockFn = LONG(WINAPI*)(ULONG, ULONG_PTR);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto lock = reinterpret_cast<LockFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    auto unlock = reinterpret_cast<UnlockFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    ASSERT_TRUE(lock && unlock);
    EnableProbes();
    WriteProgramme("OnExit", "ДО СВИДАНИЯ", 0);
    Create();
    TestHost::Pump(500);  // the probe thread has started (a thread starts under the loader lock)
    ULONG_PTR cookie = 0;
    ASSERT_EQ(0, lock(0, nullptr, &cookie));
    const DWORD start = GetTickCount();
    Close();
    const DWORD closing = GetTickCount() - start;
    unlock(0, cookie);
    std::printf("CloseDLl under the loader lock: %u ms\n", static_cast<unsigned>(closing));
    EXPECT_LT(closing, 50u + 3000u + 1000u);
    EXPECT_EQ(1u, CountEnterStr("ДО СВИДАНИЯ"));
    EXPECT_EQ(0, driver_->ObjectCount());
    TestHost::Pump(1000);  // the threads end once the lock is free
}

// After CloseDLl no thread of the library is left and the handle count is back,
// also after a second CreateDLl without CloseDLl (which keeps the one display thread
// and the one checker).
TEST_F(LifecycleTest, CloseLeavesNoThreadAndNoHandle) {
    EnableProbes();
    // One session first: the system's one-time allocations (COM, registry, the log's
    // file and locks) are not the library's.
    Create();
    Create();
    host_->ShowLineAt(0, "ТЕКСТ");
    Close();
    // GoogleTest starts a watcher thread of its own with the first trace.
    SCOPED_TRACE("after one session");
    const int threads = ThreadCount();
    const DWORD handles = HandleCount();
    ASSERT_GT(threads, 0);
    ASSERT_GT(handles, 0u);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Create();
        const int running = ThreadCount();
        EXPECT_EQ(threads + 2, running) << "the display thread and the checker";
        Create();
        EXPECT_EQ(running, ThreadCount()) << "one checker per working period";
        EXPECT_GT(HandleCount(), handles) << "the threads' handles are counted";
        host_->ShowLineAt(0, "ТЕКСТ");
        Close();
        EXPECT_EQ(threads, ThreadCount());
        EXPECT_EQ(handles, HandleCount());
    }
    EXPECT_EQ(0, driver_->ObjectCount());
    const std::string eventPrefix = CheckerEventPrefix(GetCurrentProcessId());
    for (const auto& name : HklmValueNames(kRegistryEventsKey))
        EXPECT_NE(0, name.compare(0, eventPrefix.size(), eventPrefix)) << "the checker's stop marker is removed";
}

// An error while the farewell is shown stays inside CloseDLl: it is logged, and the
// checker and the component are still stopped.
TEST_F(LifecycleTest, FarewellErrorIsLoggedAndShutDownGoesOn) {
    WriteProgramme("OnExit", "ДО СВИДАНИЯ", 0);
    const int threads = ThreadCount();
    Create();
    driver_->SetFailure("EnterStr", "нет связи");
    Close();  // the host checks that nothing reached it
    auto log = LogLines();
    ASSERT_EQ(1u, log.size()) << Join(log);
    EXPECT_EQ("CloseDLL: нет связи", Message(log[0], "ошиб"));
    EXPECT_EQ(0, driver_->ObjectCount());
    EXPECT_EQ(threads, ThreadCount());
}

// A host ended while CloseDLl waits for a component call that never returns (here the
// farewell) leaves "StartUnloadTime"; the next CreateDLl reports the moment once and
// removes the value.
TEST_F(LifecycleTest, KilledHostLeavesAMarkerReportedOnceAtTheNextStart) {
    EnableProbes();
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    std::string command = "\"" + ExeDir() + "library_host_child.exe\" hang";
    ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    rtl::UniqueHandle child(info.hProcess), childThread(info.hThread);
    auto endChild = rtl::MakeScopeExit([&] {
        TerminateProcess(child.get(), 9);
        WaitForSingleObject(child.get(), INFINITE);
    });
    DWORD type = 0;
    std::vector<uint8_t> data;
    const bool marked = TestHost::PumpUntil(
        [&] {
            return ReadHklmValue(kCustomerDisplayKey, "StartUnloadTime", type, data) ||
                   WaitForSingleObject(child.get(), 0) == WAIT_OBJECT_0;
        },
        60000);
    ASSERT_TRUE(marked);
    ASSERT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(child.get(), 0)) << "CloseDLl must still wait";
    endChild.release();
    TerminateProcess(child.get(), 9);
    WaitForSingleObject(child.get(), INFINITE);

    ASSERT_TRUE(ReadHklmValue(kCustomerDisplayKey, "StartUnloadTime", type, data));
    ASSERT_EQ(static_cast<DWORD>(REG_BINARY), type);
    ASSERT_EQ(8u, data.size());
    double when = 0;
    std::memcpy(&when, data.data(), sizeof when);
    EXPECT_LT(std::fabs(rtl::Now() - when), 5.0 / 1440) << "written while the host waited";

    // The checker's own stop marker comes after the farewell and was not reached;
    // whatever the child left there is its own.
    const std::string eventPrefix = CheckerEventPrefix(info.dwProcessId);
    for (const auto& name : HklmValueNames(kRegistryEventsKey))
        if (name.compare(0, eventPrefix.size(), eventPrefix) == 0) DeleteHklmValue(kRegistryEventsKey, name);

    DeleteLog();  // the child wrote to the same log
    Create();
    const std::string report =
        kHangReport + rtl::DateTimeToLocaleString(when) + ". Сообщите о данной ошибке разработчикам!";
    auto log = LogLines();
    ASSERT_EQ(1u, log.size()) << Join(log);
    EXPECT_EQ(report, Message(log[0], "вним"));
    EXPECT_FALSE(ReadHklmValue(kCustomerDisplayKey, "StartUnloadTime", type, data));
    Close();
    Create();
    EXPECT_EQ(1u, CountLogLines(kHangReport));
}

// A marker that cannot be read as a moment would otherwise end every start-up at its
// first step: it is reported, removed, and start-up goes on.
TEST_F(LifecycleTest, UnreadableMarkerIsReportedRemovedAndStartUpGoesOn) {
    const double nan = std::nan("");
    const double moment = 45000.5;
    const uint8_t twelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const char text[] = "2024";
    struct Case {
        const char* name;
        DWORD type;
        std::vector<uint8_t> data;
    } cases[] = {
        {"text", REG_SZ, BytesOf(text, sizeof text)},
        {"twelve raw bytes", REG_BINARY, BytesOf(twelve, sizeof twelve)},
        {"four raw bytes", REG_BINARY, BytesOf(twelve, 4)},
        {"a number of another type", REG_QWORD, BytesOf(&moment, sizeof moment)},
        {"not a number", REG_BINARY, BytesOf(&nan, sizeof nan)},
        {"empty", REG_BINARY, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver_->Reset();
        DeleteLog();
        WriteHklmValue(kCustomerDisplayKey, "StartUnloadTime", c.type, c.data);
        Create();
        auto log = LogLines();
        ASSERT_EQ(1u, log.size()) << Join(log);
        EXPECT_EQ(0u, Message(log[0], "ошиб").find(kUnreadableMarker)) << log[0];
        DWORD type = 0;
        std::vector<uint8_t> data;
        EXPECT_FALSE(ReadHklmValue(kCustomerDisplayKey, "StartUnloadTime", type, data));
        EXPECT_EQ(" ДОБРО ПОЖАЛОВАТЬ!", driver_->Line1()) << "start-up went on";
        Close();
    }
}

}  // namespace
