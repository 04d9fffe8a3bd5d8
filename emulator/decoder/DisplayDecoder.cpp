/*
 * Rebuilds what a two-line, 20-column customer display shows from the bytes sent to it. Feed
 * passes each byte to Byte, a state machine that gathers a multi-byte command in pending_ and
 * notes the stream offset where it began. The ESC/POS states are tried first through EscPosByte,
 * and the other set's states after. A decoded command ends in Done or an equivalent inline reset;
 * an undecodable one ends in Report, which records offset, bytes and reason and falls back to
 * plain text. cells_ holds raw device bytes; LineBytes overlays the running string, and LineText
 * turns bytes into glyphs only when read.
 */
#include "DisplayDecoder.h"

#include <cstdio>

namespace emulator {

namespace {

// The longest line command the driver can send: one block, and a block is at most the
// port's transmit ring (4096 bytes). A longer one is not the driver's; a 0D that never
// comes must not grow the command without end.
constexpr size_t kMaxLineCommand = 4096;
// Bytes of an over-long command kept in its report.
constexpr size_t kReportedPrefix = 16;

// Code page 866, 80 to FF.
const wchar_t kUpperHalf[128] = {
    L'А', L'Б', L'В', L'Г', L'Д', L'Е', L'Ж', L'З', L'И', L'Й', L'К', L'Л', L'М', L'Н', L'О', L'П',
    L'Р', L'С', L'Т', L'У', L'Ф', L'Х', L'Ц', L'Ч', L'Ш', L'Щ', L'Ъ', L'Ы', L'Ь', L'Э', L'Ю', L'Я',
    L'а', L'б', L'в', L'г', L'д', L'е', L'ж', L'з', L'и', L'й', L'к', L'л', L'м', L'н', L'о', L'п',
    L'░', L'▒', L'▓', L'│', L'┤', L'╡', L'╢', L'╖', L'╕', L'╣', L'║', L'╗', L'╝', L'╜', L'╛', L'┐',
    L'└', L'┴', L'┬', L'├', L'─', L'┼', L'╞', L'╟', L'╚', L'╔', L'╩', L'╦', L'╠', L'═', L'╬', L'╧',
    L'╨', L'╤', L'╥', L'╙', L'╘', L'╒', L'╓', L'╫', L'╪', L'┘', L'┌', L'█', L'▄', L'▌', L'▐', L'▀',
    L'р', L'с', L'т', L'у', L'ф', L'х', L'ц', L'ч', L'ш', L'щ', L'ъ', L'ы', L'ь', L'э', L'ю', L'я',
    L'Ё', L'ё', L'Є', L'є', L'Ї', L'ї', L'Ў', L'ў', L'°', L'∙', L'·', L'√', L'№', L'¤', L'■', L'\u00A0',
};

// Two hex digits per byte, with a space before every byte but the first, so bytes 1B 7A give "1B
// 7A"; cell holds " %02X" plus its terminator.
std::string HexOf(const std::string& bytes) {
    std::string out;
    char cell[4];
    for (unsigned char c : bytes) {
        std::snprintf(cell, sizeof cell, out.empty() ? "%02X" : " %02X", c);
        out += cell;
    }
    return out;
}

}  // namespace

// Cells start as blanks, so LineBytes always has 20 bytes per line to return.
DisplayDecoder::DisplayDecoder(ScreenLine runningLine) : runningLine_(runningLine) {
    cells_.fill(std::string(kColumns, ' '));
}

// A running string can never start under ESC/POS, because LineLetter is reached only through the
// other set's escape branch, so the running line fixed here matters only for Cd5220.
DisplayDecoder::DisplayDecoder(Protocol protocol, uint8_t russianTable)
    : runningLine_(ScreenLine::Lower), protocol_(protocol), tableNumber_(russianTable) {
    cells_.fill(std::string(kColumns, ' '));
}

// Ends a fully decoded command: drops its collected bytes and returns to plain text.
void DisplayDecoder::Done() {
    pending_.clear();
    state_ = State::Text;
    changed_ = true;
}

// Takes zero-based column and line, already checked by the caller.
void DisplayDecoder::MoveTo(int column, int line) {
    column_ = column;
    line_ = line;
    Done();
}

// Byte has already appended `b` to pending_, so inside a 1F command pending_ holds 1F, the
// sub-command byte, and so on. The result is false for every non-ESC/POS state, which lets Byte go
// on.
bool DisplayDecoder::EscPosByte(uint8_t b) {
    switch (state_) {
    case State::TableNumber:
        // With the default number 17, 1B 74 11 selects the Russian table and any other n deselects
        // it.
        russianTable_ = b == tableNumber_;
        Done();
        return true;
    case State::Unit:
        switch (b) {
        case 0x01: overwrite_ = true; Done(); return true;
        case 0x24: state_ = State::UnitColumn; return true;
        case 0x43: state_ = State::UnitCursor; return true;
        case 0x58: state_ = State::UnitBrightness; return true;
        default: Report("unknown 1F command"); return true;
        }
    case State::UnitColumn: state_ = State::UnitLine; return true;
    case State::UnitLine: {
        // pending_ is 1F 24 column line here, so index 2 is the column: 1F 24 14 02 gives
        // MoveTo(19, 1).
        const int column = static_cast<uint8_t>(pending_[2]);
        if (column >= 1 && column <= kColumns && b >= 1 && b <= kLines)
            MoveTo(column - 1, b - 1);
        else
            Report("cursor position off the screen");
        return true;
    }
    case State::UnitCursor:
        if (b <= 1) {
            cursorVisible_ = b == 1;
            Done();
        } else {
            Report("cursor flag other than 00 or 01");
        }
        return true;
    case State::UnitBrightness:
        if (b >= 1 && b <= 4) {
            brightness_ = b;
            Done();
        } else {
            Report("brightness other than 1 to 4");
        }
        return true;
    default: return false;
    }
}

// Control bytes and 7F show as blanks.
wchar_t DisplayDecoder::Glyph(uint8_t b) {
    if (b >= 0x80) return kUpperHalf[b - 0x80];
    if (b >= 0x20 && b < 0x7F) return static_cast<wchar_t>(b);
    return L' ';
}

void DisplayDecoder::Feed(const std::string& bytes) {
    Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// offset_ grows only after Byte returns, so pendingStart_ = offset_ inside Byte is the current
// byte's own offset, also during its recursive re-decoding.
void DisplayDecoder::Feed(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        Byte(bytes[i]);
        ++offset_;
    }
}

// Only the bytes received so far are recorded; any later bytes of the unknown command are then
// decoded as text, which gives the wrong-mode garbage.
void DisplayDecoder::Report(const std::string& reason) {
    unknown_.push_back({pendingStart_, pending_, reason});
    pending_.clear();
    state_ = State::Text;
    changed_ = true;
}

// Character table, cursor visibility and brightness are left as they are; 1B 40 resets the first
// two itself.
void DisplayDecoder::Clear() {
    cells_.fill(std::string(kColumns, ' '));
    column_ = line_ = 0;
    running_ = false;
    runningText_.clear();
    changed_ = true;
}

// Only a write that reaches the running line stops the running string.
void DisplayDecoder::StopRunningOn(int line) {
    if (running_ && line == static_cast<int>(runningLine_)) {
        running_ = false;
        runningText_.clear();
    }
}

void DisplayDecoder::PutCell(uint8_t b) {
    StopRunningOn(line_);
    cells_[line_][column_] = static_cast<char>(b);
    if (++column_ == kColumns) {
        column_ = 0;
        line_ = (line_ + 1) % kLines;
    }
    changed_ = true;
}

// pending_ is 1B 51 letter text 0D, so substr(3, size - 4) drops the three header bytes and the
// 0D: 1B 51 41 "ABC" 0D (7 bytes) gives "ABC".
void DisplayDecoder::FinishLine() {
    const uint8_t letter = static_cast<uint8_t>(pending_[2]);
    std::string text = pending_.substr(3, pending_.size() - 4);  // without the closing 0D
    pending_.clear();
    state_ = State::Text;
    changed_ = true;
    // A running text leaves the cells untouched; LineBytes shows it over them.
    if (letter == 0x44) {
        StopRunningOn(static_cast<int>(runningLine_));
        running_ = true;
        runningText_ = text;
        runningOffset_ = 0;
        return;
    }
    const int line = letter == 0x41 ? 0 : 1;
    StopRunningOn(line);
    text.resize(kColumns, ' ');
    cells_[line] = text;
}

// In Text and SkipLine no command is being gathered, so nothing is appended; the branches that
// start a command set pending_ themselves.
void DisplayDecoder::Byte(uint8_t b) {
    if (state_ != State::Text && state_ != State::SkipLine) pending_.push_back(static_cast<char>(b));
    if (EscPosByte(b)) return;
    const bool escPos = protocol_ == Protocol::EscPos;
    switch (state_) {
    case State::Text:
        if (b == 0x1B) {
            pending_.assign(1, '\x1B');
            pendingStart_ = offset_;
            state_ = State::Escape;
        } else if (b == 0x0C) {
            Clear();
        } else if (b == 0x0B) {
            column_ = line_ = 0;
            changed_ = true;
        } else if (b == 0x0D) {
            column_ = 0;
            changed_ = true;
        } else if (b == 0x0A) {
            line_ = 1;
            changed_ = true;
        } else if (b == 0x08) {
            if (column_ > 0) --column_;
            changed_ = true;
        } else if (escPos && b == 0x1F) {
            pending_.assign(1, '\x1F');
            pendingStart_ = offset_;
            state_ = State::Unit;
        } else if (escPos && b == 0x18) {
            StopRunningOn(line_);
            cells_[line_] = std::string(kColumns, ' ');
            column_ = 0;
            changed_ = true;
        } else if (b >= 0x20 && b != 0x7F) {
            PutCell(b);
        } else {
            // The lone byte is reported as a one-byte command at its own offset.
            pending_.assign(1, static_cast<char>(b));
            pendingStart_ = offset_;
            Report("control byte");
        }
        return;
    case State::Escape:
        switch (b) {
        // Valid in both sets; brightness and overwrite mode survive it.
        case 0x40:
            pending_.clear();
            state_ = State::Text;
            Clear();
            russianTable_ = false;
            cursorVisible_ = true;
            return;
        case 0x74:
            // Under Cd5220, 1B 74 drops into the switch below, whose default reports it.
            if (!escPos) break;
            state_ = State::TableNumber;
            return;
        default: break;
        }
        if (escPos) {
            Report("unknown escape command");
            return;
        }
        switch (b) {
        case 0x51: state_ = State::LineLetter; return;
        case 0x6C: state_ = State::CursorColumn; return;
        case 0x5F: state_ = State::CursorFlag; return;
        case 0x63: state_ = State::Table; return;
        case 0x5B: state_ = State::Bracket; return;
        default: Report("unknown escape command"); return;
        }
    case State::LineLetter:
        if (b == 0x41 || b == 0x42 || b == 0x44) state_ = State::LineText;
        else Report("unknown line command");
        return;
    case State::LineText:
        if (b == 0x0D) {
            FinishLine();
        } else if (b == 0x1B || b < 0x20) {
            // The driver never puts these into a line's text: the command was cut off.
            pending_.pop_back();
            Report("line command without its closing 0D");
            Byte(b);
        } else if (pending_.size() >= kMaxLineCommand) {
            // Even its closing 0D would not fit into one block. Reported once; the rest
            // of its text is skipped rather than drawn as cells.
            pending_.resize(kReportedPrefix);
            Report("line command longer than the transmit ring");
            // Set after Report, because Report itself returns the state to Text.
            state_ = State::SkipLine;
        }
        return;
    case State::SkipLine:
        // Text bytes are dropped until 0D; a 1B or control byte ends the skipping and is decoded
        // as a new byte.
        if (b == 0x0D) {
            state_ = State::Text;
        } else if (b == 0x1B || b < 0x20) {
            state_ = State::Text;
            Byte(b);
        }
        return;
    case State::CursorColumn: state_ = State::CursorLine; return;
    case State::CursorLine: {
        const int column = static_cast<uint8_t>(pending_[2]);
        if (column >= 1 && column <= kColumns && b >= 1 && b <= kLines) {
            column_ = column - 1;
            line_ = b - 1;
            pending_.clear();
            state_ = State::Text;
            changed_ = true;
        } else {
            Report("cursor position off the screen");
        }
        return;
    }
    case State::CursorFlag:
        if (b <= 1) {
            cursorVisible_ = b == 1;
            pending_.clear();
            state_ = State::Text;
            changed_ = true;
        } else {
            Report("cursor flag other than 00 or 01");
        }
        return;
    case State::Table:
        if (b == 0x52) {
            russianTable_ = true;
            pending_.clear();
            state_ = State::Text;
            changed_ = true;
        } else {
            Report("unknown character table");
        }
        return;
    case State::Bracket:
        if (b == 0x48) {
            column_ = line_ = 0;
            pending_.clear();
            state_ = State::Text;
            changed_ = true;
        } else {
            Report("unknown 1B 5B command");
        }
        return;
    default: return;  // the ESC/POS states, taken by EscPosByte
    }
}

// runningOffset_ grows without limit; LineBytes wraps it with a modulo.
bool DisplayDecoder::Tick() {
    if (!running_) return false;
    ++runningOffset_;
    changed_ = true;
    return true;
}

std::string DisplayDecoder::LineBytes(int line) const {
    if (!running_ || line != static_cast<int>(runningLine_)) return cells_[line];
    // Text "AB" gives a 22-byte loop; at offset 21 the window is a blank, "AB", then 17 blanks. An
    // empty running text shows 20 blanks.
    const std::string loop = runningText_ + std::string(kColumns, ' ');
    std::string window;
    for (int i = 0; i < kColumns; ++i) window += loop[(runningOffset_ + i) % loop.size()];
    return window;
}

std::wstring DisplayDecoder::LineText(int line) const {
    // An ESC/POS display shows code page 866 only in the table it was set up with.
    const bool otherTable = protocol_ == Protocol::EscPos && !russianTable_;
    std::wstring text;
    for (char c : LineBytes(line)) {
        const uint8_t b = static_cast<uint8_t>(c);
        // Under Cd5220 the upper half is always drawn from code page 866, whatever russianTable_
        // says.
        text += otherTable && b >= 0x80 ? L'?' : Glyph(b);
    }
    return text;
}

bool DisplayDecoder::TakeChanged() {
    const bool was = changed_;
    changed_ = false;
    return was;
}

// Each character becomes one to three bytes; 'А' (U+0410) gives D0 90.
std::string ToUtf8(const std::wstring& text) {
    std::string out;
    for (wchar_t wc : text) {
        const unsigned c = static_cast<unsigned>(wc);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The offset is written in decimal and the bytes in hex.
std::string DescribeUnknown(const UnknownBytes& u) {
    return "at " + std::to_string(u.offset) + ": " + HexOf(u.bytes) + " (" + u.reason + ")";
}

}  // namespace emulator
