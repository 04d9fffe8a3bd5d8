// TCustomerDisplay against a recording port: every PutBlock is one recorded block, so
// the tests see the block boundaries the device relies on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DirectDisplay.h"
#include "RecordingPort.h"

namespace display {
namespace {

using Bytes = std::vector<uint8_t>;

// port_ is taken before the unique_ptr is moved into the display, since the local pointer is empty
// after the move.
class DisplayBlocks : public testing::Test {
protected:
    DisplayBlocks() {
        auto port = std::make_unique<RecordingPort>(log_);
        port_ = port.get();
        display_ = std::make_unique<TCustomerDisplay>(std::move(port));
    }
    // Returns the blocks recorded since the last call and empties the list, so each check sees
    // only its own operation's blocks.
    std::vector<Bytes> Take() { return std::exchange(port_->blocks, {}); }

    std::vector<std::string> log_;
    RecordingPort* port_;
    std::unique_ptr<TCustomerDisplay> display_;
};

TEST_F(DisplayBlocks, LineSettingsAreSetInOrderBeforeAnyByte) {
    // The constructor alone must set the four line settings in this order and write no block.
    EXPECT_EQ((std::vector<std::string>{"baud 9600", "data 8", "parity 0", "stop 1"}), log_);
    EXPECT_TRUE(port_->blocks.empty());
}

TEST_F(DisplayBlocks, EachOperationSendsItsBlocks) {
    // Each case names an operation and the exact blocks it must write, with block boundaries
    // included. ScrollText, for instance, must send two blocks: a clear, then the text.
    struct Case {
        const char* name;
        std::function<void(TCustomerDisplay&)> op;
        std::vector<Bytes> blocks;
    } cases[] = {
        {"ClearDisplay", [](TCustomerDisplay& d) { d.ClearDisplay(); }, {{0x0C}}},
        {"Initialize", [](TCustomerDisplay& d) { d.Initialize(); }, {{0x1B, 0x40}, {0x1B, 0x63, 0x52}}},
        {"cursor on", [](TCustomerDisplay& d) { d.SetCursorVisible(true); }, {{0x1B, 0x5F, 0x01}}},
        {"cursor off", [](TCustomerDisplay& d) { d.SetCursorVisible(false); }, {{0x1B, 0x5F, 0x00}}},
        {"CursorHome", [](TCustomerDisplay& d) { d.CursorHome(); }, {{0x1B, 0x5B, 0x48, 0x0B}}},
        {"MoveCursor 1 1", [](TCustomerDisplay& d) { d.MoveCursor(1, 1); }, {{0x1B, 0x6C, 0x01, 0x01}}},
        {"MoveCursor 20 2", [](TCustomerDisplay& d) { d.MoveCursor(20, 2); }, {{0x1B, 0x6C, 0x14, 0x02}}},
        {"MoveCursor 0 1", [](TCustomerDisplay& d) { d.MoveCursor(0, 1); }, {}},
        {"MoveCursor 21 1", [](TCustomerDisplay& d) { d.MoveCursor(21, 1); }, {}},
        {"MoveCursor 5 0", [](TCustomerDisplay& d) { d.MoveCursor(5, 0); }, {}},
        {"MoveCursor 5 3", [](TCustomerDisplay& d) { d.MoveCursor(5, 3); }, {}},
        {"MoveCursor 255 255", [](TCustomerDisplay& d) { d.MoveCursor(255, 255); }, {}},
        {"WriteText Cyrillic unchanged", [](TCustomerDisplay& d) { d.WriteText("Цена 1"); },
         {{0xD6, 0xE5, 0xED, 0xE0, 0x20, 0x31}}},
        {"WriteHostText Cyrillic translated", [](TCustomerDisplay& d) { d.WriteHostText("Цена 1"); },
         {{0x96, 0xA5, 0xAD, 0xA0, 0x20, 0x31}}},
        {"WriteHostText Latin and control bytes unchanged", [](TCustomerDisplay& d) { d.WriteHostText("A\tz~\x7F"); },
         {{0x41, 0x09, 0x7A, 0x7E, 0x7F}}},
        {"ShowUpperLine translated", [](TCustomerDisplay& d) { d.ShowUpperLine("Цена 1"); },
         {{0x1B, 0x51, 0x41, 0x96, 0xA5, 0xAD, 0xA0, 0x20, 0x31, 0x0D}}},
        {"ShowLowerLine", [](TCustomerDisplay& d) { d.ShowLowerLine("Сумма"); },
         {{0x1B, 0x51, 0x42, 0x91, 0xE3, 0xAC, 0xAC, 0xA0, 0x0D}}},
        {"ShowUpperLine empty", [](TCustomerDisplay& d) { d.ShowUpperLine(""); }, {{0x1B, 0x51, 0x41, 0x0D}}},
        {"ShowLowerLine empty", [](TCustomerDisplay& d) { d.ShowLowerLine(""); }, {{0x1B, 0x51, 0x42, 0x0D}}},
        {"line text with CR", [](TCustomerDisplay& d) { d.ShowUpperLine("a\rb"); },
         {{0x1B, 0x51, 0x41, 0x61, 0x20, 0x62, 0x0D}}},
        {"ScrollText", [](TCustomerDisplay& d) { d.ScrollText("Hi"); }, {{0x0C}, {0x1B, 0x51, 0x44, 0x48, 0x69, 0x0D}}},
        {"ScrollText empty", [](TCustomerDisplay& d) { d.ScrollText(""); }, {{0x0C}, {0x1B, 0x51, 0x44, 0x0D}}},
    };
    // The cases run one after another on the same display, and the Take after each keeps them
    // apart. An empty list means the operation writes no block at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.op(*display_);
        EXPECT_EQ(c.blocks, Take());
    }
}

TEST_F(DisplayBlocks, LongLineIsNeitherCutNorPadded) {
    // 300 bytes plus 3 command bytes before and 1 after make 304 in a single block, so the text is
    // neither cut nor padded.
    const std::string text(300, 'x');
    display_->ShowLowerLine(text);
    const auto blocks = Take();
    ASSERT_EQ(1u, blocks.size());
    EXPECT_EQ(304u, blocks[0].size());
    EXPECT_EQ(0x0D, blocks[0].back());
}

TEST_F(DisplayBlocks, OccasionSequencesBlockByBlock) {
    display_->ClearDisplay();
    display_->Initialize();
    display_->SetCursorVisible(false);
    // Clear, initialise in two blocks, then cursor off: four separate blocks, not merged.
    EXPECT_EQ((std::vector<Bytes>{{0x0C}, {0x1B, 0x40}, {0x1B, 0x63, 0x52}, {0x1B, 0x5F, 0x00}}), Take());

    display_->ClearDisplay();
    display_->ScrollText("A");
    // ScrollText sends its own clear, so after ClearDisplay two clears in a row are expected.
    EXPECT_EQ((std::vector<Bytes>{{0x0C}, {0x0C}, {0x1B, 0x51, 0x44, 0x41, 0x0D}}), Take());
}

TEST(DisplayOnPortZero, IsBuiltAndEveryOperationRaisesPortNotOpen) {
    // Port number 0 builds the display without an open port; every writing operation must then
    // throw EPortNotOpen naming COM0.
    TCustomerDisplay display(0);
    EXPECT_EQ(0, display.ComNumber());
    EXPECT_FALSE(display.Port().IsOpen());
    EXPECT_EQ(9600u, display.Port().BaudRate());  // stored for a later open
    const std::function<void()> ops[] = {
        [&] { display.ClearDisplay(); },        [&] { display.Initialize(); },
        [&] { display.SetCursorVisible(false); }, [&] { display.CursorHome(); },
        [&] { display.MoveCursor(1, 1); },      [&] { display.WriteText("x"); },
        [&] { display.WriteText(""); },         [&] { display.WriteHostText("x"); },
        [&] { display.ShowUpperLine("x"); },
        [&] { display.ShowLowerLine(""); },     [&] { display.ScrollText("x"); },
    };
    int i = 0;
    // The counter in SCOPED_TRACE tells which lambda failed. Reaching ADD_FAILURE means the call
    // returned without throwing.
    for (const auto& op : ops) {
        SCOPED_TRACE(i++);
        try {
            op();
            ADD_FAILURE() << "no exception";
        } catch (const serial::EPortNotOpen& e) {
            // Any other exception type escapes this catch and fails the test.
            EXPECT_STREQ("Port COM0 not open", e.what());
        }
    }
    // Invalid coordinates send nothing, so they raise nothing either.
    EXPECT_NO_THROW(display.MoveCursor(0, 0));
}

TEST(DisplayOnMissingPort, ConstructionFailsWithThePortsException) {
    // Port 251 is expected not to open, and the port's exception passes out of the display's
    // constructor.
    EXPECT_THROW(TCustomerDisplay display(251), serial::EOpenPortFail);
}

// The driver's own name for the table is the table.
TEST(TranslateChar, DriverUsesTheTable) {
    // All 256 bytes are compared, so the member and the free function must agree on the whole
    // table.
    for (unsigned b = 0; b < 256; ++b) {
        const uint8_t host = static_cast<uint8_t>(b);
        EXPECT_EQ(TranslateChar(host), TCustomerDisplay::TranslateChar(host));
    }
}

}  // namespace
}  // namespace display
