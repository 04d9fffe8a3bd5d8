// TCustomerDisplay over a real port on a pseudo-terminal pair (see with-pty.sh).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DirectDisplay.h"
#include "PtyPeer.h"

namespace display {
namespace {

// Skips every test unless the pseudo-terminal pair's setup can be read, then opens the peer end
// the tests read the display's bytes from.
class DisplayOnPty : public testing::Test {
protected:
    void SetUp() override {
        setup_ = ptytest::ReadPtySetup();
        if (!setup_.Available()) GTEST_SKIP() << "needs the pseudo-terminal pair of with-pty.sh";
        peer_ = std::make_unique<ptytest::PtyPeer>(setup_.peerPort);
        // The ASSERT stops the test here rather than letting it read from a peer that failed to
        // open.
        ASSERT_TRUE(peer_->IsOpen());
    }
    ptytest::PtySetup setup_;
    std::unique_ptr<ptytest::PtyPeer> peer_;
};

TEST_F(DisplayOnPty, LineIs9600EightNoneOne) {
    // The display opens the other end of the pair by its port number.
    TCustomerDisplay display(static_cast<uint16_t>(setup_.port));
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // The settings are read back from the opened port's handle, so they show what the port really
    // holds.
    ASSERT_TRUE(GetCommState(display.Port().Handle(), &dcb));
    EXPECT_EQ(9600u, dcb.BaudRate);
    EXPECT_EQ(8, dcb.ByteSize);
    EXPECT_EQ(NOPARITY, dcb.Parity);
    EXPECT_EQ(ONESTOPBIT, dcb.StopBits);
    EXPECT_EQ(static_cast<DWORD>(RTS_CONTROL_ENABLE), dcb.fRtsControl);
}

TEST_F(DisplayOnPty, StartUpPriceAndRunningTextReachTheLineInOrder) {
    TCustomerDisplay display(static_cast<uint16_t>(setup_.port));
    display.ClearDisplay();
    display.Initialize();
    display.SetCursorVisible(false);
    display.ClearDisplay();
    display.ShowUpperLine("Цена 50.10");
    display.ShowLowerLine("Сумма 100");
    display.ClearDisplay();
    display.CursorHome();
    display.MoveCursor(3, 2);
    display.WriteText("ok");
    display.ClearDisplay();
    display.ScrollText("Добро");
    // The whole expected stream, one piece per call in the order above, so a missing, extra or
    // reordered command shows up in the comparison.
    std::string want;
    // Built piecewise: an embedded 00 ends a string literal's C-string view.
    want += "\x0C";
    want += "\x1B\x40";
    want += "\x1B\x63\x52";
    want += std::string("\x1B\x5F\x00", 3);
    want += "\x0C";
    want += "\x1B\x51\x41\x96\xA5\xAD\xA0 50.10\x0D";
    want += "\x1B\x51\x42\x91\xE3\xAC\xAC\xA0 100\x0D";
    want += "\x0C";
    want += "\x1B\x5B\x48\x0B";
    want += "\x1B\x6C\x03\x02";
    want += "ok";
    want += "\x0C\x0C";
    want += "\x1B\x51\x44\x84\xAE\xA1\xE0\xAE\x0D";
    const std::string got = peer_->Read(want.size());
    // Comparing hex strings shows the differing bytes readably in the failure message.
    EXPECT_EQ(ptytest::Hex(want), ptytest::Hex(got));
}

}  // namespace
}  // namespace display
