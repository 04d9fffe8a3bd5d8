// The version resource of every program an integrator gets, read back with the
// system's version functions the way Explorer's Details tab and an installer's version
// check read it: the fixed numbers, the translation and the texts.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Version.h"

namespace {

struct Program {
    const char* path;
    DWORD fileType;
    const wchar_t* fileName;
    const wchar_t* description;
};

const Program kPrograms[] = {
    {CD_COMPONENT_DLL, VFT_DLL, L"CustomerDisplay.dll", L"Драйвер дисплея покупателя (через компонент DrvDspl)"},
    {CD_DIRECT_DLL, VFT_DLL, L"CustomerDisplay.dll", L"Драйвер дисплея покупателя (прямое управление по COM-порту)"},
    {CD_HOST_TOOL, VFT_APP, L"CdHost.exe", L"Проверка CustomerDisplay.dll: вызовы хоста по сценарию"},
    {CD_EMULATOR_TOOL, VFT_APP, L"DisplayEmulator.exe", L"Эмулятор дисплея покупателя: поток команд COM-порта"},
};

// 200 is version 2.00: major 2, minor 0.
constexpr WORD kMajor = CD_LIBRARY_VERSION / 100;
constexpr WORD kMinor = CD_LIBRARY_VERSION % 100;

std::vector<BYTE> ReadVersionInfo(const char* path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    if (size == 0) return {};
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoA(path, 0, size, data.data())) return {};
    return data;
}

std::wstring StringValue(std::vector<BYTE>& data, const std::wstring& block, const wchar_t* name) {
    std::wstring key = L"\\StringFileInfo\\" + block + L"\\" + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return L"<none>";
    return std::wstring(value, wcsnlen(value, length));
}

TEST(VersionResourceTest, EveryProgramCarriesTheLibraryVersionAndTheInstallationNames) {
    const std::wstring version = std::to_wstring(kMajor) + L"." + std::to_wstring(kMinor) + L".0.0";
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.path);
        std::vector<BYTE> data = ReadVersionInfo(program.path);
        ASSERT_FALSE(data.empty()) << "no version resource, error " << GetLastError();

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
        EXPECT_EQ(0xFEEF04BDu, fixed->dwSignature);
        EXPECT_EQ(MAKELONG(kMinor, kMajor), fixed->dwFileVersionMS);
        EXPECT_EQ(0u, fixed->dwFileVersionLS);
        EXPECT_EQ(MAKELONG(kMinor, kMajor), fixed->dwProductVersionMS);
        EXPECT_EQ(0u, fixed->dwProductVersionLS);
        EXPECT_EQ(program.fileType, fixed->dwFileType);
        EXPECT_EQ(static_cast<DWORD>(VOS_NT_WINDOWS32), fixed->dwFileOS);
        EXPECT_EQ(0u, fixed->dwFileFlags & fixed->dwFileFlagsMask);

        // The texts are found through the translation, as Explorer finds them.
        WORD* translation = nullptr;
        ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                                   &length));
        ASSERT_GE(length, 4u);
        EXPECT_EQ(0x0419, translation[0]);
        EXPECT_EQ(1251, translation[1]);
        wchar_t block[9];
        swprintf(block, 9, L"%04x%04x", translation[0], translation[1]);

        struct Text {
            const wchar_t* name;
            std::wstring value;
        };
        const Text texts[] = {
            {L"CompanyName", L"Tarvolin"},
            {L"ProductName", L"Orvex"},
            {L"FileVersion", version},
            {L"ProductVersion", version},
            {L"FileDescription", program.description},
            {L"OriginalFilename", program.fileName},
            {L"InternalName", program.fileName},
        };
        for (const Text& text : texts) EXPECT_EQ(text.value, StringValue(data, block, text.name)) << text.name;
    }
}

}  // namespace
