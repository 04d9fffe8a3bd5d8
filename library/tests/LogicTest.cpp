// The plain logic behind the exports: time-out conversion, positions, commands, the
// ShowData lines, host texts and the component's error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "Boundary.h"
#include "DriverObject.h"
#include "Exceptions.h"
#include "DisplayThread.h"
#include "State.h"
#include "Win32.h"
#include "FormatSettings.h"
#include "DisplayCalls.h"
#include "Programmes.h"

using namespace library;

namespace {

// The day fraction of the time-out, times 86,400,000 ms, truncated. For example, 2.5 days keeps
// 0.5 and gives 43,200,000, and -3.25 keeps 0.25 and gives 21,600,000. NaN, infinities and 1e300
// all give 0.
TEST(TimeOutToMs, TruncatesTheFractionOfTheDay) {
    struct Case {
        double timeOut;
        uint32_t ms;
    } cases[] = {
        {1.0 / 1440, 60000},
        {20.0 / 86400, 20000},
        {0.000694444444444444, 59999},  // 1 minute as stored in text: truncated, not rounded
        {0.000231481481481481, 19999},
        {0, 0},
        {1.0, 0},  // whole days are dropped
        {2.5, 43200000},
        {-1.0 / 1440, 60000},  // the sign goes
        {-3.25, 21600000},
        {0.999999999, 86399999},
        {1e300, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
    };
    // All cases share one loop, so SCOPED_TRACE tags any failure with the input that caused it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeOut);
        EXPECT_EQ(c.ms, TimeOutToMs(c.timeOut));
    }
}

// Only the low 16 bits count, and anything above 40 becomes 0. For example, 0xABCD0014 keeps
// 0x0014 = 20, 0x00010000 keeps 0, and 65535 is above 40, so 0.
TEST(DisplayPosition, UsesTheLow16BitsAndCapsAbove40) {
    struct Case {
        uint32_t reg, position;
    } cases[] = {{0, 0}, {19, 19}, {39, 39}, {40, 40}, {41, 0}, {65535, 0}, {0xABCD0014u, 20}, {0xFFFFFFFFu, 0},
                 {0x00010000u, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reg);
        EXPECT_EQ(c.position, DisplayPosition(c.reg));
    }
}

// IsCommand is true when "<##" appears anywhere in the text. IsEndSaleCommand needs the whole text
// to be the marker in any letter case, so a blank before or after it fails.
TEST(Commands, RecogniseTheMarkerAndTheEndOfSale) {
    struct Case {
        const char* text;
        bool command, endSale;
    } cases[] = {
        {"<##ENDSALE##>", true, true},  {"<##endsale##>", true, true},  {"<##EndSale##>", true, true},
        {"<##ENDSALE##> ", true, false}, {" <##ENDSALE##>", true, false}, {"ab<##cd", true, false},
        {"<#", false, false},           {"ENDSALE", false, false},      {"", false, false},
        {"<##", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.command, IsCommand(c.text));
        EXPECT_EQ(c.endSale, IsEndSaleCommand(c.text));
    }
}

// Each line is cut to 20 characters after formatting with two decimals and the given separator.
// For example, 1234.5 litres at 12345.678 gives the price line "Цена 12345,68 Л 1234" with the
// litres cut off, and the sum 15240739.49. A price of 99.999 rounds up to 100,00.
TEST(ShowDataLines, FormatAndCutToTwentyCharacters) {
    rtl::FormatSettings comma = rtl::FormatSettings::Fixed();
    comma.decimalSeparator = ',';
    rtl::FormatSettings point = rtl::FormatSettings::Fixed();
    struct Case {
        const rtl::FormatSettings* settings;
        double litres, price;
        const char* line1;
        const char* line2;
    } cases[] = {
        {&comma, 10, 45.5, "Цена 45,50 Л 10,00", "Сумма   455,00"},
        {&point, 10, 45.5, "Цена 45.50 Л 10.00", "Сумма   455.00"},
        {&comma, 0, 0, "Цена  0,00 Л 0,00", "Сумма     0,00"},
        {&comma, 1234.5, 12345.678, "Цена 12345,68 Л 1234", "Сумма 15240739,49"},
        {&comma, 1000, 99999999.5, "Цена 99999999,50 Л 1", "Сумма 99999999500,00"},
        {&comma, 1, 99.999, "Цена 100,00 Л 1,00", "Сумма   100,00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line1);
        EXPECT_EQ(c.line1, PriceLine(c.litres, c.price, *c.settings));
        EXPECT_EQ(c.line2, SumLine(c.litres, c.price, *c.settings));
    }
}

// Non-finite or overflowing inputs must still give some text, no longer than 20 bytes.
TEST(ShowDataLines, NonFiniteNumbersGiveText) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double values[][2] = {{nan, 1}, {1, nan}, {1e300, 1e300}, {std::numeric_limits<double>::infinity(), 0}};
    for (const auto& v : values) {
        SCOPED_TRACE(std::to_string(v[0]) + " " + std::to_string(v[1]));
        EXPECT_LE(PriceLine(v[0], v[1], rtl::FormatSettings::Fixed()).size(), 20u);
        EXPECT_LE(SumLine(v[0], v[1], rtl::FormatSettings::Fixed()).size(), 20u);
    }
}

// A host text block: reference count, length, characters, zero.
std::vector<char> HostBlock(const std::string& text, int32_t length) {
    // The block holds a 4-byte reference count, a 4-byte length, the characters and a closing
    // zero. Callers pass HostText a pointer 8 bytes in, at the characters, so the length sits just
    // before them.
    std::vector<char> block(8 + text.size() + 1, '\0');
    int32_t refs = 1;
    std::memcpy(block.data(), &refs, 4);
    std::memcpy(block.data() + 4, &length, 4);
    std::memcpy(block.data() + 8, text.data(), text.size());
    return block;
}

// A null pointer gives an empty text. The stored length, not the zero, decides how much is read. A
// negative length gives an empty text.
TEST(HostText, ReadsTheLengthPrefix) {
    EXPECT_EQ("", HostText(nullptr));
    auto plain = HostBlock("ТЕКСТ", 5);
    EXPECT_EQ("ТЕКСТ", HostText(plain.data() + 8));
    auto embedded = HostBlock(std::string("a\0b", 3), 3);  // the length counts, not the zero
    EXPECT_EQ(std::string("a\0b", 3), HostText(embedded.data() + 8));
    auto negative = HostBlock("abc", -7);
    EXPECT_EQ("", HostText(negative.data() + 8));
}

// With DISP_E_EXCEPTION and a description, the description is the message. Without one, or for a
// registry or unknown code, some non-empty text still comes back.
TEST(OleErrorMessage, PrefersTheComponentsDescription) {
    EXCEPINFO info = {};
    info.scode = E_FAIL;
    info.bstrDescription = SysAllocString(L"Порт занят");
    EXPECT_EQ("Порт занят", OleErrorMessage(DISP_E_EXCEPTION, &info));
    // The field is set to null after the free, so the next call sees no description.
    SysFreeString(info.bstrDescription);
    info.bstrDescription = nullptr;
    EXPECT_FALSE(OleErrorMessage(DISP_E_EXCEPTION, &info).empty());
    EXPECT_FALSE(OleErrorMessage(REGDB_E_CLASSNOTREG, nullptr).empty());
    EXPECT_FALSE(OleErrorMessage(static_cast<HRESULT>(0xA0001234), nullptr).empty());
}

// Every call on an empty driver raises EOleError. A failed Create leaves it empty, and Release on
// it is allowed.
TEST(Driver, CallsWithoutAnObjectRaise) {
    TDriver driver;
    EXPECT_THROW(driver.ClearDispl(), rtl::EOleError);
    EXPECT_THROW(driver.Create(L"No.Such.ProgId.Anywhere"), rtl::EOleError);
    EXPECT_THROW(driver.ClearDispl(), rtl::EOleError) << "an object that could not be made is empty";
    driver.Release();
    EXPECT_FALSE(driver.Present());
}

// A numeric answer returns its value. Any other answer raises EConvertError, naming the property
// and quoting the answer.
TEST(RequireNumber, RaisesForAnAnswerThatIsNotANumber) {
    DispatchResult number{true, 12, "12"};
    EXPECT_EQ(12, RequireNumber(number, "PortNumber"));
    DispatchResult text{false, 0, "COM3"};
    try {
        RequireNumber(text, "PortNumber");
        ADD_FAILURE() << "no exception";
    } catch (const rtl::EConvertError& e) {
        EXPECT_EQ("PortNumber: ответ \"COM3\" не является целым числом", e.Message());
    }
}

// Writing through address 0x10 raises a hardware access fault. volatile keeps both the address and
// the write from being dropped.
void WriteToAddress10() {
    volatile uintptr_t address = 0x10;
    *reinterpret_cast<volatile int*>(address) = 1;
}

// A fault in the library's own code skips the destructors of its frames; the boundary
// gives back what they held: DisplayLock taken twice, an operation counted on the
// library window's thread. The fault comes out as EExternalException, and C++
// exceptions pass unchanged.
TEST(Boundary, HardwareFaultGivesBackWhatTheSkippedFramesHeld) {
    // The test needs the library window. The scope exit destroys it however the test leaves.
    LibraryWindow();
    auto destroy = rtl::MakeScopeExit([] { DestroyLibraryWindow(true); });
    try {
        RunRecovering([] {
            std::lock_guard<TDisplayLock> outer(DisplayLock);
            // The second lock on the same thread makes the depth two, and the boundary has to give
            // back both.
            std::lock_guard<TDisplayLock> inner(DisplayLock);
            TOperationScope operation;
            WriteToAddress10();
        });
        ADD_FAILURE() << "no exception";
    } catch (const rtl::EExternalException& e) {
        EXPECT_EQ(0u, e.Message().find("Access violation at address ")) << e.Message();
    }
    // Had any depth been left, the other thread below would block on the lock.
    EXPECT_EQ(0, DisplayLock.HeldDepth());
    EXPECT_FALSE(OperationInProgress());
    bool taken = false;
    std::thread other([&] {
        std::lock_guard<TDisplayLock> lock(DisplayLock);
        taken = true;
    });
    other.join();
    EXPECT_TRUE(taken) << "the lock is free for other threads";

    // A C++ exception goes through RunRecovering unchanged, with no recovery.
    EXPECT_THROW(RunRecovering([] { throw rtl::EOleError("passes"); }), rtl::EOleError);
}

// At the outermost boundary nothing gets out, and the caller's x87 control word (with
// exceptions unmasked, as the host has it) is back afterwards.
TEST(Boundary, OutermostBoundaryKeepsTheCallersControlWord) {
    // The process's own control word is saved and set back before the check, so a failed
    // expectation does not leave the test word in place.
    const uint16_t saved = rtl::CurrentFpuControlWord();
    rtl::SetFpuControlWord(0x1332);
    // Both boundary calls must swallow their failure, the fault and the C++ exception alike.
    // Otherwise the test would end here.
    RunAtBoundary("Test: ", logging::llNone, [] { WriteToAddress10(); });
    RunAtBoundary("Test: ", logging::llNone, [] { throw rtl::Exception("C++"); });
    const uint16_t after = rtl::CurrentFpuControlWord();
    rtl::SetFpuControlWord(saved);
    // Only the bits under the mask are compared with the word set before the calls.
    EXPECT_EQ(0x1332, after & 0x1F3F);
}

}  // namespace
