// The customer's screen read back from its window: the library's screen window's
// picture taken from the display and each cell matched against the letters that the
// screen's painter draws there, so the self-test checks what the buyer sees.
#pragma once

#include <cstdint>
#include <memory>

#include "ScreenView.h"

namespace cdhost {

// `brightness` is the level the library draws its letters at (CustDisplayBrightness).
std::unique_ptr<ScreenSource> WindowScreen(int32_t brightness);

}  // namespace cdhost
