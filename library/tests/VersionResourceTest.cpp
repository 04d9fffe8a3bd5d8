// The version resource of every program an integrator gets, read back with the
// system's version functions the way Explorer's Details tab and an installer's version
// check read it: the fixed numbers, the translation and the texts.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SourceState.h"
#include "Version.h"

namespace {

// Describes one built program: its build path, the file type expected in the fixed info, and the
// texts expected for its file name and description.
struct Program {
    const char* path;
    DWORD fileType;
    const wchar_t* fileName;
    const wchar_t* description;
};

const Program kPrograms[] = {
    {CD_COMPONENT_DLL, VFT_DLL, L"CustomerDisplay.dll", L"Customer display driver, component build (through DrvDspl)"},
    {CD_DIRECT_DLL, VFT_DLL, L"CustomerDisplay.dll", L"Customer display driver, direct build (its own COM port driver)"},
    {CD_HOST_TOOL, VFT_APP, L"CdHost.exe", L"CustomerDisplay.dll check tool: host calls by script"},
    {CD_EMULATOR_TOOL, VFT_APP, L"DisplayEmulator.exe", L"Customer display emulator: the display's COM port command stream"},
};

// Each char becomes one wchar_t, which holds for ASCII text such as a commit hash.
std::wstring Widened(const char* text) { return std::wstring(text, text + strlen(text)); }

// 200 is version 2.00: major 2, minor 0.
constexpr WORD kMajor = CD_LIBRARY_VERSION / 100;
constexpr WORD kMinor = CD_LIBRARY_VERSION % 100;

// An empty vector means there is no version resource or it could not be read; the caller reports
// GetLastError.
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
    // length may count a terminator, so the text is cut at the first zero within it.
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
        // The size is checked before the fixed block is dereferenced.
        ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
        // This is the documented VS_FIXEDFILEINFO signature, which confirms that the block really
        // is the fixed info.
        EXPECT_EQ(0xFEEF04BDu, fixed->dwSignature);
        // MAKELONG puts major in the high word, so version 2.00 gives 0x00020000.
        EXPECT_EQ(MAKELONG(kMinor, kMajor), fixed->dwFileVersionMS);
        EXPECT_EQ(0u, fixed->dwFileVersionLS);
        EXPECT_EQ(MAKELONG(kMinor, kMajor), fixed->dwProductVersionMS);
        EXPECT_EQ(0u, fixed->dwProductVersionLS);
        EXPECT_EQ(program.fileType, fixed->dwFileType);
        EXPECT_EQ(static_cast<DWORD>(VOS_NT_WINDOWS32), fixed->dwFileOS);
        // Only flags that the mask marks as valid are compared, and none of them may be set.
        EXPECT_EQ(0u, fixed->dwFileFlags & fixed->dwFileFlagsMask);

        // The texts are found through the translation, as Explorer finds them.
        WORD* translation = nullptr;
        ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                                   &length));
        // At least 4 bytes are needed for the two WORDs that are read below.
        ASSERT_GE(length, 4u);
        // English, Unicode: the texts read the same on a till of any language.
        EXPECT_EQ(0x0409, translation[0]);
        EXPECT_EQ(1200, translation[1]);
        wchar_t block[9];
        // Eight lowercase hex digits plus the terminator fill the 9 characters; 0x0409 and 1200
        // (0x4b0) give the block name "040904b0".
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
            {L"FileDescription", program.description + std::wstring(L", commit ") + Widened(CD_COMMIT_SHORT)},
            {L"Commit", Widened(CD_COMMIT)},
            {L"Comments", L"Built from commit " + Widened(CD_COMMIT)},
            {L"OriginalFilename", program.fileName},
            {L"InternalName", program.fileName},
        };
        for (const Text& text : texts) EXPECT_EQ(text.value, StringValue(data, block, text.name)) << text.name;
    }
}

// A build from a git checkout names its commit in full; a PE time stamp of the commit's
// time, not of the clock, keeps a rebuild byte for byte the same.
TEST(VersionResourceTest, TheCommitAndItsTimeAreThoseOfTheSources) {
    const std::string commit = CD_COMMIT;
    ASSERT_GE(commit.size(), 40u) << commit;
    // The first 40 characters must be lowercase hex, which is a full commit hash.
    EXPECT_EQ(std::string::npos, commit.substr(0, 40).find_first_not_of("0123456789abcdef")) << commit;
    EXPECT_TRUE(commit.size() == 40 || commit.substr(40) == "-modified") << commit;
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.path);
        HANDLE file = CreateFileA(program.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        // Only the first 4096 bytes are read, so the DOS and NT headers are expected to lie within
        // them.
        std::vector<BYTE> head(4096);
        DWORD got = 0;
        ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &got, nullptr);
        CloseHandle(file);
        ASSERT_GE(got, sizeof(IMAGE_DOS_HEADER));
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(head.data());
        // This keeps the NT headers inside the bytes that were read; a negative e_lfanew turns
        // into a large DWORD and fails the check.
        ASSERT_LT(static_cast<DWORD>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS32), got);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(head.data() + dos->e_lfanew);
        // The stamp must equal the commit time, so two builds of the same commit carry the same
        // header.
        EXPECT_EQ(static_cast<DWORD>(CD_COMMIT_TIME), nt->FileHeader.TimeDateStamp);
    }
}

}  // namespace
