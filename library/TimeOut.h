// The programmes' delays: fractions of a day, stored as the host's FloatToStr writes
// them with the user's decimal separator, and the timer intervals made of them.
#pragma once

#include <cstdint>
#include <string>

namespace library {

// The host's FloatToStr with the user's decimal separator, and its inverse.
std::string TimeOutText(double value);
bool TryParseTimeOut(const std::string& text, double& value);

// A programme time-out (fraction of a day) as a timer interval: the fractional part,
// times 86 400 000, truncated toward zero, absolute value, low 32 bits. Never rounded:
// a stored 0.000694444444444444 gives 59999. Not a number or infinite gives 0.
uint32_t TimeOutToMs(double timeOut);

}  // namespace library
