// The decoder behind both command sets of the device interface: each set's bytes come
// back as the texts that were shown, and a display switched to the other set does not
// show them (a wrong setting is visible here, not only at a till).
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "DisplayDecoder.h"
#include "DisplayDevice.h"

namespace emulator {
namespace {

std::wstring Padded(const std::wstring& text) { return text + std::wstring(20 - text.size(), L' '); }

// Every block the device writes goes to the decoders given.
class DecodingPort : public serial::TComPort {
public:
    explicit DecodingPort(std::vector<DisplayDecoder*> decoders) : TComPort(0), decoders_(std::move(decoders)) {}
    void SetBaudRate(uint32_t) override {}
    void SetDataBits(uint8_t) override {}
    void SetStopBits(uint8_t) override {}
    void SetParity(uint8_t) override {}
    size_t PutBlock(const void* data, size_t count) override {
        for (DisplayDecoder* d : decoders_) d->Feed(static_cast<const uint8_t*>(data), count);
        return count;
    }

private:
    std::vector<DisplayDecoder*> decoders_;
};

Protocol ProtocolOf(display::CommandSet set) {
    return set == display::CommandSet::EscPos ? Protocol::EscPos : Protocol::Cd5220;
}

// Code page 1251 of the Russian alphabet, upper and lower case, Ё and ё in their places.
const char kUpper1[] = "АБВГДЕЁЖЗИЙКЛМНОПРСТ";
const char kUpper2[] = "УФХЦЧШЩЪЫЬЭЮЯ";
const char kLower1[] = "абвгдеёжзийклмнопрст";
const char kLower2[] = "уфхцчшщъыьэюя";

struct SetCase {
    display::CommandSet set;
    bool showsYo;  // Ё and ё reach the display
};
const SetCase kSets[] = {{display::CommandSet::Cd5220, false}, {display::CommandSet::EscPos, true}};

std::wstring Yo(const std::wstring& text, bool showsYo) {
    if (showsYo) return text;
    std::wstring out = text;
    for (wchar_t& c : out)
        if (c == L'Ё' || c == L'ё') c = L' ';
    return out;
}

TEST(CommandSets, EachSetReadsBackAsTheTextsShown) {
    for (const SetCase& c : kSets) {
        SCOPED_TRACE(display::CommandSetName(c.set));
        DisplayDecoder decoder(ProtocolOf(c.set));
        auto device = display::MakeDisplayDevice(c.set, std::make_unique<DecodingPort>(std::vector{&decoder}), 17);
        device->StartUp();
        EXPECT_TRUE(decoder.RussianTable());
        EXPECT_FALSE(decoder.CursorVisible());

        const std::pair<const char*, const wchar_t*> lines[] = {
            {kUpper1, L"АБВГДЕЁЖЗИЙКЛМНОПРСТ"}, {kUpper2, L"УФХЦЧШЩЪЫЬЭЮЯ"},
            {kLower1, L"абвгдеёжзийклмнопрст"}, {kLower2, L"уфхцчшщъыьэюя"}};
        for (size_t i = 0; i + 1 < std::size(lines); i += 2) {
            device->ShowLine(1, lines[i].first);
            device->ShowLine(2, lines[i + 1].first);
            EXPECT_EQ(Padded(Yo(lines[i].second, c.showsYo)), decoder.LineText(0));
            EXPECT_EQ(Padded(Yo(lines[i + 1].second, c.showsYo)), decoder.LineText(1));
        }
        // A shorter line replaces a longer one whole.
        device->ShowLine(1, "Итого");
        EXPECT_EQ(Padded(L"Итого"), decoder.LineText(0));

        device->Clear();
        device->ShowAt(8, 2, "Ёлка 5");
        EXPECT_EQ(Padded(L""), decoder.LineText(0));
        EXPECT_EQ(std::wstring(7, L' ') + Padded(Yo(L"Ёлка 5", c.showsYo)).substr(0, 13), decoder.LineText(1));
        if (device->HasBrightness()) {
            device->SetBrightness(2);
            EXPECT_EQ(2, decoder.Brightness());
        }
        EXPECT_TRUE(decoder.Unknown().empty()) << DescribeUnknown(decoder.Unknown().front());
    }
}

TEST(CommandSets, EveryHostByteReadsBackAsItsCharacterOrABlank) {
    // Bytes 01..FF in lines of 20: each cell shows the byte's character where the set
    // can show it, a blank where not; nothing is taken for a command.
    for (const SetCase& c : kSets) {
        SCOPED_TRACE(display::CommandSetName(c.set));
        DisplayDecoder decoder(ProtocolOf(c.set));
        auto device = display::MakeDisplayDevice(c.set, std::make_unique<DecodingPort>(std::vector{&decoder}), 17);
        device->StartUp();
        for (unsigned first = 1; first < 256; first += 20) {
            std::string text;
            for (unsigned b = first; b < first + 20 && b < 256; ++b) text += static_cast<char>(b);
            device->ShowLine(2, text);
            const std::wstring shown = decoder.LineText(1);
            for (size_t i = 0; i < text.size(); ++i) {
                const uint8_t b = static_cast<uint8_t>(text[i]);
                SCOPED_TRACE(static_cast<int>(b));
                // The character the host meant, by the system's own code page table.
                wchar_t meant = L' ';
                if (b >= 0x20 && b != 0x7F) MultiByteToWideChar(1251, 0, &text[i], 1, &meant, 1);
                const bool mustShow = (b >= 0x20 && b < 0x7F) || b >= 0xC0 || ((b == 0xA8 || b == 0xB8) && c.showsYo);
                if (mustShow)
                    EXPECT_EQ(meant, shown[i]);
                else if (c.set == display::CommandSet::Cd5220 || b < 0x80)
                    EXPECT_EQ(L' ', shown[i]);
                else  // a symbol code page 866 has, or a blank: never another character
                    EXPECT_TRUE(shown[i] == meant || shown[i] == L' ') << static_cast<int>(shown[i]);
            }
        }
        EXPECT_TRUE(decoder.Unknown().empty());
    }
}

TEST(CommandSets, ADisplayInTheOtherModeDoesNotShowTheText) {
    const char* text1 = "Цена  52.30 Л 20.00";
    const char* text2 = "Сумма    1046.00";
    for (const SetCase& c : kSets) {
        const display::CommandSet other =
            c.set == display::CommandSet::EscPos ? display::CommandSet::Cd5220 : display::CommandSet::EscPos;
        SCOPED_TRACE(std::string(display::CommandSetName(c.set)) + " sent to a display in " +
                     display::CommandSetName(other));
        DisplayDecoder right(ProtocolOf(c.set)), wrong(ProtocolOf(other));
        auto device = display::MakeDisplayDevice(c.set, std::make_unique<DecodingPort>(std::vector{&right, &wrong}), 17);
        device->StartUp();
        device->Clear();
        device->ShowLine(1, text1);
        device->ShowLine(2, text2);
        ASSERT_EQ(Padded(L"Цена  52.30 Л 20.00"), right.LineText(0));
        EXPECT_NE(right.LineText(0), wrong.LineText(0));
        EXPECT_NE(right.LineText(1), wrong.LineText(1));
        EXPECT_FALSE(wrong.Unknown().empty());  // the other set's commands
    }
}

}  // namespace
}  // namespace emulator
