// The decoder behind the real driver: what the driver writes, through its port, comes
// back as the texts the host asked for.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DirectDisplay.h"
#include "DisplayDecoder.h"

namespace emulator {
namespace {

std::wstring Padded(const std::wstring& text) { return text + std::wstring(20 - text.size(), L' '); }

// What the driver writes, the decoder reads back as the texts the host asked for.
class DecodingPort : public serial::TComPort {
public:
    explicit DecodingPort(DisplayDecoder& decoder) : TComPort(0), decoder_(decoder) {}
    void SetBaudRate(uint32_t) override {}
    void SetDataBits(uint8_t) override {}
    void SetStopBits(uint8_t) override {}
    void SetParity(uint8_t) override {}
    size_t PutBlock(const void* data, size_t count) override {
        decoder_.Feed(static_cast<const uint8_t*>(data), count);
        return count;
    }

private:
    DisplayDecoder& decoder_;
};

TEST(DisplayDecoder, ReadsBackWhatTheDriverWrites) {
    DisplayDecoder decoder;
    display::TCustomerDisplay display(std::make_unique<DecodingPort>(decoder));
    display.ClearDisplay();
    display.Initialize();
    display.SetCursorVisible(false);
    display.ClearDisplay();
    display.ShowUpperLine("Цена 50.10 Л 2.00");
    display.ShowLowerLine("Сумма ёлки\t100");
    EXPECT_EQ(Padded(L"Цена 50.10 Л 2.00"), decoder.LineText(0));
    EXPECT_EQ(Padded(L"Сумма  лки 100"), decoder.LineText(1));  // ё and tab become blanks
    EXPECT_TRUE(decoder.RussianTable());
    EXPECT_FALSE(decoder.CursorVisible());
    EXPECT_TRUE(decoder.Unknown().empty());

    display.ClearDisplay();
    display.CursorHome();
    display.MoveCursor(20, 2);
    display.WriteText("!");
    EXPECT_EQ(std::wstring(19, L' ') + L"!", decoder.LineText(1));
    display.ScrollText("Спасибо");
    EXPECT_TRUE(decoder.Running());
    EXPECT_EQ(Padded(L"Спасибо"), decoder.LineText(1));
    EXPECT_TRUE(decoder.Unknown().empty());
}

}  // namespace
}  // namespace emulator
