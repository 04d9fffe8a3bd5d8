// The customer's screen without a window: the choice of the monitor, the cell grid of a
// window size, the text's colour by brightness, and the lines with their glides.
#include <gtest/gtest.h>

#include <string>

#include "ScreenLayout.h"

using namespace display::screen;

namespace {

TEST(ScreenMonitor, TheNamedOneOrTheLast) {
    struct Case {
        int count, number, index;
        bool missing;
    } cases[] = {
        {2, 2, 1, false}, {2, 1, 0, false}, {3, 2, 1, false}, {1, 1, 0, false},
        {1, 2, 0, true},  {2, 5, 1, true},  {3, 0, 2, true},  {3, -1, 2, true}, {0, 2, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " monitors, number " << c.number);
        const MonitorChoice choice = ChooseMonitor(c.count, c.number);
        EXPECT_EQ(c.index, choice.index);
        EXPECT_EQ(c.missing, choice.missing);
    }
}

// Twenty cells and both lines fit the area, the letters fill the width where the area
// is wide, and no size (a tiny one included) gives an empty cell.
TEST(ScreenLayout, TwoLinesOfTwentyCellsFitTheArea) {
    const int sizes[][2] = {{640, 160}, {1024, 768}, {1920, 1080}, {800, 600}, {500, 120}, {1280, 100}, {20, 2}, {0, 0}};
    for (const auto& size : sizes) {
        const int width = size[0], height = size[1];
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        const Layout l = ComputeLayout(width, height);
        EXPECT_GE(l.cellWidth, 1);
        EXPECT_GE(l.emHeight, 1);
        if (width < kColumns || height < kLines) continue;
        EXPECT_GE(l.left, 0);
        EXPECT_LE(l.left + l.cellWidth * kColumns, width);
        EXPECT_GE(l.top[0], 0);
        EXPECT_GT(l.top[1], l.top[0]);
        EXPECT_LE(l.top[1] + l.lineHeight, height);
        // The cells take nearly the whole width: the margin is under a cell a side.
        EXPECT_LT(width - l.cellWidth * kColumns, 2 * l.cellWidth + kColumns);
    }
    // A wide, low window: the letters are as tall as the height allows, not as the width.
    EXPECT_LT(ComputeLayout(1280, 100).emHeight, ComputeLayout(1280, 100).cellWidth * 3 / 2);
    EXPECT_EQ(ComputeLayout(1024, 768).emHeight, ComputeLayout(1024, 768).cellWidth * 3 / 2);
}

TEST(ScreenColour, BrighterLevelsAreBrighterAndAllStandOffTheGround) {
    int before = 0;
    for (int32_t level = 1; level <= 4; ++level) {
        SCOPED_TRACE(level);
        const Rgb c = TextColour(level);
        const int sum = c.r + c.g + c.b;
        EXPECT_GT(sum, before);
        EXPECT_GT(sum, kGround.r + kGround.g + kGround.b + 200);
        before = sum;
    }
    // Levels out of range are the nearest one.
    EXPECT_EQ(TextColour(1).g, TextColour(0).g);
    EXPECT_EQ(TextColour(1).g, TextColour(-7).g);
    EXPECT_EQ(TextColour(4).g, TextColour(99).g);
    EXPECT_EQ(255, TextColour(4).g);
}

TEST(ScreenLines, LinesAndCellWrites) {
    TScreenLines lines;
    EXPECT_EQ(std::string(20, ' '), lines.Cells(1));
    lines.ShowLine(1, "Цена 45,50");
    lines.ShowLine(2, "123456789012345678901234");
    EXPECT_EQ("Цена 45,50          ", lines.Cells(1));
    EXPECT_EQ("12345678901234567890", lines.Cells(2));

    struct Case {
        int column, line;
        const char* text;
        const char* upper;
        const char* lower;
    } cases[] = {
        {1, 1, "АБВ", "АБВ                 ", "                    "},
        {19, 1, "АБВГ", "                  АБ", "ВГ                  "},  // on into the lower line
        {18, 2, "АБВГ", "                    ", "                 АБВ"},  // past the end: dropped
        {1, 3, "Х", "Х                   ", "                    "},      // off the screen: from home
        {21, 1, "Х", "Х                   ", "                    "},
        {0, 1, "Х", "Х                   ", "                    "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.column << "," << c.line);
        TScreenLines l;
        l.ShowAt(c.column, c.line, c.text);
        EXPECT_EQ(c.upper, l.Cells(1));
        EXPECT_EQ(c.lower, l.Cells(2));
    }
}

// A frame whose next is one cell further glides there over the step and then rests on
// it; any other next shows the frame as a still line.
TEST(ScreenLines, GlidesOnlyOneCellToTheLeft) {
    TScreenLines lines;
    const std::string frame = "Бензин АИ-95        ", next = "ензин АИ-95         ";
    lines.ShowMoving(2, frame, next, 300, 1000);
    EXPECT_EQ(frame + " ", lines.Cells(2));  // the cell coming in on the right
    EXPECT_TRUE(lines.Moving(1000));
    EXPECT_DOUBLE_EQ(0.0, lines.Offset(2, 1000));
    EXPECT_DOUBLE_EQ(0.5, lines.Offset(2, 1150));
    EXPECT_DOUBLE_EQ(0.0, lines.Offset(2, 990));  // a stale tick count is the start
    EXPECT_DOUBLE_EQ(0.0, lines.Offset(1, 1150));
    EXPECT_TRUE(lines.Advance(1299));
    EXPECT_FALSE(lines.Advance(1300));
    EXPECT_FALSE(lines.Moving(1300));
    EXPECT_EQ(next, lines.Cells(2));
    EXPECT_DOUBLE_EQ(0.0, lines.Offset(2, 5000));

    // Across the wrap of the tick count.
    lines.ShowMoving(1, frame, next, 100, 0xFFFFFFF0u);
    EXPECT_DOUBLE_EQ(0.5, lines.Offset(1, 0x22u));

    const struct {
        const char* next;
        uint32_t step;
    } still[] = {{"Бензин АИ-95        ", 300}, {"АИ-95               ", 300}, {"ензин АИ-95         ", 0}, {"", 300}};
    for (const auto& c : still) {
        SCOPED_TRACE(c.next);
        TScreenLines l;
        l.ShowMoving(1, frame, c.next, c.step, 0);
        EXPECT_FALSE(l.Moving(0));
        EXPECT_EQ(frame, l.Cells(1));
    }

    // A still write ends a glide: Settle puts it where it was going, ShowLine replaces it.
    lines.ShowMoving(2, frame, next, 300, 0);
    lines.Settle();
    EXPECT_EQ(next, lines.Cells(2));
    lines.ShowMoving(2, frame, next, 300, 0);
    lines.ShowLine(2, "Сумма");
    EXPECT_FALSE(lines.Moving(0));
    EXPECT_EQ("Сумма               ", lines.Cells(2));
}

}  // namespace
