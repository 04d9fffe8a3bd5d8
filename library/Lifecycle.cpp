// Library load and unload, CreateDLl and CloseDLl: the working period of the library.
//
// CreateDLl starts the display thread (DisplayThread.h) and has it bind the component
// (one registration retry with the system's regsvr32), start the checker and show the
// greeting, waiting for that within kStartWaitMs. CloseDLl stops the checker and has
// the display thread show the farewell and release the component, waiting for that
// within the answer limit plus kCloseAllowanceMs, with "StartUnloadTime" around what
// may wait on the component, so that a shut-down that never ends is reported at the
// next start. The host's thread never calls the component itself.
#include "Lifecycle.h"

#include <windows.h>
#include <objbase.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "Checker.h"
#include "DateTime.h"
#include "DirectBackend.h"
#include "DirectProgrammes.h"
#include "Exceptions.h"
#include "Format.h"
#include "Fpu.h"
#include "DisplayCalls.h"
#include "DisplayThread.h"
#include "Programmes.h"
#include "Settings.h"
#include "State.h"
#include "StructuredGuard.h"

namespace library {

const char kCustomerDisplayKey[] = "SOFTWARE\\Tarvolin\\Orvex\\CustomerDisplay";
const char kStartUnloadTime[] = "StartUnloadTime";

namespace {

const char kDriverFileName[] = "DrvDspl.dll";

// The running checker, owned here: created by the start-up on the display thread,
// stopped and freed by CloseDLl on the host's thread.
rtl::Mutex g_checkerMutex;
std::unique_ptr<TDisplayEnabledChecker> g_checker GUARDED_BY(g_checkerMutex);

// Creates `folder` and any missing parents; `folder` ends with a backslash.
void ForceDirectories(const std::string& folder) {
    for (size_t i = 0; i < folder.size(); ++i) {
        if (folder[i] != '\\' || i == 0 || folder[i - 1] == ':') continue;
        std::string part = folder.substr(0, i);
        if (part.size() >= 2 && part[0] == '\\' && part[1] == '\\' && part.find('\\', 2) == std::string::npos)
            continue;  // the server part of a UNC path
        CreateDirectoryA(part.c_str(), nullptr);
    }
}

void LogFmt(const std::string& format, const rtl::FormatArgs& args, logging::LogLevel level) {
    if (DisplayLog) DisplayLog->LogFmt(format, args, level);
}

// Creates the component; false with the message when it cannot be created.
bool TryCreateDriver(std::string& message) {
    try {
        Driver.Create(kDriverProgId);
        return true;
    } catch (const rtl::Exception& e) {
        message = e.Message();
        return false;
    }
}

// CreateDLl's binding of the component, with one registration attempt when it cannot
// be created. False when start-up cannot go on (the failure is already logged).
bool BindDriver() {
    std::string message;
    if (TryCreateDriver(message)) return true;
    LogFmt("При попытке загрузки драйвера дисплея покупателя произошла ошибка \"%s\". Будет выполнена инструкция "
           "\"REGSVR32.EXE /s DrvDspl.dll\"",
           {message}, logging::llWarning);
    const std::string path = HostDir + kDriverFileName;
    if (!rtl::FileExists(path)) {
        LogFmt("Файл \"%s\" не найден. Инициализация драйвера невозможна!", {path}, logging::llWarning);
        return false;
    }
    RunProcessAndWait(RegistrationCommand(HostDir));  // its exit code says nothing the next attempt does not
    if (!TryCreateDriver(message)) {
        DisplayEnabled = 0;
        LogMessage("Инструкция \"REGSVR32.EXE /s DrvDspl.dll\" не помогла. При попытке загрузки драйвера произошла "
                   "ошибка: " + message,
                   logging::llError);
        return false;
    }
    LogMessage("Установка драйвера дисплея покупателя выполнена! Версия драйвера: " + Driver.Version(),
               logging::llInfo);
    try {
        Driver.GetRunStrState(1);
    } catch (const rtl::Exception&) {
        LogMessage("Установленный драйвер не поддерживает работу с бегущими строками!", logging::llWarning);
    }
    return true;
}

// "StartUnloadTime" for the time CloseDLl may wait on the component: written when it
// begins and deleted when it has ended, so a host ended from outside while waiting
// leaves it behind. The farewell, the stop of the checker and the release of the
// component are inside the bracket.
class TUnloadMarker {
public:
    TUnloadMarker() noexcept {
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCustomerDisplayKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key_.put(), nullptr) != ERROR_SUCCESS)
            return;
        rtl::FpuGuard fpu;
        const double now = rtl::Now();
        if (RegSetValueExA(key_.get(), kStartUnloadTime, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&now),
                           sizeof now) != ERROR_SUCCESS)
            key_.reset();
    }
    ~TUnloadMarker() {
        if (key_) RegDeleteValueA(key_.get(), kStartUnloadTime);
    }
    // The shut-down did not end: the marker stays for the next start-up to report.
    void Keep() noexcept { key_.reset(); }
    TUnloadMarker(const TUnloadMarker&) = delete;
    TUnloadMarker& operator=(const TUnloadMarker&) = delete;

private:
    rtl::UniqueRegKey key_;
};

// CreateDLl's information record: the build, the display settings in use and, in the
// component build, the component's file and version.
void LogStartRecord() noexcept {
    try {
        const std::string version =
            rtl::ZeroPadded(LibraryVersion / 100) + "." + rtl::ZeroPadded(LibraryVersion % 100, 2);
        const uint16_t port = DisplayPort;
        std::string text = "Запуск: CustomerDisplay.dll версии " + version +
                           (UseDriverObject ? ", вывод через компонент DrvDspl.v1_2" : ", прямой вывод в COM-порт") +
                           "; порт " + (port > 0 ? "COM" + rtl::ZeroPadded(port) : std::string("не задан (0)")) +
                           ", включён " + rtl::ZeroPadded(DisplayEnabled.load()) + ", яркость " +
                           rtl::ZeroPadded(DisplayBrightness.load()) + ", таймаут яркости " +
                           rtl::ZeroPadded(BrightnessTimeOut.load()) + " мс";
        if (!UseDriverObject) {
            text += std::string("; система команд ") + display::CommandSetName(DisplayCommandSet);
            if (DisplayCommandSet == display::CommandSet::EscPos)
                text += ", таблица символов " + rtl::ZeroPadded(DisplayCharTable.load());
            if (DisplayCommandSet == display::CommandSet::Screen)
                text += ", монитор " + rtl::ZeroPadded(DisplayMonitor.load());
        }
        if (UseDriverObject) {
            if (DriverCreated) {
                std::string driverVersion;
                try {
                    driverVersion = Driver.Version();
                } catch (const rtl::Exception& e) {
                    driverVersion = "не прочитана: " + e.Message();
                }
                text += "; файл компонента \"" + Driver.FilePath() + "\", версия компонента \"" + driverVersion + "\"";
            } else {
                text += "; компонент не создан";
            }
        }
        LogMessage(text, logging::llInfo);
    } catch (...) {
        // The record is lost; start-up goes on.
    }
}

}  // namespace

bool DecodeStartUnloadTime(DWORD type, const std::vector<uint8_t>& data, double& value) {
    if (type != REG_BINARY || data.size() != sizeof(double)) return false;
    double v = 0;
    std::memcpy(&v, data.data(), sizeof v);
    // 1 January 0001 to the end of 31 December 9999 in days since 30 December 1899.
    if (!std::isfinite(v) || v < -693593.0 || v >= 2958466.0) return false;
    value = v;
    return true;
}

void ReportHungShutDown() {
    rtl::UniqueRegKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCustomerDisplayKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.put()) !=
        ERROR_SUCCESS)
        return;
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key.get(), kStartUnloadTime, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return;
    std::vector<uint8_t> data(size ? size : 1);
    LONG rc = RegQueryValueExA(key.get(), kStartUnloadTime, nullptr, &type, data.data(), &size);
    // Gone between the two looks: the shut-down of another process's library that wrote
    // it has ended meanwhile, and there is nothing to report.
    if (rc == ERROR_FILE_NOT_FOUND) return;
    data.resize(rc == ERROR_SUCCESS ? size : 0);
    rtl::FpuGuard fpu;
    double when = 0;
    if (rc == ERROR_SUCCESS && DecodeStartUnloadTime(type, data, when)) {
        LogFmt("В предыдущем сеансе работы с дисплеем произошло зависание программы при попытке завершения работы "
               "потока. Это произошло %s. Сообщите о данной ошибке разработчикам!",
               {rtl::DateTimeToLocaleString(when)}, logging::llWarning);
    } else {
        // Left in place it would end every later start-up here, and the display would
        // never work again.
        LogFmt("CreateDLL: значение реестра '%s' не является датой и временем (тип %d, %d байт) и удалено",
               {kStartUnloadTime, static_cast<unsigned long>(type), static_cast<unsigned long>(data.size())},
               logging::llError);
    }
    RegDeleteValueA(key.get(), kStartUnloadTime);
}

std::string RegistrationCommand(const std::string& hostDir) {
    return std::string("REGSVR32.EXE /s \"") + hostDir + kDriverFileName + "\"";
}

void CheckOrRaise(bool condition, const char* call, const char* message) {
    if (!condition) rtl::RaiseOSError(call, GetLastError(), message);
}

DWORD RunProcessAndWait(const std::string& commandLine) {
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    ZeroMemory(&info, sizeof info);
    std::string command = commandLine;  // CreateProcessA may write into it
    CheckOrRaise(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE,
                                NORMAL_PRIORITY_CLASS | CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr, &startup,
                                &info) != FALSE,
                 "CreateProcess", "Error during CreateProcess");
    rtl::UniqueHandle process(info.hProcess);
    rtl::UniqueHandle thread(info.hThread);  // only the process is waited for
    // The registration runs the component's own code, which may send to this thread's windows.
    CheckOrRaise(rtl::WaitHandlingSentMessages(process.get()) != WAIT_FAILED, "MsgWaitForMultipleObjects",
                 "Error in WaitForSingleObject");
    DWORD exitCode = 0;
    CheckOrRaise(GetExitCodeProcess(process.get(), &exitCode) != FALSE, "GetExitCodeProcess", "Error in GetExitCodeProcess");
    CheckOrRaise(CloseHandle(process.release()) != FALSE, "CloseHandle", "Error in process Close Handle");
    return exitCode;
}

namespace {

// The process is about to end: one record, where the log can still be written.
void LogFatalFault(const rtl::StructuredFault& fault) noexcept {
    try {
        LogMessage("Неустранимая ошибка, процесс будет завершён системой: " + rtl::DescribeStructuredFault(fault),
                   logging::llError);
    } catch (...) {
    }
}

}  // namespace

void LibraryLoad(HINSTANCE instance) noexcept {
    rtl::FpuGuard fpu;
    LibraryInstance = instance;
    try {
        HostDir = rtl::ExeDirectory();
        ForceDirectories(HostDir + "LogFiles\\");
        DisplayLog = new logging::TLDSLogger(HostDir + "LogFiles\\CustomerDisplay.log");
        DisplayLog->SetPrefix(
            rtl::Format("[ver %.2f]", {LibraryVersion / 100.0}, rtl::FormatSettings::UserLocale()));
    } catch (...) {
        // Without a log the library still works; its records are lost.
    }
    // DisplayLock exists from static initialisation on; the library window is made on
    // the host's thread by CreateDLl or a first timer (no windows under the loader lock).
    rtl::SetFatalFaultObserver(&LogFatalFault);
}

void LibraryUnload(bool processTerminating) noexcept {
    if (processTerminating) return;  // other threads are gone; their objects may be in any state
    rtl::SetFatalFaultObserver(nullptr);
    delete DisplayLog;
    DisplayLog = nullptr;
    DestroyLibraryWindow(true);
}

namespace {

// How long CreateDLl waits for the component's creation (with its registration retry)
// and the greeting.
constexpr DWORD kStartWaitMs = 15000;
// What CloseDLl allows for the farewell and the release beyond the answer limit.
constexpr DWORD kCloseAllowanceMs = 3000;

// The start-up's work on the display thread. `abandoned` is set when CreateDLl stopped
// waiting for it: a greeting then would cover what the host has shown since.
void StartOnDisplayThread(const config::TIniSectionSnapshot& cnf, const std::atomic<bool>& abandoned) {
    // Whatever way start-up ends, the log says what the library runs with.
    auto startRecord = rtl::MakeScopeExit([] { LogStartRecord(); });

    if constexpr (!UseDriverObject) {
        // No component and no checker: the serial driver, which shows the programmes
        // itself. They are read before the port is opened, so that the settings dialog
        // shows (and stores back) the stored programmes also when the port fails. A port
        // that cannot be opened leaves the library without display and reaches the
        // boundary's record ("CreateDLL: Can't open COM%d").
        UnusableSettings unusable;
        ReadProgrammes(cnf, &unusable);
        LogUnusableSettings(unusable);
        ApplyProgrammeIntervals();
        StartDirectDisplay();
        if (DisplayReady && !abandoned) ShowProgramme(PowerOnInfo);
        return;
    }

    // A component of an earlier CreateDLl stays in use when no new one can be made;
    // one made here is given back if start-up ends before it is in use.
    auto releaseDriver = rtl::MakeScopeExit([] {
        if (!DriverCreated) Driver.Release();
    });
    if (!BindDriver()) return;
    DriverCreated = true;
    DisplayReady = true;
    releaseDriver.release();

    try {
        Driver.GetRunStrState(1);  // only whether the call works matters
        RunStringSupported = true;
    } catch (const rtl::Exception&) {
        RunStringSupported = false;
    }

    UnusableSettings unusable;
    ReadProgrammes(cnf, &unusable);
    LogUnusableSettings(unusable);
    ApplyProgrammeIntervals();

    const int32_t enabled = DisplayEnabled;
    if (Driver.GetEnable() != enabled) Driver.PutEnable(enabled);

    if (DisplayPort > 0 && DisplayEnabled == 1) {
        const DWORD start = GetTickCount();
        DisplayReady = false;  // a probe that faults ends start-up with a display that did not answer
        DisplayReady = ApplyBrightness();
        if (!DisplayReady) {
            LogFmt("Инициализация драйвера заняла длительное время: %d мс. Вероятно, СОМ-порт не работает, либо занят "
                   "другим приложением. Все обращения к драйверу будут на время заблокированы!",
                   {static_cast<unsigned long>(GetTickCount() - start)}, logging::llWarning);
        } else {
            Driver.PutCursor(0);
        }
    }

    if (DisplayReady && !abandoned) ShowProgramme(PowerOnInfo);
}

// CloseDLl's work on the display thread: the farewell, then the component released
// (or the port closed) there. Each part goes on when an earlier one failed. A CloseDLl
// that could not wait (called from host code inside a wait for the display thread) has
// closed the library before this runs: `readyThen` is whether the display answered
// when it was called.
void CloseOnDisplayThread(std::optional<bool> readyThen) {
    const bool closed = readyThen && !DisplayReady.exchange(*readyThen);
    try {
        ShowProgramme(OnExitInfo);
    } catch (...) {
        LogCaught("CloseDLL: ", logging::llError);
    }
    if (closed) DisplayReady = false;
    // A programme timer firing after the component is gone could only fail.
    StopTimers();
    if constexpr (UseDriverObject)
        Driver.Release();
    else
        StopDirectDisplay();
}

// One checker per working period, started once start-up has bound the component: a
// second CreateDLl keeps the running one, which CloseDLl then stops. A start-up that
// CreateDLl gave up waiting for starts none.
void StartChecker() {
    rtl::LockGuard<rtl::Mutex> guard(g_checkerMutex);
    if (g_checker) return;
    g_checker = std::make_unique<TDisplayEnabledChecker>();
    EnabledChecker = g_checker.get();
}

void StopChecker() {
    std::unique_ptr<TDisplayEnabledChecker> checker;
    {
        rtl::LockGuard<rtl::Mutex> guard(g_checkerMutex);
        checker = std::move(g_checker);
    }
    // It needs nothing from the display thread to stop; one that does not is left to
    // itself with its object.
    if (checker && !checker->Stop()) checker.release();
}

}  // namespace

void CreateDLlOp(void* hostApplication) {
    ReportHungShutDown();

    const StartupSettings startup = ReadStartupSettings();
    LogUnusableSettings(startup.unusable);
    const DisplaySettings& settings = startup.display;
    DisplayPort = settings.port;
    DisplayEnabled = settings.enabled;
    DisplayBrightness = settings.brightness;
    BrightnessTimeOut = settings.brightnessTimeOut;
    DisplayCommandSet = settings.commandSet;
    DisplayCharTable = settings.charTable;
    DisplayMonitor = settings.monitor;
    ScreenWindowWidth = settings.windowWidth;
    ScreenWindowHeight = settings.windowHeight;

    // The library has no application object of its own: it keeps the host's, and a
    // second CreateDLl without CloseDLl changes nothing.
    if (!HostApplication) HostApplication = hostApplication;

    StartDisplayThread();
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    TJob start;
    start.prefix = "CreateDLL: ";
    start.level = logging::llError;
    start.draw = [cnf = startup.cnf, abandoned] { StartOnDisplayThread(cnf, *abandoned); };
    if (!RunOnDisplayThread(std::move(start), kStartWaitMs)) {
        *abandoned = true;
        LogFmt("CreateDLL: дисплей покупателя не ответил за %d мс при запуске, работа продолжается без него",
               {static_cast<unsigned long>(kStartWaitMs)}, logging::llError);
        return;
    }
    if (UseDriverObject && DriverCreated) StartChecker();
}

void CloseDLlOp() {
    // After CloseDLl the library is closed: the display flags go, whatever follows.
    auto closed = rtl::MakeScopeExit([] {
        DriverCreated = false;
        DirectDisplayCreated = false;
        DisplayReady = false;
        RunStringSupported = false;
        HostApplication = nullptr;
    });
    if (!DisplayThreadRunning()) {
        CloseOnDisplayThread(std::nullopt);  // nothing of a working period is left: does nothing
        return;
    }
    std::unique_ptr<TUnloadMarker> marker;
    if (UseDriverObject && DriverCreated && !WaitingForDisplayThread()) marker = std::make_unique<TUnloadMarker>();
    StopChecker();
    const DWORD waitMs = BrightnessTimeOut + kCloseAllowanceMs;
    std::optional<bool> readyThen;
    if (WaitingForDisplayThread()) readyThen = DisplayReady.load();
    if (!StopDisplayThread([readyThen] { CloseOnDisplayThread(readyThen); }, waitMs)) {
        if (marker) marker->Keep();
        LogFmt("CloseDLL: дисплей покупателя не ответил за %d мс при завершении работы; поток дисплея оставлен "
               "до возврата из драйвера",
               {static_cast<unsigned long>(waitMs)}, logging::llError);
        // Its component is let go here: a later CreateDLl makes a new one.
        Driver.Release();
    }
}

}  // namespace library
