/*
 * Follows a growing log by byte offset: construction sets the offset to the file's current size,
 * and each TakeLines call reads what lies beyond it and hands back only complete lines.
 */
#include "LogTail.h"

#include "Win32.h"

namespace cdhost {

LogTail::LogTail(std::string path) : path_(std::move(path)) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // When the file does not exist yet, the offset stays 0 and its whole content is read once it
    // appears.
    if (GetFileAttributesExA(path_.c_str(), GetFileExInfoStandard, &data)) offset_ = data.nFileSizeLow;
}

std::vector<std::string> LogTail::TakeLines() {
    std::vector<std::string> lines;
    // Opened anew on each call, sharing write and delete so the library can keep writing to the
    // file.
    rtl::UniqueFile file(CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return lines;
    DWORD size = GetFileSize(file.get(), nullptr);
    if (size == INVALID_FILE_SIZE) return lines;
    if (size < offset_) offset_ = 0;  // the log was cut from its front
    if (size > offset_) {
        std::string chunk(size - offset_, '\0');
        SetFilePointer(file.get(), static_cast<LONG>(offset_), nullptr, FILE_BEGIN);
        DWORD got = 0;
        if (!ReadFile(file.get(), &chunk[0], static_cast<DWORD>(chunk.size()), &got, nullptr)) got = 0;
        chunk.resize(got);
        offset_ += got;
        pending_ += chunk;
    }
    size_t end;
    // An unfinished last line stays in pending_ until its newline arrives: "a\r\nb" returns "a"
    // and keeps "b"; empty lines are dropped.
    while ((end = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pending_.erase(0, end + 1);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

}  // namespace cdhost
