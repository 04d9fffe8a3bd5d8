// The plain logic behind the exports: time-out conversion, positions, commands, the
// ShowData lines, host texts and the component's error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "DriverObject.h"
#include "Exceptions.h"
#include "FormatSettings.h"
#include "DisplayCalls.h"
#include "Programmes.h"

using namespace library;

namespace {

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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeOut);
        EXPECT_EQ(c.ms, TimeOutToMs(c.timeOut));
    }
}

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
    std::vector<char> block(8 + text.size() + 1, '\0');
    int32_t refs = 1;
    std::memcpy(block.data(), &refs, 4);
    std::memcpy(block.data() + 4, &length, 4);
    std::memcpy(block.data() + 8, text.data(), text.size());
    return block;
}

TEST(HostText, ReadsTheLengthPrefix) {
    EXPECT_EQ("", HostText(nullptr));
    auto plain = HostBlock("ТЕКСТ", 5);
    EXPECT_EQ("ТЕКСТ", HostText(plain.data() + 8));
    auto embedded = HostBlock(std::string("a\0b", 3), 3);  // the length counts, not the zero
    EXPECT_EQ(std::string("a\0b", 3), HostText(embedded.data() + 8));
    auto negative = HostBlock("abc", -7);
    EXPECT_EQ("", HostText(negative.data() + 8));
}

TEST(OleErrorMessage, PrefersTheComponentsDescription) {
    EXCEPINFO info = {};
    info.scode = E_FAIL;
    info.bstrDescription = SysAllocString(L"Порт занят");
    EXPECT_EQ("Порт занят", OleErrorMessage(DISP_E_EXCEPTION, &info));
    SysFreeString(info.bstrDescription);
    info.bstrDescription = nullptr;
    EXPECT_FALSE(OleErrorMessage(DISP_E_EXCEPTION, &info).empty());
    EXPECT_FALSE(OleErrorMessage(REGDB_E_CLASSNOTREG, nullptr).empty());
    EXPECT_FALSE(OleErrorMessage(static_cast<HRESULT>(0xA0001234), nullptr).empty());
}

TEST(Driver, CallsWithoutAnObjectRaise) {
    TDriver driver;
    EXPECT_THROW(driver.ClearDispl(), rtl::EOleError);
    EXPECT_THROW(driver.Create(L"No.Such.ProgId.Anywhere"), rtl::EOleError);
    EXPECT_THROW(driver.ClearDispl(), rtl::EOleError) << "an object that could not be made is empty";
    driver.Stop();
    EXPECT_FALSE(driver.Running());
}

}  // namespace
