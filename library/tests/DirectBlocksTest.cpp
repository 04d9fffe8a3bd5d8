// The direct build's display calls in-process, against a display over a recording
// port: every PutBlock is one recorded block, so these tests see the block boundaries
// of each exported call's sequence, and the timer handling around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DirectDisplay.h"
#include "DirectBackend.h"
#include "DirectProgrammes.h"
#include "DisplayCalls.h"
#include "DisplayThread.h"
#include "Programmes.h"
#include "RunningLine.h"
#include "State.h"

namespace library {
namespace {

using Bytes = std::vector<uint8_t>;

static_assert(!UseDriverObject, "these tests are of the direct build");

// Records into a list that outlives it, so that what a display sends while it is
// being freed is seen too.
class RecordingPort : public serial::TComPort {
public:
    explicit RecordingPort(std::vector<std::vector<uint8_t>>& blocks) : TComPort(0), blocks(blocks) {}
    void SetBaudRate(uint32_t) override {}
    void SetDataBits(uint8_t) override {}
    void SetStopBits(uint8_t) override {}
    void SetParity(uint8_t) override {}
    size_t PutBlock(const void* data, size_t count) override {
        if (refuse) throw serial::EOutputBufferTooSmall("Buffer too small for port COM0");
        const auto* p = static_cast<const uint8_t*>(data);
        blocks.emplace_back(p, p + count);
        return count;
    }
    std::vector<Bytes>& blocks;
    bool refuse = false;
};

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Line(uint8_t letter, const std::string& deviceText) {
    // Sized once: GCC 12 misreads an insert into the three-byte start as out of bounds.
    Bytes b(deviceText.size() + 4);
    b[0] = 0x1B;
    b[1] = 0x51;
    b[2] = letter;
    std::copy(deviceText.begin(), deviceText.end(), b.begin() + 3);
    b.back() = 0x0D;
    return b;
}

// The state CreateDLl leaves on a working port, over a recording port.
class DirectCalls : public testing::Test {
protected:
    void SetUp() override {
        auto port = std::make_unique<RecordingPort>(sent_);
        port_ = port.get();
        DirectDisplay = display::MakeDisplayDevice(display::CommandSet::Cd5220, std::move(port), 17);
        DirectDisplayCreated = true;
        DisplayReady = true;
        StopTimers();
    }
    void TearDown() override {
        StopTimers();
        StopDirectDisplay();
        DirectDisplayCreated = false;
        DisplayReady = false;
    }
    std::vector<Bytes> Take() { return std::exchange(sent_, {}); }

    std::vector<Bytes> sent_;
    RecordingPort* port_ = nullptr;
};

TEST_F(DirectCalls, EachExportSendsItsSequenceBlockByBlock) {
    const rtl::FormatSettings locale = rtl::FormatSettings::UserLocale();
    const std::string price = PriceLine(10, 45.5, locale), sum = SumLine(10, 45.5, locale);
    struct Case {
        const char* name;
        std::function<void()> call;
        std::vector<Bytes> blocks;
    } cases[] = {
        {"ShowData", [] { ShowDataOp(10, 45.5); },
         {{0x0C}, Line(0x41, display::TranslateText(price)), Line(0x42, display::TranslateText(sum))}},
        // The Russian letters of a text at a position arrive as the display's letters.
        {"ShowLineAt 0", [] { ShowLineAtOp(0, "Цена"); },
         {{0x0C}, {0x1B, 0x5B, 0x48, 0x0B}, {0x1B, 0x6C, 1, 1}, {0x96, 0xA5, 0xAD, 0xA0}}},
        {"ShowLineAt 19", [] { ShowLineAtOp(19, "x"); },
         {{0x0C}, {0x1B, 0x5B, 0x48, 0x0B}, {0x1B, 0x6C, 20, 1}, B("x")}},
        {"ShowLineAt 39", [] { ShowLineAtOp(39, "y"); },
         {{0x0C}, {0x1B, 0x5B, 0x48, 0x0B}, {0x1B, 0x6C, 20, 2}, B("y")}},
        {"ShowLineAt 40: line 3, no cursor command", [] { ShowLineAtOp(40, "z"); },
         {{0x0C}, {0x1B, 0x5B, 0x48, 0x0B}, B("z")}},
        {"ShowLineAt 41 is 0", [] { ShowLineAtOp(41, "w"); },
         {{0x0C}, {0x1B, 0x5B, 0x48, 0x0B}, {0x1B, 0x6C, 1, 1}, B("w")}},
        // The empty text is an empty block: nothing of it reaches the line.
        {"ShowLineAt empty text", [] { ShowLineAtOp(20, ""); },
         {{0x0C}, {0x1B, 0x5B, 0x48, 0x0B}, {0x1B, 0x6C, 1, 2}, {}}},
        {"ShowLineAt command", [] { ShowLineAtOp(0, "<##ENDSALE##>"); }, {}},
        {"ScrollLine", [] { ScrollLineOp("Ёж"); }, {{0x0C}, {0x0C}, Line(0x44, " \xA6")}},
        {"Clear", [] { ClearOp(); }, {{0x0C}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        EXPECT_EQ(c.blocks, Take());
    }
}

TDisplayInfo Programme(const std::string& line1, const std::string& line2) {
    TDisplayInfo p;
    p.Line1 = line1;
    p.Line2 = line2;
    p.RoundCount1 = p.RoundCount2 = -1;
    return p;
}

// Both lines of a programme as the device's line commands, translated, each cut to 20
// characters: the display cleared first.
std::vector<Bytes> ProgrammeBlocks(const std::string& line1, const std::string& line2) {
    return {{0x0C}, Line(0x41, display::TranslateText(line1.substr(0, 20))),
            Line(0x42, display::TranslateText(line2.substr(0, 20)))};
}

// ShowData starts both programme timers, ShowLineAt the idle one only; each timer
// shows its programme once.
TEST_F(DirectCalls, TimersShowTheirProgrammes) {
    OnSaleInfo = Programme("СПАСИБО ЗА ПОКУПКУ!", "Счастливого пути!");
    TimeOutInfo = Programme("АЗС \"Северная\", круглосуточно", "");
    ShowDataOp(1, 2);
    EXPECT_TRUE(tmAfterSale.Enabled());
    EXPECT_TRUE(tmWaitTimer.Enabled());
    Take();
    tmAfterSale.Fire();
    EXPECT_FALSE(tmAfterSale.Enabled());
    EXPECT_EQ(ProgrammeBlocks(OnSaleInfo.Line1, OnSaleInfo.Line2), Take());
    tmWaitTimer.Fire();
    EXPECT_FALSE(tmWaitTimer.Enabled());
    EXPECT_EQ(ProgrammeBlocks(TimeOutInfo.Line1, ""), Take());

    ShowLineAtOp(0, "a");
    EXPECT_FALSE(tmAfterSale.Enabled());
    EXPECT_TRUE(tmWaitTimer.Enabled());
    Take();
    tmAfterSale.Fire();  // a tick queued before ShowLineAt stopped the timer
    EXPECT_TRUE(Take().empty());
}

// A running line starts at rest, moves one cell a frame as the frame timer finds its
// frames due, and after its rounds comes back to rest and stops.
TEST_F(DirectCalls, RunningLineMovesFrameByFrameAndEndsAtRest) {
    TDisplayInfo p = Programme("ЦЕНЫ", "АКЦИЯ");
    p.OnCyrcle2 = true;
    p.RoundCount2 = 1;
    p.Distance2 = 2;
    p.Delay = 100;
    ShowProgramme(p);
    const DWORD start = GetTickCount();
    EXPECT_EQ(ProgrammeBlocks("ЦЕНЫ", "АКЦИЯ"), Take());
    DriveProgrammeLines(start + 50);
    EXPECT_TRUE(Take().empty()) << "not due before the delay";
    std::vector<Bytes> want;
    for (uint64_t n = 1; n <= 7; ++n) want.push_back(Line(0x42, display::TranslateText(RunningFrame("АКЦИЯ", 2, 1, n))));
    EXPECT_EQ(Bytes(want.back()), Line(0x42, display::TranslateText("АКЦИЯ"))) << "the last frame is the line at rest";
    for (DWORD t = 1; t <= 10; ++t) DriveProgrammeLines(start + 100 * t + 1);
    EXPECT_EQ(want, Take());
}

// Every output of the host stops the running lines first; the end-of-sale command,
// which shows nothing, leaves them running.
TEST_F(DirectCalls, HostOutputsStopTheRunningLines) {
    TDisplayInfo p = Programme("ВЕРХ", "НИЗ");
    p.OnCyrcle1 = p.OnCyrcle2 = true;
    struct Case {
        const char* name;
        std::function<void()> call;
        bool stops;
    } cases[] = {
        {"ShowData", [] { ShowDataOp(1, 2); }, true},
        {"ShowLineAt", [] { ShowLineAtOp(3, "x"); }, true},
        {"ScrollLine", [] { ScrollLineOp("x"); }, true},
        {"Clear", [] { ClearOp(); }, true},
        {"end of sale", [] { ShowLineAtOp(0, "<##ENDSALE##>"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShowProgramme(p);
        c.call();
        Take();
        const DWORD later = GetTickCount() + 1000;
        DriveProgrammeLines(later);
        DriveProgrammeLines(later + 1000);
        EXPECT_EQ(c.stops ? 0u : 2u, Take().size());
    }
}

// When the display goes (CloseDLl), a line that shows a moving frame is put back at
// rest before the port closes; a line at rest needs nothing.
TEST_F(DirectCalls, FreeingTheDisplayBringsMovingLinesToRest) {
    TDisplayInfo p = Programme("ВЕРХНЯЯ БЕГУЩАЯ СТРОКА", "НИЖНЯЯ");
    p.OnCyrcle1 = p.OnCyrcle2 = true;
    p.Delay = 1000;
    ShowProgramme(p);
    Take();
    const DWORD start = GetTickCount();
    DriveProgrammeLines(start + 1001);  // both lines move once, a frame's line time apart
    DriveProgrammeLines(start + 1001 + kFrameLineMs);
    ASSERT_EQ(2u, Take().size());
    StopDirectDisplay();
    EXPECT_EQ((std::vector<Bytes>{Line(0x41, display::TranslateText("ВЕРХНЯЯ БЕГУЩАЯ СТРО")),
                                  Line(0x42, display::TranslateText("НИЖНЯЯ"))}),
              Take());
    EXPECT_FALSE(KillTimer(ExistingLibraryWindow(), kFrameTimerId)) << "the frame timer stopped";
}

// The farewell at CloseDLl: the display cleared, both lines at rest, nothing moving.
TEST_F(DirectCalls, FarewellIsShownAtRestWhenTheLibraryCloses) {
    TimeOutInfo = Programme("ЖДЁМ ВАС СНОВА", "БЕГУЩАЯ СТРОКА ОЖИДАНИЯ");
    TimeOutInfo.OnCyrcle2 = true;
    OnExitInfo = Programme("ДО СВИДАНИЯ!", "ХОРОШЕГО ПУТИ, ДО НОВЫХ ВСТРЕЧ");
    OnExitInfo.OnCyrcle2 = true;
    ShowProgramme(TimeOutInfo);
    DriveProgrammeLines(GetTickCount() + 100);
    Take();
    CloseDLlOp();
    EXPECT_EQ(ProgrammeBlocks(OnExitInfo.Line1, OnExitInfo.Line2), Take());
    EXPECT_FALSE(KillTimer(ExistingLibraryWindow(), kFrameTimerId)) << "the frame timer stopped";
}

TEST_F(DirectCalls, NothingIsSentWhileTheDisplayIsNotReady) {
    DisplayReady = false;
    ShowDataOp(1, 2);
    ShowLineAtOp(0, "a");
    ScrollLineOp("b");
    ClearOp();
    EXPECT_TRUE(Take().empty());
}

// A refused block ends the call with the port's exception: the export logs it, and
// the next call on a line that takes bytes again works.
TEST_F(DirectCalls, RefusedBlockRaisesAndTheNextCallWorks) {
    port_->refuse = true;
    EXPECT_THROW(ShowLineAtOp(0, "a"), serial::EOutputBufferTooSmall);
    EXPECT_THROW(ClearOp(), serial::EOutputBufferTooSmall);
    port_->refuse = false;
    ClearOp();
    EXPECT_EQ((std::vector<Bytes>{{0x0C}}), Take());
}

// After CloseDLl the display is gone; an output then fails with a message instead of
// touching a freed object.
TEST_F(DirectCalls, OutputAfterTheDisplayIsFreedRaises) {
    StopDirectDisplay();
    EXPECT_THROW(ClearOp(), serial::EPortNotOpen);
    EXPECT_THROW(ShowLineAtOp(0, "a"), serial::EPortNotOpen);
}

}  // namespace
}  // namespace library
