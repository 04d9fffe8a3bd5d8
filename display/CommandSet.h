// The command sets the direct build speaks, by the names cnf.ini gives them.
#pragma once

#include <optional>
#include <string>

namespace display {

enum class CommandSet { Cd5220, EscPos };

// The set's name as cnf.ini holds it: "CD5220", "ESCPOS".
const char* CommandSetName(CommandSet set);
// A stored name, any letter case, blanks ignored; "ESC/POS" and "EPSON" are
// taken for "ESCPOS". Nothing for a name of no set (an empty text included).
std::optional<CommandSet> ParseCommandSet(const std::string& text);

}  // namespace display
