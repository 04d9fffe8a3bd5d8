// A uniquely named INI file in the temporary folder, removed with the object.
#pragma once

#include <string>
#include <vector>

namespace config_test {

class TempIniFile {
public:
    TempIniFile();
    ~TempIniFile();
    TempIniFile(const TempIniFile&) = delete;
    TempIniFile& operator=(const TempIniFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The key as the system's INI reader returns it, without any decoding.
std::string StoreRead(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& fallback = "<missing>");
// Whole file content, or nothing when it does not exist.
bool ReadWholeFile(const std::string& file, std::string& content);
void WriteWholeFile(const std::string& file, const std::string& content);

// Saves a file's content on construction and puts it back (or removes the file) on
// destruction.
class FileBackup {
public:
    explicit FileBackup(std::string path);
    ~FileBackup();

private:
    std::string path_;
    std::string content_;
    bool existed_;
};

}  // namespace config_test
