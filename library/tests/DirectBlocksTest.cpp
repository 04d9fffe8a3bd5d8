// The direct build's display calls in-process, against a display over a recording
// port: every PutBlock is one recorded block, so these tests see the block boundaries
// of each exported call's sequence, and the timer handling around them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DirectDisplay.h"
#include "DirectBackend.h"
#include "DisplayCalls.h"
#include "Programmes.h"
#include "State.h"

namespace library {
namespace {

using Bytes = std::vector<uint8_t>;

static_assert(!UseDriverObject, "these tests are of the direct build");

class RecordingPort : public serial::TComPort {
public:
    RecordingPort() : TComPort(0) {}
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
    std::vector<Bytes> blocks;
    bool refuse = false;
};

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Line(uint8_t letter, const std::string& deviceText) {
    Bytes b{0x1B, 0x51, letter};
    b.insert(b.end(), deviceText.begin(), deviceText.end());
    b.push_back(0x0D);
    return b;
}

// The state CreateDLl leaves on a working port, over a recording port.
class DirectCalls : public testing::Test {
protected:
    void SetUp() override {
        auto port = std::make_unique<RecordingPort>();
        port_ = port.get();
        DirectDisplay = std::make_unique<display::TCustomerDisplay>(std::move(port));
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
    std::vector<Bytes> Take() { return std::exchange(port_->blocks, {}); }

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

// ShowData starts both programme timers, ShowLineAt the idle one only; when they fire
// they show nothing, as the direct display has no programmes.
TEST_F(DirectCalls, TimersRunAndTheirProgrammesSendNothing) {
    ShowDataOp(1, 2);
    EXPECT_TRUE(tmAfterSale.Enabled());
    EXPECT_TRUE(tmWaitTimer.Enabled());
    ShowLineAtOp(0, "a");
    EXPECT_FALSE(tmAfterSale.Enabled());
    EXPECT_TRUE(tmWaitTimer.Enabled());
    Take();
    tmWaitTimer.Fire();
    EXPECT_FALSE(tmWaitTimer.Enabled());
    ShowDataOp(1, 2);
    Take();
    tmAfterSale.Fire();
    EXPECT_FALSE(tmAfterSale.Enabled());
    EXPECT_TRUE(Take().empty());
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
