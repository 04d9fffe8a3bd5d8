/*
 * Computes running-line frames and paces them on the two display lines. A line is a tape of text
 * plus gap cells; Start records it, Next hands out at most one due frame per call within the
 * line's transmit time, MsUntilDue tells the caller when to wake, and Settle returns frames that
 * put moving lines back at rest.
 */
#include "RunningLine.h"

#include <algorithm>

namespace library {

namespace {

// Signed distance from `now` to `due` on the wrapping tick counter.
int32_t Until(uint32_t due, uint32_t now) { return static_cast<int32_t>(due - now); }

// Frame 0 is always at rest; a line without end (frames -1) is at rest only there, any other from
// its frame count on.
bool AtRest(uint64_t n, int64_t frames) {
    return n == 0 || (frames >= 0 && n >= static_cast<uint64_t>(frames));
}

}  // namespace

uint32_t RunningGap(int32_t distance) { return distance > 0 ? static_cast<uint32_t>(distance) : kLineCells; }

int64_t RunningFrameCount(size_t textLength, int32_t distance, int32_t roundCount) {
    if (textLength == 0 || roundCount == 0) return 0;
    if (roundCount < 0) return -1;
    // At most 2^31 rounds of at most 2^32 + 2^31 cells: well inside 64 bits.
    return static_cast<int64_t>(roundCount) * static_cast<int64_t>(textLength + RunningGap(distance));
}

std::string RestingLine(const std::string& text) { return text.substr(0, kLineCells); }

std::string RunningFrame(const std::string& text, int32_t distance, int32_t roundCount, uint64_t n) {
    if (AtRest(n, RunningFrameCount(text.size(), distance, roundCount))) return RestingLine(text);
    const uint64_t period = text.size() + RunningGap(distance);
    std::string cells(kLineCells, ' ');
    for (size_t i = 0; i < kLineCells; ++i) {
        // Example: text "ABC", distance 2, period 5, frame 1: the cells show B, C, two blanks, A,
        // and so on.
        const uint64_t at = (n + i) % period;
        if (at < text.size()) cells[i] = text[static_cast<size_t>(at)];
    }
    return cells;
}

uint32_t RunningStepMs(int32_t delay) {
    // Delays of 25 ms or less, negative ones included, become 25; 100 stays 100; anything above a
    // day becomes a day.
    if (delay <= static_cast<int32_t>(kFrameLineMs)) return kFrameLineMs;
    return std::min(static_cast<uint32_t>(delay), kMaxStepMs);
}

bool TRunningLines::Start(int line, const std::string& text, int32_t delay, int32_t roundCount, int32_t distance,
                          uint32_t now) {
    Line& l = lines_.at(static_cast<size_t>(line - 1));
    l = Line{};
    l.frames = RunningFrameCount(text.size(), distance, roundCount);
    if (l.frames == 0) return false;
    l.running = true;
    l.text = text;
    l.distance = distance;
    l.roundCount = roundCount;
    l.step = RunningStepMs(delay);
    l.due = now + l.step;
    return true;
}

void TRunningLines::Stop(int line) { lines_.at(static_cast<size_t>(line - 1)).running = false; }

void TRunningLines::StopAll() {
    for (Line& l : lines_) l.running = false;
    // Clearing sentAny_ lets the next started line send at once instead of waiting out the last
    // frame's line time.
    sentAny_ = false;
}

bool TRunningLines::Running() const { return Running(1) || Running(2); }

bool TRunningLines::Running(int line) const { return lines_.at(static_cast<size_t>(line - 1)).running; }

std::optional<TRunningLines::Frame> TRunningLines::Next(uint32_t now, bool ringEmpty) {
    if (!ringEmpty || (sentAny_ && Until(lastSent_ + kFrameLineMs, now) > 0)) return std::nullopt;
    Line* next = nullptr;
    int number = 0;
    for (size_t i = 0; i < lines_.size(); ++i) {
        Line& l = lines_[i];
        if (!l.running || Until(l.due, now) > 0) continue;
        if (!next || Until(l.due, next->due) < 0) {
            next = &l;
            number = static_cast<int>(i) + 1;
        }
    }
    if (!next) return std::nullopt;
    ++next->shown;
    sentAny_ = true;
    lastSent_ = now;
    Frame frame{number, RunningFrame(next->text, next->distance, next->roundCount, next->shown), {}, 0};
    if (next->frames >= 0 && next->shown >= static_cast<uint64_t>(next->frames)) {
        next->running = false;  // that was the line at rest
        if (!Running()) sentAny_ = false;
    } else {
        // Keeps the pace of the delay through timer ticks that come a little late; a
        // line held up for longer than a step counts its next step from now instead of
        // catching up with a burst of frames.
        next->due += next->step;
        // Example: step 100, due 1000, now 1030 gives due 1100 and stepMs 70; now 1150 gives due
        // 1250 and stepMs 100.
        if (Until(next->due, now) < 0) next->due = now + next->step;
        frame.next = RunningFrame(next->text, next->distance, next->roundCount, next->shown + 1);
        frame.stepMs = static_cast<uint32_t>(Until(next->due, now));
    }
    return frame;
}

std::optional<uint32_t> TRunningLines::MsUntilDue(uint32_t now) const {
    std::optional<uint32_t> soonest;
    for (const Line& l : lines_) {
        if (!l.running) continue;
        const uint32_t ms = static_cast<uint32_t>(std::max(Until(l.due, now), 0));
        if (!soonest || ms < *soonest) soonest = ms;
    }
    if (soonest && sentAny_) {
        const int32_t onTheLine = std::max(Until(lastSent_ + kFrameLineMs, now), 0);
        // A due line still waits for the last frame to clear the line: due in 10 ms, last frame
        // sent 5 ms ago, gives 20.
        soonest = std::max(*soonest, static_cast<uint32_t>(onTheLine));
    }
    return soonest;
}

std::vector<TRunningLines::Frame> TRunningLines::Settle() {
    std::vector<Frame> frames;
    for (size_t i = 0; i < lines_.size(); ++i) {
        Line& l = lines_[i];
        // A line whose shown is 0 or at its frame count already shows the line at rest, so it gets
        // no frame.
        if (l.running && !AtRest(l.shown, l.frames)) frames.push_back({static_cast<int>(i) + 1, RestingLine(l.text), {}, 0});
        l.running = false;
    }
    sentAny_ = false;
    return frames;
}

}  // namespace library
