// What the screen device shows and where, without a window: the two lines of 20 cells
// as the host's code page 1251 bytes, a line that glides one cell to the left between
// two frames of a running line, the cell grid of a window of a given size, the text's
// colour for a brightness level and the choice of a monitor. The window (ScreenDevice)
// draws what this says; tests check it without a display.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace display::screen {

constexpr int kColumns = 20;
constexpr int kLines = 2;

// The monitor the window goes to: `number` counts from 1 in the system's order of the
// monitors. A number of no monitor gives the last one, and says so (`missing`).
struct MonitorChoice {
    int index = 0;  // 0-based
    bool missing = false;
};
MonitorChoice ChooseMonitor(int monitorCount, int number);

// The cell grid in a client area of width × height pixels: 20 cells filling the width
// less a margin on each side, the two lines centred in the height. The caller sizes the
// font to `emHeight`; a fixed-pitch letter is about 0.6 of that wide, so the letters
// fill their cells, unless the area is too low for such letters.
struct Layout {
    int cellWidth = 0;
    int emHeight = 0;
    int lineHeight = 0;
    int left = 0;  // of cell 1
    int top[kLines] = {0, 0};
};
Layout ComputeLayout(int width, int height);

// The text's colour at brightness 1..4 (levels outside are taken as the nearest): a
// light green-blue of a vacuum-fluorescent display, dimmer at the lower levels, always
// well apart from the dark ground.
struct Rgb {
    uint8_t r, g, b;
};
Rgb TextColour(int32_t brightness);
constexpr Rgb kGround{8, 12, 16};

// The two lines and their motion. Times are tick counts in milliseconds (only
// differences count).
class TScreenLines {
public:
    TScreenLines();

    void Clear();
    // The whole line (1 or 2): the text cut or filled with blanks to 20 cells.
    void ShowLine(int line, const std::string& text);
    // Written from the cell on (columns 1-20, lines 1-2; another cell starts at home),
    // from the upper line's end on to the lower line's start; what passes the last cell
    // is dropped.
    void ShowAt(int column, int line, const std::string& text);
    // The line shows `text` and, when `next` is the same text one cell further on,
    // glides there over `stepMs` from `now`, ending on `next`.
    void ShowMoving(int line, const std::string& text, const std::string& next, uint32_t stepMs, uint32_t now);

    // The line's cells: 20, or 21 while it glides (the cell coming in on the right).
    std::string Cells(int line) const;
    // How far the line has glided at `now`: 0 to 1 cell.
    double Offset(int line, uint32_t now) const;
    // A line still on its way at `now`.
    bool Moving(uint32_t now) const;
    // Lines that have arrived take their new text; true while one still moves.
    bool Advance(uint32_t now);

    // Ends every glide where it was going.
    void Settle();

private:
    struct Line {
        std::string cells;  // 20
        std::string next;   // 20 while it glides, else empty
        uint32_t start = 0;
        uint32_t duration = 0;
    };
    Line& At(int line);
    const Line& At(int line) const;
    std::array<Line, kLines> lines_;
};

// The text at 20 cells: cut, or filled with blanks.
std::string Cells20(const std::string& text);

}  // namespace display::screen
