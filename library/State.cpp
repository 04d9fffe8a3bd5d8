/*
 * Defines the process-wide state declared in State.h with its starting values, which hold until
 * start-up or CreateDLl writes them. It also defines the helpers that choose an owner window and
 * write log records without raising.
 */
#include "State.h"

#include "Exceptions.h"

namespace library {

const wchar_t kDriverProgId[] = L"DrvDspl.v1_2";

std::atomic<bool> DriverCreated{false};
std::atomic<bool> DirectDisplayCreated{false};
std::atomic<bool> DisplayReady{false};
std::atomic<bool> RunStringSupported{false};
std::atomic<uint16_t> DisplayPort{1};
std::atomic<int32_t> DisplayEnabled{0};
std::atomic<int32_t> DisplayBrightness{4};
std::atomic<display::CommandSet> DisplayCommandSet{display::CommandSet::Cd5220};
std::atomic<uint8_t> DisplayCharTable{display::escpos::kRussianTable};
std::atomic<int32_t> DisplayMonitor{2};
std::atomic<int32_t> ScreenWindowWidth{640};
std::atomic<int32_t> ScreenWindowHeight{160};
std::atomic<uint32_t> BrightnessTimeOut{50};

TDisplayLock DisplayLock;
logging::TLDSLogger* DisplayLog = nullptr;
std::string HostDir;
HINSTANCE LibraryInstance = nullptr;
TDisplayInfo PowerOnInfo, TimeOutInfo, OnSaleInfo, OnExitInfo;
void* HostApplication = nullptr;
TDriver Driver;

// GetActiveWindow answers for the calling thread's input state, so this gives the host's active
// window only when called on the host thread; it gives null while no application object is
// installed.
HWND OwnerWindow() noexcept { return HostApplication ? GetActiveWindow() : nullptr; }

void LogMessage(const std::string& message, logging::LogLevel level) noexcept {
    // With DisplayLog null the record is dropped.
    if (DisplayLog) DisplayLog->Log(message, level);
}

void LogCaught(const std::string& prefix, logging::LogLevel level) noexcept {
    try {
        // Building the text can throw; the catch below keeps the function noexcept.
        LogMessage(prefix + rtl::DescribeCurrentException().message, level);
    } catch (...) {
        // Out of memory while building the text: nothing more can be done here.
    }
}

}  // namespace library
