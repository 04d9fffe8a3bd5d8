/*
 * Tests the path of cnf.ini, the cnf read and write helpers against the real file, and the
 * registry event markers under HKEY_LOCAL_MACHINE. File tests run inside a fixture that restores
 * the file's content. Registry tests read the marker value directly to check its type, size and
 * time.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "DateTime.h"
#include "Exceptions.h"
#include "SafeIniFiles.h"
#include "TempIni.h"
#include "Win32.h"
#include "CnfAndRegistry.h"

namespace {

// Every test here touches the real cnf.ini: its content is put back afterwards.
class CnfTest : public ::testing::Test {
protected:
    // The backup is made when the fixture is built and put back when it is destroyed, after each
    // test.
    config_test::FileBackup backup{config::CnfFileName()};
};

std::string EventName() {
    return config::RegistryEventName("CfgTest", "TThread", "TMarker");
}

// Returns false when either the events key or the marker value is missing. That is how the
// clearing tests observe removal. Only the first 8 bytes are taken as the double.
bool ReadMarker(double& value, DWORD& type, DWORD& size) {
    rtl::UniqueRegKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, config::RegistryEventsKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return false;
    // The buffer is larger than a double so that a wrongly sized value still reads, and the size
    // check below can catch it.
    BYTE data[16] = {};
    size = sizeof data;
    if (RegQueryValueExA(key.get(), EventName().c_str(), nullptr, &type, data, &size) != ERROR_SUCCESS) return false;
    std::memcpy(&value, data, sizeof value);
    return true;
}

}  // namespace

TEST(WindowsDirectory, EndsWithOneBackslash) {
    char dir[MAX_PATH];
    UINT n = GetWindowsDirectoryA(dir, MAX_PATH);
    ASSERT_GT(n, 0u);
    // GetWindowsDirectoryA returns the length without the terminator. WindowsDirectory must add
    // exactly one trailing backslash.
    EXPECT_EQ(config::WindowsDirectory(), std::string(dir, n) + "\\");
    EXPECT_EQ(config::CnfFileName(), std::string(dir, n) + "\\cnf.ini");
}

TEST_F(CnfTest, WritesAndReadsSingleValues) {
    config::WriteCnfString("Port", "CustDisplayPortNum", "5");
    // The backtick quotes keep the inner blanks, and ReadCnfQuotedString strips them on reading.
    config::WriteCnfString("Port", "Quoted", "`  spaced  `");
    config::WriteCnfString("Port", "Lines", "Добро пожаловать\r\nна АЗС");
    EXPECT_EQ(config::ReadCnfQuotedString("Port", "CustDisplayPortNum", "1"), "5");
    EXPECT_EQ(config::ReadCnfQuotedString("Port", "Quoted", ""), "  spaced  ");
    EXPECT_EQ(config::ReadCnfQuotedString("Port", "Lines", ""), "Добро пожаловать\r\nна АЗС");
    // The fallback goes through the same quote removal as a stored value.
    EXPECT_EQ(config::ReadCnfQuotedString("Port", "Missing", "`def`"), "def");
    EXPECT_EQ(config::ReadCnfQuotedString("Port", "Missing", "plain"), "plain");
    // Reading the store directly confirms that a short value lands in its key itself.
    EXPECT_EQ(config_test::StoreRead(config::CnfFileName(), "Port", "CustDisplayPortNum"), "5");
}

TEST_F(CnfTest, EmptyKeyIsRefusedNamingTheFile) {
    try {
        config::WriteCnfString("Port", "", "x");
        FAIL() << "expected an exception";
    } catch (const rtl::EIniFileException& e) {
        // The message is the operation name, then the text of the failure, then the file name.
        EXPECT_EQ(e.Message(), "TSafeIniFile.WriteString -> Не указано название переменной. Имя файла: " +
                                   config::CnfFileName());
    }
}

TEST(RegistryEventName, NamesProcessAndThread) {
    char expected[200];
    // The expected name is programme, thread class and marker class joined by underscores, then
    // the process and thread ids in parentheses.
    std::snprintf(expected, sizeof expected, "CustomerDisplay_TThread_TDisplayEnabledChecker (%lu, %lu)",
                  GetCurrentProcessId(), GetCurrentThreadId());
    EXPECT_EQ(config::RegistryEventName("CustomerDisplay", "TThread", "TDisplayEnabledChecker"), expected);
}

TEST(RegistryEvent, SetStoresTheLatestTimeAndClearRemovesIt) {
    config::ClearRegistryEvent("CfgTest", "TThread", "TMarker");
    const double before = rtl::Now();
    config::SetRegistryEvent("CfgTest", "TThread", "TMarker");
    double first = 0, second = 0;
    DWORD type = 0, size = 0;
    ASSERT_TRUE(ReadMarker(first, type, size));
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(size, 8u);
    // The tolerance of 1e-6 day is about 0.086 s.
    EXPECT_GE(first, before - 1e-6);

    config::SetRegistryEvent("CfgTest", "TThread", "TMarker");
    const double after = rtl::Now();
    ASSERT_TRUE(ReadMarker(second, type, size));
    EXPECT_GE(second, first);
    EXPECT_LE(second, after + 1e-6);

    config::ClearRegistryEvent("CfgTest", "TThread", "TMarker");
    EXPECT_FALSE(ReadMarker(second, type, size));
    // A second clear on a missing value must neither throw nor create anything.
    config::ClearRegistryEvent("CfgTest", "TThread", "TMarker");  // nothing there: no effect, no error
    EXPECT_FALSE(ReadMarker(second, type, size));
}
