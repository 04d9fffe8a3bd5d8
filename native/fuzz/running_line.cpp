// The running lines' frame maths: any text, distance, round count and frame number;
// and the two lines driven by any sequence of starts, stops, clock steps (across the
// tick counter's wrap) and transmit-ring states.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "RunningLine.h"

using namespace library;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void Frames(FuzzedDataProvider& in) {
    const int32_t distance = in.ConsumeIntegral<int32_t>();
    const int32_t rounds = in.ConsumeIntegral<int32_t>();
    const uint64_t n = in.ConsumeIntegral<uint64_t>();
    const std::string text = in.ConsumeRemainingBytesAsString();
    const int64_t count = RunningFrameCount(text.size(), distance, rounds);
    Check(count >= -1);
    const std::string frame = RunningFrame(text, distance, rounds, n);
    const bool atRest = n == 0 || (count >= 0 && n >= static_cast<uint64_t>(count));
    if (atRest) {
        Check(frame == RestingLine(text));
        return;
    }
    Check(frame.size() == kLineCells);
    // One round later the tape shows the same cells, while the line still moves.
    const uint64_t period = text.size() + RunningGap(distance);
    // (Frame numbers near 2^64 would take the line longer than the age of the universe.)
    if (n > UINT64_MAX / 2) return;
    if (count < 0 || n + period < static_cast<uint64_t>(count)) Check(RunningFrame(text, distance, rounds, n + period) == frame);
    // Each cell is a cell of the text or a blank of the gap.
    for (size_t i = 0; i < kLineCells; ++i) {
        const uint64_t at = (n + i) % period;
        Check(frame[i] == (at < text.size() ? text[at] : ' '));
    }
}

void Lines(FuzzedDataProvider& in) {
    TRunningLines lines;
    uint32_t now = in.ConsumeIntegral<uint32_t>();
    bool sent = false;
    uint32_t lastSent = 0;
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
            case 0: {
                const int line = in.ConsumeIntegralInRange<int>(1, 2);
                const int32_t delay = in.ConsumeIntegral<int32_t>();
                const int32_t rounds = in.ConsumeIntegralInRange<int32_t>(-2, 3);
                const int32_t distance = in.ConsumeIntegralInRange<int32_t>(-5, 30);
                const std::string text = in.ConsumeRandomLengthString(60);
                const bool moves = lines.Start(line, text, delay, rounds, distance, now);
                Check(moves == (RunningFrameCount(text.size(), distance, rounds) != 0));
                Check(lines.Running(line) == moves);
                break;
            }
            case 1:
                lines.Stop(in.ConsumeIntegralInRange<int>(1, 2));
                break;
            case 2:
                for (const auto& frame : lines.Settle()) Check(frame.text.size() <= kLineCells);
                Check(!lines.Running());
                sent = false;
                break;
            case 3:
                now += in.ConsumeIntegralInRange<uint32_t>(0, 200000);
                break;
            default: {
                const bool ringEmpty = in.ConsumeBool();
                const auto wait = lines.MsUntilDue(now);
                Check(wait.has_value() == lines.Running());
                const auto frame = lines.Next(now, ringEmpty);
                if (frame) {
                    Check(ringEmpty && (frame->line == 1 || frame->line == 2));
                    Check(frame->text.size() <= kLineCells);
                    // Never two frames closer than a frame's time on the line.
                    if (sent) Check(static_cast<int32_t>(now - lastSent) >= static_cast<int32_t>(kFrameLineMs));
                    sent = true;
                    lastSent = now;
                }
                if (!lines.Running()) sent = false;
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) Frames(in);
    else Lines(in);
    return 0;
}
