/*
 * Test helpers for INI files on disk. TempIniFile makes an empty file in the temporary folder and
 * deletes it with the object. StoreRead reads one key through the system's INI reader. FileBackup
 * uses ReadWholeFile and WriteWholeFile to put a file back as it was, or to remove it.
 */
#include "TempIni.h"

#include <windows.h>

#include "Win32.h"

namespace config_test {

TempIniFile::TempIniFile() {
    char dir[MAX_PATH], name[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    // A unique value of 0 makes the call choose the name and create the file.
    GetTempFileNameA(dir, "ini", 0, name);  // creates an empty file: a valid INI file
    path_ = name;
}

TempIniFile::~TempIniFile() {
    // Attributes are reset first, so a file a test made read-only can still be deleted.
    SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path_.c_str());
}

std::string StoreRead(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& fallback) {
    std::string buffer(65535, '\0');
    DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), fallback.c_str(), &buffer[0], 65535,
                                       file.c_str());
    // n counts the characters copied without the terminating null, so the resize drops the rest of
    // the buffer.
    buffer.resize(n);
    return buffer;
}

bool ReadWholeFile(const std::string& file, std::string& content) {
    content.clear();
    rtl::UniqueFile h(CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    if (!h) return false;
    char buffer[65536];
    DWORD got;
    while (ReadFile(h.get(), buffer, sizeof buffer, &got, nullptr) && got) content.append(buffer, got);
    return true;
}

void WriteWholeFile(const std::string& file, const std::string& content) {
    rtl::UniqueFile h(CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written;
    // CREATE_ALWAYS truncates an existing file; if the open fails, nothing is written.
    if (h) WriteFile(h.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
}

// existed_ keeps whether the open succeeded, and so whether the destructor restores the file or
// deletes it.
FileBackup::FileBackup(std::string path) : path_(std::move(path)) { existed_ = ReadWholeFile(path_, content_); }

FileBackup::~FileBackup() {
    if (existed_) WriteWholeFile(path_, content_);
    else DeleteFileA(path_.c_str());
}

}  // namespace config_test
