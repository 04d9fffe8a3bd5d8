#include "ScreenWindowSource.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <vector>

#include "ScreenDevice.h"
#include "Text.h"

namespace cdhost {

namespace {

using display::screen::kColumns;
using display::screen::kLines;

using TBitmap = display::TScreenBitmap;

class WindowSource : public ScreenSource {
public:
    explicit WindowSource(int32_t brightness) : brightness_(brightness) {}

    ScreenState State() override {
        ScreenState s;
        if (!Read(s.lines[0], s.lines[1])) s.unavailable = "no customer's screen window is open";
        return s;
    }
    void Lines(std::wstring& upper, std::wstring& lower) override {
        if (!Read(upper, lower)) upper = lower = std::wstring(kColumns, L' ');
    }
    void Tick() override {}
    std::wstring Canonical(const std::wstring& text) override {
        if (!painter_) {
            std::wstring upper, lower;
            Read(upper, lower);  // learns the letters of the window's size
        }
        std::wstring out = text;
        for (wchar_t& c : out) {
            const auto it = alike_.find(c);
            if (it != alike_.end()) c = it->second;
        }
        return out;
    }

private:
    // One cell's pixels.
    using Cell = std::vector<uint32_t>;

    // The cell's pixels `at` pixels right of the line's start.
    Cell CellOf(const TBitmap& bitmap, int line, int at) const {
        const display::screen::Layout& grid = painter_->Grid();
        Cell cell;
        const int left = grid.left + at, top = grid.top[line];
        for (int y = top; y < top + grid.lineHeight && y < painter_->Height(); ++y)
            for (int x = left; x < left + grid.cellWidth; ++x) cell.push_back(bitmap.At(x, y));
        return cell;
    }

    // Each letter of code page 1251 (and the blank) as the painter draws it in the
    // first cell of each line; the other cells lie whole cells to the right of it.
    void LearnLetters(int width, int height) {
        painter_ = std::make_unique<display::TScreenPainter>(width, height);
        letters_.clear();
        TBitmap bitmap(width, height);
        if (!bitmap.Valid()) return;
        // Some letters are drawn alike (А A, В B, О O, Р P, and in some fonts З 3): a
        // cell reads as the first of them in this order, digits and signs before the
        // Russian letters before the others, and Canonical() maps an expected text the
        // same way.
        std::vector<int> codes;
        auto latin = [](int code) { return (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z'); };
        for (int code = 0x20; code < 0x7F; ++code)
            if (!latin(code)) codes.push_back(code);
        for (int code = 0xC0; code <= 0xFF; ++code) codes.push_back(code);
        for (int code = 0xA0; code < 0xC0; ++code) codes.push_back(code);
        for (int code = 0x41; code < 0x7F; ++code)
            if (latin(code)) codes.push_back(code);
        for (int code : codes) {
            const std::string text(1, static_cast<char>(code));
            display::screen::TScreenLines lines;
            lines.ShowLine(1, text);
            lines.ShowLine(2, text);
            painter_->Paint(bitmap.Dc(), lines, brightness_, 0);
            GdiFlush();
            Letter letter{rtl::HostToWide(text)[0], {CellOf(bitmap, 0, 0), CellOf(bitmap, 1, 0)}};
            wchar_t same = letter.letter;
            for (const Letter& l : letters_)
                if (l.cells[0] == letter.cells[0] && l.cells[1] == letter.cells[1]) {
                    same = l.letter;
                    break;
                }
            if (same != letter.letter)
                alike_[letter.letter] = same;  // read as the one before
            else
                letters_.push_back(std::move(letter));
        }
    }

    bool Read(std::wstring& upper, std::wstring& lower) {
        HWND window = FindWindowW(display::kScreenWindowClass, nullptr);
        if (!window) return false;
        RECT client = {};
        GetClientRect(window, &client);
        const int width = client.right, height = client.bottom;
        if (width <= 0 || height <= 0) return false;
        if (!painter_ || painter_->Width() != width || painter_->Height() != height) LearnLetters(width, height);
        TBitmap bitmap(width, height);
        if (!bitmap.Valid()) return false;
        HDC source = GetDC(window);
        BitBlt(bitmap.Dc(), 0, 0, width, height, source, 0, 0, SRCCOPY);
        ReleaseDC(window, source);
        GdiFlush();
        std::wstring* out[kLines] = {&upper, &lower};
        const int cellWidth = painter_->Grid().cellWidth;
        for (int line = 0; line < kLines; ++line) {
            *out[line] = ReadLine(bitmap, line, 0);
            if (std::count(out[line]->begin(), out[line]->end(), L'?') == 0) continue;
            // A line on its way between two cells: read at each pixel of the way, and
            // give the place nearer to the one it shows.
            for (int shift = 1; shift < cellWidth; ++shift) {
                const std::wstring moved = ReadLine(bitmap, line, shift);
                if (std::count(moved.begin(), moved.end(), L'?') < std::count(out[line]->begin(), out[line]->end(), L'?'))
                    *out[line] = moved;
                if (std::count(moved.begin(), moved.end(), L'?') == 0) break;
            }
        }
        return true;
    }

    // The line's cells with the text `shift` pixels to the left of its cells: a cell cut
    // by the line's ends reads as a blank.
    std::wstring ReadLine(const TBitmap& bitmap, int line, int shift) const {
        std::wstring text;
        const int first = shift > 0 ? 1 : 0;
        for (int column = first; column < first + kColumns; ++column) {
            if (column >= kColumns && shift == 0) break;
            const int at = column * painter_->Grid().cellWidth - shift;
            if (at + painter_->Grid().cellWidth > kColumns * painter_->Grid().cellWidth) {
                text.push_back(L' ');
                continue;
            }
            text.push_back(ReadCell(CellOf(bitmap, line, at), line));
        }
        return text;
    }

    // The letter that differs in the fewest pixels; a cell like none of them reads as '?'.
    wchar_t ReadCell(const Cell& cell, int line) const {
        const size_t enough = cell.size() / 20;  // what a letter may differ in and still be it
        size_t best = enough + 1;
        wchar_t letter = L'?';
        for (const Letter& l : letters_) {
            const Cell& want = l.cells[line];
            size_t differ = 0;
            for (size_t i = 0; i < cell.size() && i < want.size() && differ < best; ++i) differ += cell[i] != want[i];
            if (differ < best) {
                best = differ;
                letter = l.letter;
            }
        }
        return letter;
    }

    struct Letter {
        wchar_t letter;
        Cell cells[kLines];
    };
    int32_t brightness_;
    std::unique_ptr<display::TScreenPainter> painter_;
    std::vector<Letter> letters_;
    std::map<wchar_t, wchar_t> alike_;  // a letter drawn as one in letters_ is, and that one
};

}  // namespace

std::unique_ptr<ScreenSource> WindowScreen(int32_t brightness) { return std::make_unique<WindowSource>(brightness); }

}  // namespace cdhost
