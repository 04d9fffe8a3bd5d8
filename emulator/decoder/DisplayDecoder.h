// The customer display as a buyer sees it, rebuilt from the byte stream sent to it.
//
// The decoder keeps the two 20-cell lines, the cursor, the cursor's visibility, the
// character table chosen, and a running string, and reports every byte it does not
// understand (with its offset in the stream). It is fed in pieces of any size: a
// command split across two reads decodes the same as one that arrived whole.
//
// Device behaviour modelled here:
//  - 0C clears both lines, puts the cursor home and stops the running string.
//  - 1B 40 does the same and forgets the chosen character table; 1B 63 52 chooses the
//    Russian table (code page 866 letters).
//  - 1B 51 41/42 text 0D replaces line 1/2 (cut or padded to 20 cells); the cursor
//    stays where it was. A line command may be as long as one block of the port's
//    transmit ring (4096 bytes with its 0D); a longer one is reported and skipped.
//  - 1B 51 44 text 0D runs the text across one line, by default the lower one (the
//    usual place of a running string on two-line pole displays; the upper line can be
//    chosen). Each Tick moves it one cell to the left; after its end come 20 blanks,
//    then it starts again.
//  - 1B 5B 48 and 0B put the cursor home; 1B 6C column line moves it (1-20, 1-2);
//    1B 5F n shows (01) or hides (00) it.
//  - Other bytes from 20 up are written at the cursor, which moves right, from the end
//    of line 1 to line 2 and from the end of line 2 back to line 1. 0D returns to
//    column 1, 0A goes to line 2, 08 steps back one cell.
//
// A display switched to the ESC/POS customer-display set ("Epson mode") knows none of
// the escape commands above but 1B 40 and 0C, 0B, 0D, 0A, 08, and instead:
//  - 1B 74 n chooses character table n; the Russian letters (code page 866) are shown
//    only with the table number the display was set up with (17 by default); with
//    another table the upper half shows other glyphs (drawn as '?').
//  - 1F 01 overwrite mode; 1F 43 n cursor on (01) or off (00); 1F 24 column line moves
//    the cursor (1-20, 1-2); 1F 58 n brightness 1-4; 18 clears the cursor's line and
//    puts the cursor at its start. It has no line command and no running string.
// Fed the other set's commands, each decoder reports them and writes their remaining
// bytes as cells: the garbage a display in the wrong mode shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace emulator {

enum class ScreenLine { Upper = 0, Lower = 1 };

// The command set the display is switched to.
enum class Protocol { Cd5220, EscPos };

struct UnknownBytes {
    size_t offset;      // of the first byte in the whole stream
    std::string bytes;  // as received
    std::string reason;
};

class DisplayDecoder {
public:
    static constexpr int kColumns = 20;
    static constexpr int kLines = 2;

    explicit DisplayDecoder(ScreenLine runningLine = ScreenLine::Lower);
    // A display of the ESC/POS set with its Russian table at `russianTable`, or of the
    // other set.
    explicit DisplayDecoder(Protocol protocol, uint8_t russianTable = 17);

    void Feed(const std::string& bytes);
    void Feed(const uint8_t* bytes, size_t count);
    // Moves a running string on by one cell; false when nothing runs.
    bool Tick();

    // The device bytes of a line as shown now, 20 of them.
    std::string LineBytes(int line) const;
    // The same as Unicode text (code page 866 glyphs).
    std::wstring LineText(int line) const;
    int CursorColumn() const { return column_ + 1; }  // 1..20
    int CursorLine() const { return line_ + 1; }      // 1..2
    bool CursorVisible() const { return cursorVisible_; }
    bool RussianTable() const { return russianTable_; }
    Protocol Commands() const { return protocol_; }
    int Brightness() const { return brightness_; }  // 1..4; 4 until set
    bool Overwrite() const { return overwrite_; }
    bool Running() const { return running_; }
    ScreenLine RunningLine() const { return runningLine_; }
    const std::string& RunningText() const { return runningText_; }
    const std::vector<UnknownBytes>& Unknown() const { return unknown_; }
    void ClearUnknown() { unknown_.clear(); }
    // Changes since the last call (for a redraw on change).
    bool TakeChanged();

    static wchar_t Glyph(uint8_t deviceByte);

private:
    enum class State {
        Text, Escape, LineLetter, LineText, SkipLine, CursorColumn, CursorLine, CursorFlag, Table, Bracket,
        // ESC/POS
        TableNumber, Unit, UnitColumn, UnitLine, UnitCursor, UnitBrightness
    };
    void Byte(uint8_t b);
    bool EscPosByte(uint8_t b);  // the ESC/POS states; false when `b` is not theirs
    void Done();
    void MoveTo(int column, int line);
    void Clear();
    void PutCell(uint8_t b);
    void Report(const std::string& reason);
    void FinishLine();
    void StopRunningOn(int line);

    ScreenLine runningLine_;
    Protocol protocol_ = Protocol::Cd5220;
    uint8_t tableNumber_ = 17;  // ESC/POS: the display's number of its Russian table
    int brightness_ = 4;
    bool overwrite_ = false;
    std::array<std::string, kLines> cells_;
    int column_ = 0;
    int line_ = 0;
    bool cursorVisible_ = true;
    bool russianTable_ = false;
    bool running_ = false;
    std::string runningText_;
    size_t runningOffset_ = 0;
    bool changed_ = true;

    State state_ = State::Text;
    std::string pending_;  // bytes of the command being decoded
    size_t pendingStart_ = 0;
    size_t offset_ = 0;    // of the next byte
    std::vector<UnknownBytes> unknown_;
};

// "at 12: 1B 7A (unknown escape command)".
std::string DescribeUnknown(const UnknownBytes& unknown);

// UTF-8 of a wide text, for terminals.
std::string ToUtf8(const std::wstring& text);

}  // namespace emulator
