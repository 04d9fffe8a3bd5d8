#include "DirectBackend.h"

#include <mutex>

#include "DirectProgrammes.h"
#include "Format.h"
#include "State.h"
#include "ErrorBoxQueue.h"

namespace library {

std::unique_ptr<display::TCustomerDisplay> DirectDisplay;

void StartDirectDisplay() {
    std::lock_guard<TDisplayLock> lock(DisplayLock);
    DirectDisplayCreated = false;
    DisplayReady = false;
    StopDirectDisplay();

    const uint16_t port = DisplayPort;
    // The start-up sequence goes out before the display is published: a display whose
    // port opened but refused it is freed again rather than left half set up.
    auto created = std::make_unique<display::TCustomerDisplay>(port);
    if (port > 0) {
        created->ClearDisplay();
        created->Initialize();
        created->SetCursorVisible(false);
    }
    DirectDisplay = std::move(created);
    if (port > 0) {
        DirectDisplayCreated = true;
        DisplayReady = true;
    }
}

void StopDirectDisplay() noexcept {
    std::lock_guard<TDisplayLock> lock(DisplayLock);
    SettleProgrammeLines();  // nothing moves the programme lines once the display is gone
    DirectDisplay.reset();
    logging::StopErrorBoxQueue();
}

display::TCustomerDisplay& Direct() {
    if (!DirectDisplay)
        throw serial::EPortNotOpen(
            rtl::Format("Port COM%d not open", {static_cast<unsigned long>(DisplayPort.load())}));
    return *DirectDisplay;
}

}  // namespace library
