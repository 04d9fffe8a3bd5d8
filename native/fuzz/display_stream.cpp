// The display's command stream, for each of the two command sets. Either any bytes,
// fed to the emulator's decoder in pieces of any size (the same screen as when fed
// whole; lines always 20 cells, the cursor on the screen), or a session of the driver's
// commands, made by the set's encoders from the input, whose decoded screen must be
// what the commands say.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DisplayCommands.h"
#include "DisplayDecoder.h"
#include "EscPosCommands.h"

using emulator::DisplayDecoder;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckScreen(const DisplayDecoder& d) {
    for (int line = 0; line < 2; ++line) Check(d.LineBytes(line).size() == 20);
    Check(d.CursorColumn() >= 1 && d.CursorColumn() <= 20 && d.CursorLine() >= 1 && d.CursorLine() <= 2);
}

// Compares everything the decoder exposes, including each unknown byte run with its stream offset,
// so a decoder fed in pieces must count offsets across Feed calls as if fed whole.
bool SameScreen(const DisplayDecoder& a, const DisplayDecoder& b) {
    if (a.Unknown().size() != b.Unknown().size()) return false;
    for (size_t i = 0; i < a.Unknown().size(); ++i)
        if (a.Unknown()[i].offset != b.Unknown()[i].offset || a.Unknown()[i].bytes != b.Unknown()[i].bytes) return false;
    return a.LineBytes(0) == b.LineBytes(0) && a.LineBytes(1) == b.LineBytes(1) &&
           a.CursorColumn() == b.CursorColumn() && a.CursorLine() == b.CursorLine() &&
           a.CursorVisible() == b.CursorVisible() && a.RussianTable() == b.RussianTable() &&
           a.Running() == b.Running() && a.RunningText() == b.RunningText() && a.Brightness() == b.Brightness() &&
           a.Overwrite() == b.Overwrite();
}

// Up to 16 cut bytes give piece lengths of 0 to 255, each clamped to what is left, and the
// remainder goes in last; for a 10-byte stream and cuts {4, 200} the pieces are 4 bytes, 6 bytes,
// then an empty one.
void RawStream(FuzzedDataProvider& in, emulator::Protocol protocol) {
    const std::string cuts = in.ConsumeRandomLengthString(16);
    const std::string stream = in.ConsumeRemainingBytesAsString();
    DisplayDecoder whole(protocol);
    whole.Feed(stream);
    CheckScreen(whole);
    DisplayDecoder pieces(protocol);
    size_t at = 0;
    for (unsigned char cut : cuts) {
        const size_t n = std::min<size_t>(cut, stream.size() - at);
        pieces.Feed(stream.substr(at, n));
        at += n;
    }
    pieces.Feed(stream.substr(at));
    Check(SameScreen(whole, pieces));
    // Each unknown run is described only to show that describing any run cannot fail.
    for (const auto& unknown : whole.Unknown()) emulator::DescribeUnknown(unknown);
    // At most 45 ticks, and only while Tick returns true; the screen's shape must hold after each
    // one.
    for (int i = 0; i < 45 && whole.Tick(); ++i) CheckScreen(whole);
    whole.LineText(0);
    whole.LineText(1);
}

// What the commands put on the screen, by the device's rules.
struct Model {
    // Both lines start as 20 blanks, which the decoder's first screen must match, because every
    // step ends by comparing the two.
    std::array<std::string, 2> lines{std::string(20, ' '), std::string(20, ' ')};
    bool running = false;
    std::string runningText;  // device bytes
    void Clear() {
        lines = {std::string(20, ' '), std::string(20, ' ')};
        running = false;
        runningText.clear();
    }
};

void Session(FuzzedDataProvider& in) {
    DisplayDecoder decoder;
    Model model;
    auto send = [&](const std::vector<uint8_t>& block) { decoder.Feed(block.data(), block.size()); };
    while (in.remaining_bytes() > 0) {
        const int op = in.ConsumeIntegralInRange<int>(0, 6);
        switch (op) {
            case 0:
                send(display::ClearCommand());
                model.Clear();
                break;
            case 1:
                send(display::ResetCommand());
                // The reset leaves the screen cleared, so the model is cleared too, and the table
                // command that follows must leave the Russian table on.
                send(display::RussianTableCommand());
                model.Clear();
                Check(decoder.RussianTable());
                break;
            case 2:
            case 3: {
                // A line command of any host text up to what one block of the ring holds.
                const std::string text = in.ConsumeRandomLengthString(4092);
                const auto line = op == 2 ? display::LineCommand::Upper : display::LineCommand::Lower;
                send(display::EncodeLineCommand(line, text));
                std::string cells = display::TranslateText(text);
                // The translated text is padded with blanks or cut to 20 cells, as the line shows
                // it; "abc" becomes "abc" followed by 17 blanks.
                cells.resize(20, ' ');
                model.lines[op == 2 ? 0 : 1] = cells;
                // A lower-line command takes the place of a running line in the model, while an
                // upper-line command leaves it running.
                if (op == 3) model.running = false;
                break;
            }
            case 4: {
                const std::string text = in.ConsumeRandomLengthString(4092);
                // The running line goes out after a clear, so the model clears both lines and then
                // marks the running text.
                send(display::ClearCommand());
                send(display::EncodeLineCommand(display::LineCommand::Running, text));
                model.Clear();
                model.running = true;
                model.runningText = display::TranslateText(text);
                break;
            }
            case 5: {
                const bool visible = in.ConsumeBool();
                send(display::CursorVisibleCommand(visible));
                Check(decoder.CursorVisible() == visible);
                break;
            }
            default: {
                // The cursor placed anywhere, on the screen or not, and moved home.
                const uint8_t column = in.ConsumeIntegral<uint8_t>();
                const uint8_t line = in.ConsumeIntegral<uint8_t>();
                const std::vector<uint8_t> move = display::MoveCursorCommand(column, line);
                Check(move.empty() == (column < 1 || column > 20 || line < 1 || line > 2));
                send(move);
                if (!move.empty()) Check(decoder.CursorColumn() == column && decoder.CursorLine() == line);
                send(display::CursorHomeCommand());
                Check(decoder.CursorColumn() == 1 && decoder.CursorLine() == 1);
                break;
            }
        }
        // The driver's encoders must produce only bytes the decoder recognises, whatever text went
        // into them.
        Check(decoder.Unknown().empty());
        Check(decoder.Running() == model.running);
        Check(decoder.LineBytes(0) == model.lines[0]);
        if (model.running) {
            Check(decoder.RunningText() == model.runningText);
            // While the line runs, the lower line must show the first 20 bytes of the running text
            // padded with blanks; "AB" shows as "AB" and 18 blanks.
            std::string shown = model.runningText + std::string(20, ' ');
            Check(decoder.LineBytes(1) == shown.substr(0, 20));
        } else {
            Check(decoder.LineBytes(1) == model.lines[1]);
        }
    }
}

// A session of the ESC/POS set: lines written from their start, the screen cleared,
// brightness and cursor set, the start-up with any table number.
void EscPosSession(FuzzedDataProvider& in) {
    DisplayDecoder decoder(emulator::Protocol::EscPos, display::escpos::kRussianTable);
    Model model;
    // The model's brightness starts at 4, the level the decoder must report before any brightness
    // command, as checked at the end of each step.
    int brightness = 4;
    auto send = [&](const std::vector<uint8_t>& block) { decoder.Feed(block.data(), block.size()); };
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 5)) {
            case 0:
                send(display::escpos::ClearCommand());
                model.Clear();
                break;
            case 1: {
                const uint8_t table = in.ConsumeIntegral<uint8_t>();
                send(display::escpos::InitializeCommand());
                send(display::escpos::CharacterTableCommand(table));
                send(display::escpos::OverwriteModeCommand());
                model.Clear();
                // Any table number is accepted, but the Russian table counts as on only for
                // kRussianTable.
                Check(decoder.RussianTable() == (table == display::escpos::kRussianTable));
                Check(decoder.Overwrite());
                break;
            }
            case 2:
            case 3: {
                const std::string text = in.ConsumeRandomLengthString(64);
                const int line = in.ConsumeBool() ? 1 : 2;
                send(display::escpos::EncodeLine(line, text));
                // Up to 64 bytes are sent, but only the first 20 host bytes are translated into
                // the model, so the line shows at most 20 cells from its start.
                std::string cells = display::escpos::TranslateText(text.substr(0, 20));
                cells.resize(20, ' ');
                model.lines[line - 1] = cells;
                break;
            }
            case 4: {
                const int32_t level = in.ConsumeIntegral<int32_t>();
                send(display::escpos::BrightnessCommand(level));
                // The level expected back is clamped to 1 to 4; -7 gives 1, 9 gives 4 and 3 stays
                // 3.
                brightness = level < 1 ? 1 : level > 4 ? 4 : level;
                break;
            }
            default: {
                const bool visible = in.ConsumeBool();
                send(display::escpos::CursorVisibleCommand(visible));
                Check(decoder.CursorVisible() == visible);
                send(display::escpos::HomeCommand());
                Check(decoder.CursorColumn() == 1 && decoder.CursorLine() == 1);
                break;
            }
        }
        Check(decoder.Unknown().empty());
        // No command of this set starts a running line, so the decoder must never report one.
        Check(!decoder.Running());
        Check(decoder.Brightness() == brightness);
        Check(decoder.LineBytes(0) == model.lines[0]);
        Check(decoder.LineBytes(1) == model.lines[1]);
        CheckScreen(decoder);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // The first byte picks the command set and whether the input is a raw stream or a driver
    // session.
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: RawStream(in, emulator::Protocol::Cd5220); break;
        case 1: Session(in); break;
        case 2: RawStream(in, emulator::Protocol::EscPos); break;
        default: EscPosSession(in); break;
    }
    return 0;
}
