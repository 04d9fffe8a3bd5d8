// Numbers a technician types at the prompt or in a script. Either decimal separator
// is taken, whatever the machine's regional settings say: people write prices the way
// their till shows them, and a script should run the same on every machine.
#pragma once

#include <string>

namespace cdhost {

// "52,30", "52.30", "-1", " 7 ": one optional sign, digits, at most one separator.
bool ParseDecimal(const std::string& text, double& value);
// Decimal digits with an optional sign, inside the signed 32-bit range.
bool ParseWhole(const std::string& text, long& value);

// Splits off the first blank-separated word; `rest` keeps the remaining text with its
// inner blanks (texts for the display), without the one blank after the word.
std::string FirstWord(const std::string& text, std::string& rest);

}  // namespace cdhost
