// An INI file that many processes share. Every access runs under the file's
// machine-wide mutex (SharedMutex.h); values of any length and with line breaks go
// through the long-value layout (ValueFormat.h); every failure is an exception whose
// message names the operation ("TSafeIniFile.WriteDate -> TSafeIniFile.WriteString
// -> ..."), of the class that was raised at the bottom. Dates, times and numbers use
// one fixed text form, whatever the user's regional settings.
//
// An object holds no file content and no lock between operations; callers keep one
// for a single value. The lock is re-entrant: operations call one another under it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DateTime.h"
#include "FormatSettings.h"
#include "IniText.h"
#include "Win32.h"

namespace config {

// Unit-wide settings.
inline DWORD WriteRetryTimeout = 1000;  // ms during which a failed key write or flush is retried
inline bool DefaultPlainMode = false;   // initial PlainMode of new objects

using TStrings = std::vector<std::string>;

// One key write with its retry rule: attempt until it succeeds, sleeping 20 ms between
// attempts, until `timeoutMs` after the first attempt; errors 3 (path not found), 111
// (buffer overflow), 112 (disk full) and 123 (invalid name) cannot heal and end the
// retries at once. True on success; otherwise false, with the last attempt's error
// code in lastError.
// The clock and the sleep are parameters so that the rule can be checked without waiting.
struct RetryClock {
    std::function<DWORD()> tick = [] { return GetTickCount(); };
    std::function<void(DWORD)> sleep = [](DWORD ms) { Sleep(ms); };
};
bool WriteWithRetry(const std::function<bool(DWORD& error)>& attempt, DWORD timeoutMs, DWORD& lastError,
                     const RetryClock& clock = RetryClock());

class TSafeIniFile {
public:
    explicit TSafeIniFile(std::string fileName);
    ~TSafeIniFile();  // flushes the file under the lock; never throws
    TSafeIniFile(const TSafeIniFile&) = delete;
    TSafeIniFile& operator=(const TSafeIniFile&) = delete;

    const std::string& FileName() const { return fileName_; }
    HANDLE LockHandle() const { return lock_.get(); }

    bool AutoFlush = false;  // flush after each WriteString, DeleteKey, EraseSection
    bool PlainMode;          // store values in their key alone, cut to one chunk

    std::string ReadString(const std::string& section, const std::string& key, const std::string& fallback);
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    // Removes one pair of enclosing quote characters; 0 means the double quote.
    std::string ReadQuotedString(const std::string& section, const std::string& key, const std::string& fallback,
                                 char quote = 0);
    // The whole section at once, under one hold of the lock.
    TIniSectionSnapshot ReadSectionSnapshot(const std::string& section);

    int32_t ReadInteger(const std::string& section, const std::string& key, int32_t fallback);
    void WriteInteger(const std::string& section, const std::string& key, int32_t value);
    bool ReadBool(const std::string& section, const std::string& key, bool fallback);
    void WriteBool(const std::string& section, const std::string& key, bool value);
    std::vector<uint8_t> ReadBinaryStream(const std::string& section, const std::string& key);
    void WriteBinaryStream(const std::string& section, const std::string& key, const std::vector<uint8_t>& data);

    rtl::TDateTime ReadDate(const std::string& section, const std::string& key, rtl::TDateTime fallback);
    rtl::TDateTime ReadDateTime(const std::string& section, const std::string& key, rtl::TDateTime fallback);
    rtl::TDateTime ReadTime(const std::string& section, const std::string& key, rtl::TDateTime fallback);
    double ReadFloat(const std::string& section, const std::string& key, double fallback);
    void WriteDate(const std::string& section, const std::string& key, rtl::TDateTime value);
    void WriteDateTime(const std::string& section, const std::string& key, rtl::TDateTime value);
    void WriteTime(const std::string& section, const std::string& key, rtl::TDateTime value);
    void WriteFloat(const std::string& section, const std::string& key, double value);

    // Raw listings: auxiliary keys included, values undecoded and not joined.
    void ReadSection(const std::string& section, TStrings& keys);
    void ReadSections(TStrings& sections);
    void ReadSections(const std::string& section, TStrings& sections);  // names below "section\"
    void ReadSectionValues(const std::string& section, TStrings& lines);
    bool ValueExists(const std::string& section, const std::string& key);
    bool SectionExists(const std::string& section);

    void EraseSection(const std::string& section);
    void DeleteKey(const std::string& section, const std::string& key);
    void UpdateFile();

private:
    void ValidateSection(const std::string& section) const;
    void ValidateKey(const std::string& key) const;

    // One stored key: read with the store's trimming and unquoting, then decoded.
    std::string ReadRawValue(const std::string& section, const std::string& key, const std::string& fallback,
                             int32_t* hash = nullptr);
    std::string ReadStoredText(const std::string& section, const std::string& key, const std::string& fallback);
    void WriteRawValue(const std::string& section, const std::string& key, const std::string& value);
    void DeleteRawKey(const std::string& section, const std::string& key);
    void DeleteAuxiliaryKeys(const std::string& section, const std::string& key, bool deleteKey);
    void Flush();
    // Writes or deletes (value null) through the store, with the retry rule.
    void StoreWithRetry(const char* section, const char* key, const std::string* value);
    TStrings ListNames(const char* section);

    std::string fileName_;
    std::wstring wideFileName_;
    rtl::UniqueHandle lock_;  // the file's mutex; empty = no lock
};

}  // namespace config
