// The ESC/POS set's translation against the system's own code page tables, and both
// command sets behind the device interface over a recording port.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DirectDisplay.h"
#include "DisplayDevice.h"
#include "EscPosCommands.h"
#include "RecordingPort.h"

namespace display {
namespace {

using Bytes = std::vector<uint8_t>;

// What the system's own code page tables make of a code page 1251 byte in code page
// 866, or nothing when 866 has no such character.
std::optional<uint8_t> SystemCp866Of(uint8_t b) {
    const char in = static_cast<char>(b);
    wchar_t wide = 0;
    // One byte to UTF-16 under code page 1251. MB_ERR_INVALID_CHARS makes a byte that 1251 leaves
    // undefined fail.
    if (MultiByteToWideChar(1251, MB_ERR_INVALID_CHARS, &in, 1, &wide, 1) != 1) return std::nullopt;
    char out = 0;
    BOOL usedDefault = FALSE;
    // Back to code page 866. WC_NO_BEST_FIT_CHARS together with usedDefault rejects a character
    // that 866 would only approximate or replace with its default.
    if (WideCharToMultiByte(866, WC_NO_BEST_FIT_CHARS, &wide, 1, &out, 1, nullptr, &usedDefault) != 1 || usedDefault)
        return std::nullopt;
    return static_cast<uint8_t>(out);
}

TEST(EscPosTranslate, AgreesWithTheSystemsCodePagesForEveryByte) {
    int mapped = 0;
    for (unsigned b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const uint8_t out = escpos::TranslateChar(static_cast<uint8_t>(b));
        const std::optional<uint8_t> expected = SystemCp866Of(static_cast<uint8_t>(b));
        // Control bytes are tested before the system's answer because both code pages hold them as
        // the same byte, so the system alone would expect them unchanged.
        if (b < 0x20 || b == 0x7F || !expected) {
            // Control bytes would be commands: a blank; so is what 866 lacks.
            EXPECT_EQ(0x20, out);
        } else {
            EXPECT_EQ(*expected, out);
            // Counts the bytes that map to a character, so the total below fixes how many the
            // table keeps.
            ++mapped;
        }
    }
    // Printable ASCII, the 64 letters and Ё ё Є є Ї ї Ў ў ° · № ¤ and the no-break space.
    EXPECT_EQ(95 + 64 + 13, mapped);
}

// Both sets behind the device interface.
class Devices : public testing::Test {
protected:
    // Each Make repoints port_ at the new device's port, so Take reads the blocks of the device
    // made last.
    std::unique_ptr<TDisplayDevice> Make(CommandSet set, uint8_t table = escpos::kRussianTable) {
        auto port = std::make_unique<RecordingPort>(log_);
        port_ = port.get();
        return MakeDisplayDevice(set, std::move(port), table);
    }
    std::vector<Bytes> Take() { return std::exchange(port_->blocks, {}); }

    std::vector<std::string> log_;
    RecordingPort* port_ = nullptr;
};

struct DeviceCase {
    const char* name;
    std::function<void(TDisplayDevice&)> op;
    std::vector<Bytes> cd5220, escPos;
};

TEST_F(Devices, EachOperationInBothSets) {
    // Operations guarded by HasRunningString or HasBrightness are skipped on a set that lacks
    // them, which must then write nothing.
    const DeviceCase cases[] = {
        {"start-up", [](TDisplayDevice& d) { d.StartUp(); },
         {{0x0C}, {0x1B, 0x40}, {0x1B, 0x63, 0x52}, {0x1B, 0x5F, 0x00}},
         {{0x1B, 0x40}, {0x1B, 0x74, 0x11}, {0x1F, 0x01}, {0x0C}, {0x1F, 0x43, 0x00}}},
        {"clear", [](TDisplayDevice& d) { d.Clear(); }, {{0x0C}}, {{0x0C}}},
        {"upper line", [](TDisplayDevice& d) { d.ShowLine(1, "\xC0\xE1"); },
         {{0x1B, 0x51, 0x41, 0x80, 0xA1, 0x0D}},
         {{0x1F, 0x24, 0x01, 0x01, 0x18, 0x80, 0xA1}}},
        {"lower line", [](TDisplayDevice& d) { d.ShowLine(2, "\xA8"); },
         {{0x1B, 0x51, 0x42, 0x20, 0x0D}},
         {{0x1F, 0x24, 0x01, 0x02, 0x18, 0xF0}}},
        {"text at 5,2", [](TDisplayDevice& d) { d.ShowAt(5, 2, "A\x0D\xFF"); },
         {{0x1B, 0x5B, 0x48, 0x0B}, {0x1B, 0x6C, 0x05, 0x02}, {'A', 0x0D, 0xEF}},
         {{0x0B}, {0x1F, 0x24, 0x05, 0x02}, {'A', 0x20, 0xEF}}},
        {"text off the screen", [](TDisplayDevice& d) { d.ShowAt(1, 3, "x"); },
         {{0x1B, 0x5B, 0x48, 0x0B}, {'x'}},
         {{0x0B}, {'x'}}},
        {"cursor shown", [](TDisplayDevice& d) { d.SetCursorVisible(true); }, {{0x1B, 0x5F, 0x01}}, {{0x1F, 0x43, 0x01}}},
        {"running string", [](TDisplayDevice& d) { if (d.HasRunningString()) d.RunString("ab"); },
         {{0x0C}, {0x1B, 0x51, 0x44, 'a', 'b', 0x0D}}, {}},
        {"brightness 2", [](TDisplayDevice& d) { if (d.HasBrightness()) d.SetBrightness(2); }, {}, {{0x1F, 0x58, 0x02}}},
        {"shut-down", [](TDisplayDevice& d) { d.ShutDown(); }, {}, {}},
    };
    // Each case runs on a fresh device of each set, so one set's blocks never reach the other's
    // check. An empty list means the set writes nothing, as both do for shut-down.
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto cd5220 = Make(CommandSet::Cd5220);
        c.op(*cd5220);
        EXPECT_EQ(c.cd5220, Take()) << "CD5220";
        auto escPos = Make(CommandSet::EscPos);
        c.op(*escPos);
        EXPECT_EQ(c.escPos, Take()) << "ESC/POS";
    }
}

TEST_F(Devices, LineSettingsComeFirstAndTheTableNumberIsTheOnesGiven) {
    // The table number given to the factory must come out as the third byte of start-up's second
    // block.
    auto device = Make(CommandSet::EscPos, 59);
    EXPECT_EQ((std::vector<std::string>{"baud 9600", "data 8", "parity 0", "stop 1"}), log_);
    EXPECT_EQ(CommandSet::EscPos, device->Set());
    EXPECT_FALSE(device->HasRunningString());
    EXPECT_TRUE(device->HasBrightness());
    device->StartUp();
    EXPECT_EQ((Bytes{0x1B, 0x74, 59}), Take().at(1));
    auto cd5220 = Make(CommandSet::Cd5220);
    EXPECT_EQ(CommandSet::Cd5220, cd5220->Set());
    EXPECT_TRUE(cd5220->HasRunningString());
    EXPECT_FALSE(cd5220->HasBrightness());
}

TEST_F(Devices, EveryOperationOnPortZeroRaisesPortNotOpen) {
    for (CommandSet set : {CommandSet::Cd5220, CommandSet::EscPos}) {
        // Port 0 builds each device without opening the port, so the first write of either set
        // must throw.
        auto device = OpenDisplayDevice(set, 0, escpos::kRussianTable);
        EXPECT_THROW(device->StartUp(), serial::EPortNotOpen);
        EXPECT_THROW(device->ShowLine(1, "x"), serial::EPortNotOpen);
        EXPECT_THROW(device->ShowAt(1, 1, "x"), serial::EPortNotOpen);
    }
}

}  // namespace
}  // namespace display
