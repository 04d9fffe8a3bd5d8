// Running programme lines of the direct build: the library moves a programme line along
// its line of the display itself, one cell per frame, where the component build asks
// the component's StartRunString for it (text, line, delay, round count, distance).
//
// A running line is a tape: the text, then `gap` blanks, again and again. Moving frame
// n shows the 20 cells of the tape from cell n on, so one round (text length + gap
// frames) brings the tape back to where it began. The line at rest is the text as a
// static line shows it, its first 20 characters: the buyer reads the start of the text
// at once, and a line that has run its rounds, or is stopped at shut-down, comes back to
// it. Everything here is plain logic over a clock the caller passes in; sending the
// frames and the timer are the caller's (DirectProgrammes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace library {

constexpr size_t kLineCells = 20;
// One frame on the line: 1B 51 x, the 20 cells, 0D.
constexpr size_t kFrameBytes = 3 + kLineCells + 1;
// Its time on the line at 9600 baud, 10 bits a byte (start, 8 data, stop), rounded up:
// 25 ms. No line moves faster than this.
constexpr uint32_t kFrameLineMs = static_cast<uint32_t>((kFrameBytes * 10 * 1000 + 9599) / 9600);
// The longest step between two frames; a larger delay is taken as this (one day).
constexpr uint32_t kMaxStepMs = 86400000;

// Blanks between the end of one instance of the text and the start of the next: the
// programme's distance when it is positive; 0 or less (the stored default) gives a
// whole line of blanks, so the text leaves the line before it comes back, as the
// device's own running string does.
uint32_t RunningGap(int32_t distance);

// Moving frames before the line comes to rest: round count × (text length + gap). A
// negative round count (-1 in the settings) runs until the line is stopped: -1 here.
// An empty text or a round count of 0 does not move: 0.
int64_t RunningFrameCount(size_t textLength, int32_t distance, int32_t roundCount);

// The line at rest: the text cut to 20 characters (the bytes of a static line).
std::string RestingLine(const std::string& text);

// What frame n of a running line shows: the line at rest for frame 0 and from
// RunningFrameCount on; in between the 20 cells of the tape from cell n.
std::string RunningFrame(const std::string& text, int32_t distance, int32_t roundCount, uint64_t n);

// Milliseconds between two frames of a line: the programme's delay, but never less than
// a frame's time on the line (a negative delay counts as 0) and never more than a day.
uint32_t RunningStepMs(int32_t delay);

// The two lines of the display and when each shows its next frame. Times are tick
// counts in milliseconds (GetTickCount: they wrap, so only differences count). The
// caller sends every frame it is given and says whether the frame sent before has left
// the transmit ring. A frame is handed out only then, and no sooner than a frame's time
// on the line after the one before (a system that takes the bytes at once, such as a
// pseudo-terminal or a USB adapter's buffer, does not send them any faster), so the
// lines never ask more of the line than it carries; a line that waits moves on from
// where it stopped (no frame is skipped).
class TRunningLines {
public:
    struct Frame {
        int line;          // 1 upper, 2 lower
        std::string text;  // host text, at most 20 characters
        // The frame that follows `stepMs` later while the line keeps moving; empty when
        // this one is the last (the line at rest).
        std::string next;
        uint32_t stepMs = 0;
    };

    // Starts `line` (1 or 2) at `now`; its frame 0, the line at rest, is the caller's to
    // show now. False (and nothing runs on the line) when the line does not move.
    bool Start(int line, const std::string& text, int32_t delay, int32_t roundCount, int32_t distance, uint32_t now);
    // Stops the line where it is: no more frames.
    void Stop(int line);
    void StopAll();
    bool Running() const;
    bool Running(int line) const;

    // The frame due at `now`, at most one: none while nothing is due, the transmit ring
    // still holds bytes (ringEmpty false) or the frame before is still on the line. Of
    // two lines due, the one due longer goes first. A line that hands out its last frame
    // (the line at rest) stops.
    std::optional<Frame> Next(uint32_t now, bool ringEmpty);
    // Milliseconds until a frame can go: 0 when one is due now and waits only for the
    // transmit ring, nullopt when nothing runs.
    std::optional<uint32_t> MsUntilDue(uint32_t now) const;
    // Stops both lines and returns the frames that bring them to rest: one for each
    // line whose last frame shown was a moving one.
    std::vector<Frame> Settle();

private:
    struct Line {
        bool running = false;
        std::string text;
        int32_t distance = 0;
        int32_t roundCount = 0;
        int64_t frames = 0;  // RunningFrameCount; -1 without end
        uint64_t shown = 0;  // index of the frame shown last
        uint32_t step = 0;
        uint32_t due = 0;
    };
    std::array<Line, 2> lines_;
    bool sentAny_ = false;
    uint32_t lastSent_ = 0;  // when the last frame was handed out
};

}  // namespace library
