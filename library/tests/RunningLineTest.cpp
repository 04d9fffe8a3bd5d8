// The running programme lines of the direct build as plain logic: which 20 cells a
// frame shows, how many frames a run has, the pace, and the order in which two lines
// get the display's line.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "RunningLine.h"

using namespace library;

namespace {

std::string Blanks(size_t n) { return std::string(n, ' '); }

TEST(RunningFrame, ShowsTheTapeFromCellN) {
    struct Case {
        const char* text;
        int32_t distance, rounds;
        uint64_t n;
        std::string frame;
    } cases[] = {
        // "ABCDE" and 3 blanks, again and again; 8 moving frames a round.
        {"ABCDE", 3, 1, 0, "ABCDE"},  // at rest: the text as a static line
        {"ABCDE", 3, 1, 1, "BCDE   ABCDE   ABCDE"},
        {"ABCDE", 3, 1, 4, "E   ABCDE   ABCDE   "},
        {"ABCDE", 3, 1, 7, " ABCDE   ABCDE   ABC"},
        {"ABCDE", 3, 1, 8, "ABCDE"},  // one round: back at rest
        {"ABCDE", 3, 1, 9, "ABCDE"},
        {"ABCDE", 3, 2, 8, "ABCDE   ABCDE   ABCD"},  // a second round goes on moving
        {"ABCDE", 3, 2, 16, "ABCDE"},
        // No distance set: a whole line of blanks, the text leaves before it comes back.
        {"ABC", 0, 1, 1, "BC" + Blanks(18)},
        {"ABC", 0, 1, 3, Blanks(20)},
        {"ABC", 0, 1, 4, Blanks(19) + "A"},
        {"ABC", 0, 1, 22, " ABC" + Blanks(16)},
        {"ABC", 0, 1, 23, "ABC"},
        {"ABC", -7, 1, 4, Blanks(19) + "A"},  // a negative distance is no distance
        // A text longer than the line: at rest its first 20 characters.
        {"0123456789abcdefghijKLMNO", 2, 1, 0, "0123456789abcdefghij"},
        {"0123456789abcdefghijKLMNO", 2, 1, 6, "6789abcdefghijKLMNO "},
        {"0123456789abcdefghijKLMNO", 2, 1, 25, "  0123456789abcdefgh"},
        {"0123456789abcdefghijKLMNO", 2, 1, 26, " 0123456789abcdefghi"},
        {"0123456789abcdefghijKLMNO", 2, 1, 27, "0123456789abcdefghij"},
        // Without end: the tape moves on for ever.
        {"ABCDE", 3, -1, 8, "ABCDE   ABCDE   ABCD"},
        {"ABCDE", 3, -1, 8000000001ULL, "BCDE   ABCDE   ABCDE"},
        {"ABCDE", 3, -5, 1, "BCDE   ABCDE   ABCDE"},
        // Nothing to move: always at rest.
        {"ABCDE", 3, 0, 1, "ABCDE"},
        {"", 3, 5, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " distance " + std::to_string(c.distance) + " rounds " +
                     std::to_string(c.rounds) + " frame " + std::to_string(c.n));
        EXPECT_EQ(c.frame, RunningFrame(c.text, c.distance, c.rounds, c.n));
    }
}

TEST(RunningFrame, CountsRoundsGapsAndPace) {
    EXPECT_EQ(20u, RunningGap(0));
    EXPECT_EQ(20u, RunningGap(-1));
    EXPECT_EQ(1u, RunningGap(1));
    EXPECT_EQ(static_cast<uint32_t>(INT32_MAX), RunningGap(INT32_MAX));

    EXPECT_EQ(8, RunningFrameCount(5, 3, 1));
    EXPECT_EQ(46, RunningFrameCount(3, 0, 2));
    EXPECT_EQ(-1, RunningFrameCount(5, 3, -1));
    EXPECT_EQ(0, RunningFrameCount(5, 3, 0));
    EXPECT_EQ(0, RunningFrameCount(0, 3, -1));
    EXPECT_EQ(static_cast<int64_t>(INT32_MAX) * (100 + static_cast<int64_t>(INT32_MAX)),
              RunningFrameCount(100, INT32_MAX, INT32_MAX));

    // A frame takes 24 bytes, 25 ms at 9600 baud: no line moves faster.
    EXPECT_EQ(25u, kFrameLineMs);
    struct Row {
        int32_t delay;
        uint32_t ms;
    } rows[] = {{INT32_MIN, 25}, {-1, 25}, {0, 25}, {10, 25}, {25, 25}, {26, 26}, {250, 250},
                {86400000, 86400000}, {INT32_MAX, 86400000}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.delay);
        EXPECT_EQ(r.ms, RunningStepMs(r.delay));
    }
}

using Frame = TRunningLines::Frame;

testing::AssertionResult Is(const std::optional<Frame>& got, int line, const std::string& text) {
    if (!got) return testing::AssertionFailure() << "no frame, expected line " << line << " \"" << text << "\"";
    if (got->line != line || got->text != text)
        return testing::AssertionFailure() << "line " << got->line << " \"" << got->text << "\", expected line " << line
                                           << " \"" << text << "\"";
    return testing::AssertionSuccess();
}

// One frame a step of the delay, none while the line to the display is busy, and no
// burst of frames after a wait.
TEST(RunningLines, FramesComeAtTheDelayAndWaitForTheLine) {
    TRunningLines lines;
    ASSERT_TRUE(lines.Start(2, "ABCDE", 100, -1, 3, 1000));
    EXPECT_TRUE(lines.Running(2));
    EXPECT_FALSE(lines.Running(1));
    EXPECT_FALSE(lines.Next(1050, true));
    EXPECT_EQ(50u, lines.MsUntilDue(1050));
    EXPECT_FALSE(lines.Next(1100, false)) << "the frame before has not left the transmit ring";
    EXPECT_EQ(0u, lines.MsUntilDue(1100));
    EXPECT_TRUE(Is(lines.Next(1110, true), 2, RunningFrame("ABCDE", 3, -1, 1)));
    EXPECT_FALSE(lines.Next(1110, true)) << "one frame a step";
    EXPECT_EQ(90u, lines.MsUntilDue(1110)) << "the pace is kept through a late tick";
    EXPECT_TRUE(Is(lines.Next(1200, true), 2, RunningFrame("ABCDE", 3, -1, 2)));
    // Held up for longer than a step: the next frame goes, then a full step again.
    EXPECT_TRUE(Is(lines.Next(1650, true), 2, RunningFrame("ABCDE", 3, -1, 3)));
    EXPECT_FALSE(lines.Next(1650, true));
    EXPECT_EQ(100u, lines.MsUntilDue(1650));
}

// A system that takes the bytes at once (a pseudo-terminal, an adapter's buffer) does
// not send them faster: two frames are always a frame's time on the line apart.
TEST(RunningLines, FramesAreAFramesLineTimeApart) {
    TRunningLines lines;
    ASSERT_TRUE(lines.Start(1, "UPPER", 0, -1, 0, 0));
    ASSERT_TRUE(lines.Start(2, "LOWER", 0, -1, 0, 0));
    EXPECT_TRUE(Is(lines.Next(25, true), 1, RunningFrame("UPPER", 0, -1, 1)));
    EXPECT_FALSE(lines.Next(26, true)) << "line 2 is due, but line 1's frame is still on the line";
    EXPECT_EQ(24u, lines.MsUntilDue(26));
    EXPECT_TRUE(Is(lines.Next(50, true), 2, RunningFrame("LOWER", 0, -1, 1)));
    EXPECT_TRUE(Is(lines.Next(75, true), 1, RunningFrame("UPPER", 0, -1, 2)));
    EXPECT_TRUE(Is(lines.Next(100, true), 2, RunningFrame("LOWER", 0, -1, 2)));
    EXPECT_FALSE(lines.Next(124, true));
}

TEST(RunningLines, AFiniteRunEndsAtRestAndStops) {
    TRunningLines lines;
    ASSERT_TRUE(lines.Start(1, "AB", 0, 1, 1, 0));  // 3 frames a round, 25 ms each
    EXPECT_TRUE(Is(lines.Next(25, true), 1, "B AB AB AB AB AB AB "));
    EXPECT_TRUE(Is(lines.Next(50, true), 1, " AB AB AB AB AB AB A"));
    EXPECT_TRUE(Is(lines.Next(75, true), 1, "AB"));
    EXPECT_FALSE(lines.Running());
    EXPECT_FALSE(lines.MsUntilDue(75));
    EXPECT_FALSE(lines.Next(1000, true));
    EXPECT_TRUE(lines.Settle().empty()) << "a line at rest needs no frame";
}

// Each moving frame names the frame that follows and when, so that a screen can glide
// from one to the next; the last one (the line at rest) names none.
TEST(RunningLines, MovingFramesNameTheNextFrameAndItsStep) {
    TRunningLines lines;
    ASSERT_TRUE(lines.Start(2, "ABCDE", 100, 1, 3, 0));  // 8 frames a round
    std::vector<TRunningLines::Frame> frames;
    for (uint32_t now = 100; now <= 2000 && lines.Running(); now += 100)
        if (auto frame = lines.Next(now, true)) frames.push_back(*frame);
    ASSERT_EQ(8u, frames.size());
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(RunningFrame("ABCDE", 3, 1, i + 1), frames[i].text);
        EXPECT_EQ(frames[i + 1].text, frames[i].next);
        EXPECT_EQ(100u, frames[i].stepMs);
    }
    EXPECT_EQ("ABCDE", frames.back().text);
    EXPECT_TRUE(frames.back().next.empty());
    EXPECT_EQ(0u, frames.back().stepMs);
}

TEST(RunningLines, TheLineDueLongerGoesFirst) {
    TRunningLines lines;
    ASSERT_TRUE(lines.Start(1, "UPPER", 0, -1, 0, 0));
    ASSERT_TRUE(lines.Start(2, "LOWER", 0, -1, 0, 10));
    // Both due; line 1 has waited longer. Each frame needs the line to itself.
    EXPECT_TRUE(Is(lines.Next(40, true), 1, RunningFrame("UPPER", 0, -1, 1)));
    EXPECT_FALSE(lines.Next(40, false));
    EXPECT_TRUE(Is(lines.Next(65, true), 2, RunningFrame("LOWER", 0, -1, 1)));
    // The tick counter wraps: differences still count.
    TRunningLines wrapped;
    ASSERT_TRUE(wrapped.Start(2, "X", 0, -1, 0, 0xFFFFFFF0u));
    EXPECT_EQ(25u, wrapped.MsUntilDue(0xFFFFFFF0u));
    EXPECT_FALSE(wrapped.Next(0xFFFFFFFFu, true));
    EXPECT_TRUE(Is(wrapped.Next(9, true), 2, RunningFrame("X", 0, -1, 1)));
}

TEST(RunningLines, LinesThatDoNotMoveAreNotStarted) {
    TRunningLines lines;
    EXPECT_FALSE(lines.Start(1, "", 0, -1, 0, 0));
    EXPECT_FALSE(lines.Start(2, "TEXT", 0, 0, 0, 0));
    EXPECT_FALSE(lines.Running());
    EXPECT_FALSE(lines.MsUntilDue(0));
    // A new start replaces what ran on the line.
    ASSERT_TRUE(lines.Start(1, "OLD", 0, -1, 0, 0));
    EXPECT_FALSE(lines.Start(1, "NEW", 0, 0, 0, 0));
    EXPECT_FALSE(lines.Running(1));
}

// Stopped at shut-down: a line showing a moving frame is put back at rest; one still
// at rest and a stopped one need nothing.
TEST(RunningLines, SettleBringsMovingLinesToRest) {
    TRunningLines lines;
    ASSERT_TRUE(lines.Start(1, "MOVING ALONG THE LINE", 0, -1, 0, 0));
    ASSERT_TRUE(lines.Start(2, "STILL", 0, -1, 0, 0));
    ASSERT_TRUE(lines.Next(30, true));  // line 1 moves once
    const auto frames = lines.Settle();
    ASSERT_EQ(1u, frames.size());
    EXPECT_TRUE(Is(frames[0], 1, "MOVING ALONG THE LIN"));
    EXPECT_FALSE(lines.Running());
    EXPECT_TRUE(lines.Settle().empty());

    ASSERT_TRUE(lines.Start(2, "STOPPED", 0, -1, 0, 0));
    ASSERT_TRUE(lines.Next(30, true));
    lines.Stop(2);
    EXPECT_TRUE(lines.Settle().empty()) << "a stopped line belongs to whatever came after it";
}

}  // namespace
