// The command sets the direct build speaks, by the names cnf.ini gives them.
#pragma once

#include <optional>
#include <string>

namespace display {

// Screen: no command set but a window on a monitor that faces the buyer, drawn by the
// library itself (ScreenDevice.h).
enum class CommandSet { Cd5220, EscPos, Screen };

// The set's name as cnf.ini holds it: "CD5220", "ESCPOS", "SCREEN".
const char* CommandSetName(CommandSet set);
// A stored name, any letter case, blanks ignored; "ESC/POS" and "EPSON" are
// taken for "ESCPOS", "MONITOR" for "SCREEN". Nothing for a name of no set (an empty text included).
std::optional<CommandSet> ParseCommandSet(const std::string& text);

}  // namespace display
