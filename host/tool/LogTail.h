// The library's log as the host tool follows it while a session runs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace cdhost {

// Reads the lines appended to a log file since the last call (or since construction,
// which starts at the file's end). A log cut from its front starts again at 0.
class LogTail {
public:
    explicit LogTail(std::string path);
    std::vector<std::string> TakeLines();
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    DWORD offset_ = 0;
    std::string pending_;
};

}  // namespace cdhost
