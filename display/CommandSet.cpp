/*
 * Maps the CommandSet values to and from the names cnf.ini stores for them.
 */
#include "CommandSet.h"

#include <cctype>

namespace display {

const char* CommandSetName(CommandSet set) {
    switch (set) {
    case CommandSet::EscPos: return "ESCPOS";
    case CommandSet::Screen: return "SCREEN";
    // Cd5220 and any value that is not one of the other enumerators.
    default: return "CD5220";
    }
}

std::optional<CommandSet> ParseCommandSet(const std::string& text) {
    std::string name;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "CD5220") return CommandSet::Cd5220;
    if (name == "ESCPOS" || name == "ESC/POS" || name == "EPSON") return CommandSet::EscPos;
    if (name == "SCREEN" || name == "MONITOR") return CommandSet::Screen;
    return std::nullopt;
}

}  // namespace display
