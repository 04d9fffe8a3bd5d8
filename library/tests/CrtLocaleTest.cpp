// The library's number texts with the C run-time's locale switched to Russian, as any
// other module of the host process (an old driver, a report library) may switch it:
// the run-time's printf then writes a comma and its strtod stops at a point. Prices,
// the log prefix, the time-outs and cnf.ini must not notice; only the regional
// settings choose the separator.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "DisplayCalls.h"
#include "Format.h"
#include "LogWriter.h"
#include "SafeIniFiles.h"
#include "Settings.h"
#include "State.h"
#include "TestSupport.h"

using namespace library;
using namespace testsupport;

namespace {

class CrtLocaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* current = std::setlocale(LC_ALL, nullptr);
        saved_ = current ? current : "C";
        ASSERT_NE(nullptr, std::setlocale(LC_ALL, "Russian"));
        // Proof that the run-time's own conversions now follow the comma.
        ASSERT_EQ(',', *std::localeconv()->decimal_point);
        ASSERT_EQ(0.0, std::strtod("0.5", nullptr));
    }
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_;
};

rtl::FormatSettings WithSeparator(char separator) {
    rtl::FormatSettings fs = rtl::FormatSettings::Fixed();
    fs.decimalSeparator = separator;
    return fs;
}

TEST_F(CrtLocaleTest, PriceLinesFollowTheRegionalSeparatorOnly) {
    for (char separator : {',', '.'}) {
        SCOPED_TRACE(separator);
        std::string price = "Цена 45,50 Л 10,25", sum = "Сумма   466,38";
        for (std::string* text : {&price, &sum})
            for (char& c : *text)
                if (c == ',') c = separator;
        EXPECT_EQ(price, PriceLine(10.25, 45.5, WithSeparator(separator)));
        EXPECT_EQ(sum, SumLine(10.25, 45.5, WithSeparator(separator)));
    }
}

TEST_F(CrtLocaleTest, LogPrefixCarriesTheVersionWithTheRegionalSeparator) {
    for (const char* separator : {",", "."}) {
        SCOPED_TRACE(separator);
        DecimalSeparator locale(separator);
        LibraryLoad(nullptr);
        ASSERT_NE(nullptr, DisplayLog);
        EXPECT_EQ(std::string("[ver 2") + separator + "00]", DisplayLog->Prefix());
        LibraryUnload(false);
    }
}

TEST_F(CrtLocaleTest, TimeOutTextsAndTheirReadingBack) {
    const struct {
        double timeOut;
        const char* text;  // with a comma
        double read;       // the number that text stands for
    } cases[] = {
        {1.0 / 1440, "0,000694444444444444", 0.000694444444444444},
        {20.0 / 86400, "0,000231481481481481", 0.000231481481481481},
        {5.0 / 86400, "5,78703703703704E-5", 5.78703703703704E-5},
        {0.0001, "0,0001", 0.0001},
        {1.5, "1,5", 1.5},
        {0, "0", 0},
    };
    for (const char* separator : {",", "."}) {
        DecimalSeparator locale(separator);
        for (const auto& c : cases) {
            std::string text = c.text;
            for (char& ch : text)
                if (ch == ',') ch = *separator;
            SCOPED_TRACE(text);
            EXPECT_EQ(text, TimeOutText(c.timeOut));
            double back = -1;
            ASSERT_TRUE(TryParseTimeOut(text, back));
            EXPECT_EQ(c.read, back);
            EXPECT_NEAR(c.timeOut, back, c.timeOut * 1e-14);
        }
    }
}

// cnf.ini is shared with other programs: what is written there keeps the regional
// separator (the programmes) or the fixed point (TSafeIniFile's numbers), and reads back.
TEST_F(CrtLocaleTest, CnfValuesWrittenThenReadBack) {
    CnfIniBackup cnf;
    DecimalSeparator locale(",");
    TDisplayInfo written;
    written.TimeOut = 1.0 / 1440;
    written.RoundCount1 = -3;
    WriteDisplayInfo(written, "TimeOut");
    char stored[64] = {};
    GetPrivateProfileStringA("Port", "CustomerDisplay_TimeOutTimeOut", "", stored, sizeof stored, CnfPath().c_str());
    EXPECT_STREQ("0,000694444444444444", stored);
    TDisplayInfo read;
    read.TimeOut = 0.5;
    ReadDisplayInfo(read, "TimeOut");
    EXPECT_EQ(0.000694444444444444, read.TimeOut);
    EXPECT_EQ(-3, read.RoundCount1);

    config::TSafeIniFile ini(CnfPath());
    ini.WriteFloat("Numbers", "Half", 1.5);
    ini.WriteFloat("Numbers", "Day", 1.0 / 86400);
    EXPECT_EQ("1.5", ini.ReadString("Numbers", "Half", ""));
    EXPECT_EQ("1.15740740740741E-5", ini.ReadString("Numbers", "Day", ""));
    EXPECT_EQ(1.5, ini.ReadFloat("Numbers", "Half", 0));
    EXPECT_EQ(1.15740740740741E-5, ini.ReadFloat("Numbers", "Day", 0));
}

}  // namespace
