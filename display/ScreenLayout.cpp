/*
 * Works out, without a window, what a two-line screen of 20 cells shows and where: the monitor to
 * use, the pixel grid for a client area, the text colour for a brightness level, and each line's
 * cells. For each line, TScreenLines keeps the shown cells and, during a glide, the next frame
 * with its start tick and duration. ShowMoving starts a glide. Offset and Moving read its progress
 * from a tick count the caller passes in, and Advance or Settle swap in the next frame once it has
 * arrived, or at once. ShowLine drops its own line's glide, and ShowAt settles every glide before
 * it writes.
 */
#include "ScreenLayout.h"

#include <algorithm>

namespace display::screen {

MonitorChoice ChooseMonitor(int monitorCount, int number) {
    // No monitors at all: index 0, still flagged missing.
    if (monitorCount <= 0) return {0, true};
    if (number >= 1 && number <= monitorCount) return {number - 1, false};
    // Any number out of range, 0 and negatives included, gives the last monitor: 3 monitors and
    // number 5 give index 2, missing.
    return {monitorCount - 1, true};
}

Layout ComputeLayout(int width, int height) {
    Layout l;
    // Tiny or zero sizes are raised to 20×2 first; with the max(1, …) guards below, no cell width
    // or em is ever 0.
    width = std::max(width, kColumns);
    height = std::max(height, kLines);
    // A margin of a quarter cell on each side: 20.5 cells across.
    l.cellWidth = std::max(1, width * 2 / (kColumns * 2 + 1));
    // Letters of 0.6 em leave a tenth of the cell between them.
    l.emHeight = std::max(1, std::min(l.cellWidth * 3 / 2, height * 3 / 8));
    l.lineHeight = l.emHeight * 6 / 5;
    l.left = (width - l.cellWidth * kColumns) / 2;
    // The gap between the lines is a fifth of the em, counted once in the block that is centred
    // vertically.
    const int gap = l.emHeight / 5;
    const int block = l.lineHeight * kLines + gap;
    l.top[0] = (height - block) / 2;
    l.top[1] = l.top[0] + l.lineHeight + gap;
    return l;
}

Rgb TextColour(int32_t brightness) {
    const int level = std::clamp<int32_t>(brightness, 1, 4);
    // As the pole displays' levels: 40, 60, 80 and 100 per cent.
    const int percent = 20 + 20 * level;
    // Integer scaling truncates: at level 1 (40 %), 255 becomes 102 and 150 becomes 60.
    auto part = [percent](int full) { return static_cast<uint8_t>(full * percent / 100); };
    return {part(150), part(255), part(225)};
}

std::string Cells20(const std::string& text) {
    std::string cells = text.substr(0, kColumns);
    cells.resize(kColumns, ' ');
    return cells;
}

TScreenLines::TScreenLines() { Clear(); }

// Lines count from 1; at() throws std::out_of_range for any other number, and 0 wraps to a huge
// size_t, so it throws too.
TScreenLines::Line& TScreenLines::At(int line) { return lines_.at(static_cast<size_t>(line - 1)); }
const TScreenLines::Line& TScreenLines::At(int line) const { return lines_.at(static_cast<size_t>(line - 1)); }

void TScreenLines::Clear() {
    for (Line& l : lines_) l = Line{std::string(kColumns, ' '), {}, 0, 0};
}

void TScreenLines::ShowLine(int line, const std::string& text) { At(line) = Line{Cells20(text), {}, 0, 0}; }

void TScreenLines::ShowAt(int column, int line, const std::string& text) {
    // Every glide is finished first, so the write lands on the text each line was heading for, and
    // every line is back to 20 cells.
    Settle();
    int cell = 0;
    if (column >= 1 && column <= kColumns && line >= 1 && line <= kLines) cell = (line - 1) * kColumns + column - 1;
    for (char c : text) {
        // Bytes past cell 39 are dropped.
        if (cell >= kColumns * kLines) break;
        lines_[static_cast<size_t>(cell / kColumns)].cells[static_cast<size_t>(cell % kColumns)] = c;
        ++cell;
    }
}

void TScreenLines::ShowMoving(int line, const std::string& text, const std::string& next, uint32_t stepMs,
                              uint32_t now) {
    // The line is set still first, so a rejected glide leaves exactly this frame and no earlier
    // glide survives.
    ShowLine(line, text);
    const std::string from = Cells20(text), to = Cells20(next);
    // Only a step of one cell to the left glides; anything else is shown as it comes.
    if (stepMs == 0 || from.compare(1, kColumns - 1, to, 0, kColumns - 1) != 0 || from == to) return;
    Line& l = At(line);
    l.next = to;
    l.start = now;
    l.duration = stepMs;
}

std::string TScreenLines::Cells(int line) const {
    const Line& l = At(line);
    // While gliding, next's last cell is appended, giving 21 cells.
    return l.next.empty() ? l.cells : l.cells + l.next.back();
}

double TScreenLines::Offset(int line, uint32_t now) const {
    const Line& l = At(line);
    if (l.next.empty()) return 0;
    // Unsigned subtraction keeps elapsed time right across the tick count's wrap: start 0xFFFFFFF0
    // and now 0x22 give 0x32 = 50 ms.
    const uint32_t gone = now - l.start;
    // A tick count that went back (a caller's stale "now") is the start.
    if (static_cast<int32_t>(gone) < 0) return 0;
    // duration is non-zero here, since ShowMoving only starts a glide when stepMs > 0. For
    // example, 150 of 300 ms gives 0.5, and the result is capped at 1.
    return std::min(1.0, static_cast<double>(gone) / l.duration);
}

bool TScreenLines::Moving(uint32_t now) const {
    for (int line = 1; line <= kLines; ++line)
        if (!At(line).next.empty() && Offset(line, now) < 1) return true;
    return false;
}

bool TScreenLines::Advance(uint32_t now) {
    bool moving = false;
    for (int line = 1; line <= kLines; ++line) {
        Line& l = At(line);
        if (l.next.empty()) continue;
        // An arrived line takes next as its cells and clears next, start and duration.
        if (Offset(line, now) >= 1)
            l = Line{l.next, {}, 0, 0};
        else
            moving = true;
    }
    return moving;
}

void TScreenLines::Settle() {
    for (Line& l : lines_)
        if (!l.next.empty()) l = Line{l.next, {}, 0, 0};
}

}  // namespace display::screen
