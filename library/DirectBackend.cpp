#include "DirectBackend.h"

#include <mutex>

#include "Boundary.h"
#include "DirectProgrammes.h"
#include "DisplayThread.h"
#include "ScreenDevice.h"
#include "Format.h"
#include "MessageWindow.h"
#include "State.h"
#include "ErrorBoxQueue.h"

namespace library {

std::unique_ptr<display::TDisplayDevice> DirectDisplay;

namespace {

// The writer thread's report of a line that stopped taking bytes and of its return, one
// record each per episode: the outputs themselves only fail once the transmit ring is
// full, which a quiet till may take long to reach.
serial::LineStateHandler LineStateRecord(uint16_t port) {
    return [port](bool working, DWORD error) {
        const unsigned long n = port;
        if (working)
            LogMessage(rtl::Format("Вывод на дисплей покупателя через порт COM%d снова работает", {n}),
                       logging::llInfo);
        else
            LogMessage(rtl::Format("Output error for port COM%d: %s", {n, rtl::SysErrorMessage(error)}),
                       logging::llError);
    };
}

// A port worker that Close had to end by force: a line driver that never completed a
// transfer. One record each time.
serial::ForcedEndHandler ForcedEndRecord(uint16_t port) {
    return [port](const char* worker) {
        LogMessage(rtl::Format("Порт COM%d: поток %s не остановился вовремя и завершён принудительно",
                               {static_cast<unsigned long>(port), worker}),
                   logging::llError);
    };
}

std::unique_ptr<display::TDisplayDevice> OpenScreen() {
    display::ScreenOptions options;
    options.monitor = DisplayMonitor;
    options.windowWidth = ScreenWindowWidth;
    options.windowHeight = ScreenWindowHeight;
    options.ticks = [](bool on) {
        if (on) {
            rtl::StartWindowTimer(LibraryWindow(), kScreenTimerId, display::kScreenFrameMs);
        } else if (HWND window = ExistingLibraryWindow()) {
            KillTimer(window, kScreenTimerId);
        }
    };
    options.warn = [](const std::string& text) { LogMessage(text, logging::llWarning); };
    return display::OpenScreenDevice(std::move(options));
}

}  // namespace

void StartDirectDisplay() {
    rtl::LockGuard<TDisplayLock> lock(DisplayLock);
    DirectDisplayCreated = false;
    DisplayReady = false;
    StopDirectDisplay();

    const uint16_t port = DisplayPort;
    // The start-up sequence goes out before the display is published: a display whose
    // port opened but refused it is freed again rather than left half set up.
    const bool screen = DisplayCommandSet == display::CommandSet::Screen;
    auto created = screen ? OpenScreen() : display::OpenDisplayDevice(DisplayCommandSet, port, DisplayCharTable);
    const bool works = screen || port > 0;
    if (works) {
        if (created->HasPort()) {
            created->Port().SetLineStateHandler(LineStateRecord(port));
            created->Port().SetForcedEndHandler(ForcedEndRecord(port));
        }
        created->StartUp();
        if (created->HasBrightness()) created->SetBrightness(DisplayBrightness);
    }
    DirectDisplay = std::move(created);
    if (works) {
        DirectDisplayCreated = true;
        DisplayReady = true;
    }
}

void StopDirectDisplay() noexcept {
    rtl::LockGuard<TDisplayLock> lock(DisplayLock);
    SettleProgrammeLines();  // nothing moves the programme lines once the display is gone
    if (DirectDisplay) {
        try {
            DirectDisplay->ShutDown();
        } catch (...) {
            // The display keeps what it showed.
        }
    }
    DirectDisplay.reset();
    logging::StopErrorBoxQueue();
}

bool ApplyDirectBrightness() {
    rtl::LockGuard<TDisplayLock> lock(DisplayLock);
    if (!DirectDisplayCreated || !DirectDisplay) return false;
    if (DirectDisplay->HasBrightness()) DirectDisplay->SetBrightness(DisplayBrightness);
    return true;
}

void OnScreenTimer() noexcept {
    // No exception may leave a window procedure.
    try {
        rtl::LockGuard<TDisplayLock> lock(DisplayLock);
        if (DirectDisplay)
            DirectDisplay->Animate(GetTickCount());
        else if (HWND window = ExistingLibraryWindow())
            KillTimer(window, kScreenTimerId);
    } catch (...) {
        LogCaught("tmScreenTimer: ", logging::llError);
    }
}

display::TDisplayDevice& Direct() {
    if (!DirectDisplay)
        throw serial::EPortNotOpen(
            rtl::Format("Port COM%d not open", {static_cast<unsigned long>(DisplayPort.load())}));
    return *DirectDisplay;
}

}  // namespace library
