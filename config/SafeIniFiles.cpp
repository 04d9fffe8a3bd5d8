/*
 * Wraps the Windows private-profile API for one file. It adds a named lock shared across
 * processes, writes that are retried, and long values split into chunks. Each public operation
 * runs inside Guarded, checks the section and key, and holds the lock around the raw profile
 * calls. WriteString encodes the value before locking and removes the earlier chunk keys. It then
 * writes the first chunk under the key itself and, outside plain mode, writes count, hash and
 * numbered chunk keys when there are several chunks. ReadString reassembles them through
 * JoinStoredValue. The typed reads and writes go through ReadString and WriteString with IniText's
 * fixed text forms.
 */
#include "SafeIniFiles.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <new>

#include "Exceptions.h"
#include "Format.h"
#include "Guarded.h"
#include "SharedMutex.h"
#include "Text.h"
#include "ValueFormat.h"

namespace config {

namespace {

const char kNoSection[] = "Не указано название секции. Имя файла: %s";
const char kFlushFailed[] = "Не удалось записать изменения в файл %s";
const char kWriteFailed[] = "Не удалось записать значение в файл %s";

constexpr int32_t kNoCount = kNoChunkCount;
// Milliseconds slept between two failed write attempts.
constexpr DWORD kRetryPause = 20;
constexpr DWORD kReadBufferSize = 65535;

// Converts through the ANSI code page: the first call measures the length and the second fills the
// buffer.
std::wstring Wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

}  // namespace

// Repeats attempt until it succeeds, fails with a permanent error, or the timeout elapses.
// lastError keeps the code of the latest failure for the caller's message.
bool WriteWithRetry(const std::function<bool(DWORD& error)>& attempt, DWORD timeoutMs, DWORD& lastError,
                    const RetryClock& clock) {
    const DWORD start = clock.tick();
    for (;;) {
        DWORD error = 0;
        if (attempt(error)) return true;
        lastError = error;
        // These errors cannot clear by waiting, so the write gives up at once; any other code,
        // zero included, is retried until the timeout.
        switch (error) {
            case ERROR_PATH_NOT_FOUND:
            case ERROR_BUFFER_OVERFLOW:
            case ERROR_DISK_FULL:
            case ERROR_INVALID_NAME:
                return false;
            default:
                break;
        }
        // Unsigned difference: correct across the tick counter's wrap.
        if (clock.tick() - start >= timeoutMs) return false;
        clock.sleep(kRetryPause);
    }
}

// --- TSafeIniFile -----------------------------------------------------------------------

TSafeIniFile::TSafeIniFile(std::string fileName)
    : PlainMode(DefaultPlainMode), fileName_(std::move(fileName)), wideFileName_(Wide(fileName_)) {
    // The lock is named from IniLockPrefix and the file name, and every access below holds it.
    lock_ = CreateSharedMutex(MakeLockName(IniLockPrefix, fileName_));
}

TSafeIniFile::~TSafeIniFile() {
    // The store writes through on every change; this only hands over what a cache
    // may still hold, under the lock like every other access.
    MutexLock hold(lock_.get());
    // The result is ignored, so a failed flush never escapes the destructor.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, fileName_.c_str());
}

void TSafeIniFile::ValidateSection(const std::string& section) const {
    if (section.empty()) throw rtl::EIniFileException(rtl::Format(kNoSection, {fileName_}));
}

void TSafeIniFile::ValidateKey(const std::string& key) const {
    if (key.empty()) throw rtl::EIniFileException(rtl::Format(NoKeyMessage, {fileName_}));
}

std::string TSafeIniFile::ReadStoredText(const std::string& section, const std::string& key,
                                         const std::string& fallback) {
    std::string buffer(kReadBufferSize, '\0');
    DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), fallback.c_str(), &buffer[0], kReadBufferSize,
                                       fileName_.c_str());
    // n counts the characters copied without the terminator. A value that is cut comes back as
    // 65534, and the resize keeps exactly those characters.
    buffer.resize(n < kReadBufferSize ? n : kReadBufferSize - 1);
    return buffer;
}

std::string TSafeIniFile::ReadRawValue(const std::string& section, const std::string& key,
                                       const std::string& fallback, int32_t* hash) {
    std::string text = ReadStoredText(section, key, fallback);
    // The hash covers the stored text before line-break tokens are decoded.
    if (hash) *hash = ValueHash(text);
    return DecodeValue(text, LineBreakToken);
}

// A null section lists the section names; otherwise it lists the keys of that section.
TStrings TSafeIniFile::ListNames(const char* section) {
    std::vector<char> buffer(65536);
    for (;;) {
        DWORD size = static_cast<DWORD>(buffer.size());
        DWORD n = section ? GetPrivateProfileStringA(section, nullptr, "", buffer.data(), size, fileName_.c_str())
                          : GetPrivateProfileSectionNamesA(buffer.data(), size, fileName_.c_str());
        // A listing that does not fit returns size minus 2. Any result that close to the end is
        // therefore treated as cut, and the buffer grows fourfold from 64 KiB, up to 2^28 bytes.
        if (n + 2 >= size && size < (1u << 28)) {  // truncated: the listing would lose names
            buffer.resize(buffer.size() * 4);
            continue;
        }
        TStrings names;
        // Names are NUL-ended; the pointer steps past the name just added, and an empty name ends
        // the list.
        for (const char* p = buffer.data(); p < buffer.data() + n && *p; p += names.back().size() + 1)
            names.emplace_back(p);
        return names;
    }
}

void TSafeIniFile::StoreWithRetry(const char* section, const char* key, const std::string* value) {
    // The wide call: Wine's ANSI write silently stores an empty value from 32767
    // characters on, while chunks reach 65534 with their quotes.
    const std::wstring wSection = section ? Wide(section) : std::wstring();
    const std::wstring wKey = key ? Wide(key) : std::wstring();
    const std::wstring wValue = value ? Wide(*value) : std::wstring();
    DWORD error = 0;
    bool ok = WriteWithRetry(
        [&](DWORD& err) {
            // Cleared first, so a failure that sets no error records 0 rather than a stale code.
            SetLastError(ERROR_SUCCESS);
            if (WritePrivateProfileStringW(section ? wSection.c_str() : nullptr, key ? wKey.c_str() : nullptr,
                                           value ? wValue.c_str() : nullptr, wideFileName_.c_str()))
                return true;
            err = GetLastError();
            return false;
        },
        WriteRetryTimeout, error);
    // The system's text comes first in the message, then the message naming the file.
    if (!ok)
        throw rtl::EIniFileException(
            rtl::Format("%s -> %s", {rtl::SysErrorMessage(error), rtl::Format(kWriteFailed, {fileName_})}));
}

void TSafeIniFile::WriteRawValue(const std::string& section, const std::string& key, const std::string& value) {
    StoreWithRetry(section.c_str(), key.c_str(), &value);
}

void TSafeIniFile::DeleteRawKey(const std::string& section, const std::string& key) {
    StoreWithRetry(section.c_str(), key.c_str(), nullptr);
}

// Removes the count key, the hash key and chunk keys 2 to count of an earlier long value. The
// first chunk lives under the key itself and is removed only when deleteKey is set.
void TSafeIniFile::DeleteAuxiliaryKeys(const std::string& section, const std::string& key, bool deleteKey) {
    // Without a count key, no chunk keys are touched.
    const int32_t count = ReadInteger(section, CountKey(key), kNoCount);
    if (count != kNoCount) {
        DeleteRawKey(section, CountKey(key));
        DeleteRawKey(section, HashKey(key));
        if (count <= kMaxChunkCount) {
            for (int32_t i = count; i >= 2; --i) DeleteRawKey(section, LineKey(key, i));
        } else {
            // Damaged count: delete the chunk keys that exist rather than billions
            // that do not.
            const std::string stem = rtl::AnsiLowerCase(key + "__$Line");
            for (const std::string& name : ListNames(section.c_str())) {
                if (name.size() <= stem.size() || rtl::AnsiLowerCase(name.substr(0, stem.size())) != stem) continue;
                const std::string digits = name.substr(stem.size());
                // Digits are never empty here, because the name is longer than the stem. Leading
                // zeros and more than ten digits are rejected, so the number always fits in a long
                // long.
                if (digits[0] == '0' || digits.size() > 10 ||
                    digits.find_first_not_of("0123456789") != std::string::npos)
                    continue;
                long long index = 0;
                std::from_chars(digits.data(), digits.data() + digits.size(), index);
                if (index >= 2 && index <= count) DeleteRawKey(section, name);
            }
        }
    }
    if (deleteKey) DeleteRawKey(section, key);
}

// Flushes the store's cache, retried like any write, and throws when the retries run out.
void TSafeIniFile::Flush() {
    DWORD error = 0;
    bool ok = WriteWithRetry(
        [&](DWORD& err) {
            SetLastError(ERROR_SUCCESS);
            if (WritePrivateProfileStringA(nullptr, nullptr, nullptr, fileName_.c_str())) return true;
            err = GetLastError();
            return false;
        },
        WriteRetryTimeout, error);
    if (!ok)
        throw rtl::EIniFileException(
            rtl::Format("%s -> %s", {rtl::SysErrorMessage(error), rtl::Format(kFlushFailed, {fileName_})}));
}

std::string TSafeIniFile::ReadString(const std::string& section, const std::string& key,
                                     const std::string& fallback) {
    return Guarded("TSafeIniFile.ReadString", [&] {
        ValidateSection(section);
        ValidateKey(key);
        MutexLock hold(lock_.get());
        // Plain mode reads one key and decodes its line-break tokens.
        if (PlainMode) return ReadRawValue(section, key, fallback);
        // Chunk keys are read through ReadStoredText within this same lock hold, so the chunks
        // come from one state of the file.
        return JoinStoredValue(
            [&](const std::string& k, const std::string& f) { return ReadStoredText(section, k, f); }, key, fallback,
            VerifyHash);
    });
}

void TSafeIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    Guarded("TSafeIniFile.WriteString", [&] {
        ValidateSection(section);
        ValidateKey(key);
        // Encoded before the lock, so long values do not lengthen the time others wait.
        const ChunkList chunks = SplitValue(value, PlainMode);
        MutexLock hold(lock_.get());
        // Earlier chunk keys go first, so a new value with fewer chunks leaves no stale chunks
        // behind.
        if (!PlainMode) DeleteAuxiliaryKeys(section, key, false);
        if (chunks.stored.empty()) {
            // An empty chunk list still writes an empty value, so the key exists afterwards.
            WriteRawValue(section, key, "");
        } else {
            WriteRawValue(section, key, chunks.stored[0]);
            const int32_t n = static_cast<int32_t>(chunks.stored.size());
            // Worked example with three chunks: the key gets chunk 1, then the count 3 and the
            // first chunk's hash are written, then keys for chunks 2 and 3.
            if (n >= 2 && !PlainMode) {
                WriteRawValue(section, CountKey(key), rtl::ZeroPadded(n));
                WriteRawValue(section, HashKey(key), rtl::ZeroPadded(chunks.firstHash));
                for (int32_t i = 2; i <= n; ++i) WriteRawValue(section, LineKey(key, i), chunks.stored[i - 1]);
            }
        }
        // Flush is called inside the guard and the lock, so a flush failure surfaces as this
        // write's error.
        if (AutoFlush) Flush();
    });
}

std::string TSafeIniFile::ReadQuotedString(const std::string& section, const std::string& key,
                                           const std::string& fallback, char quote) {
    return Guarded("TSafeIniFile.ReadQuotedString", [&] {
        return WithoutQuotePair(ReadString(section, key, fallback), quote);
    });
}

TIniSectionSnapshot TSafeIniFile::ReadSectionSnapshot(const std::string& section) {
    return Guarded("TSafeIniFile.ReadSectionSnapshot", [&] {
        ValidateSection(section);
        std::vector<char> buffer(65536);
        DWORD n;
        {
            MutexLock hold(lock_.get());
            for (;;) {
                // The listing is taken in one call under the lock and is parsed only after the
                // lock is released.
                n = GetPrivateProfileSectionA(section.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                              fileName_.c_str());
                // The same cut-listing test and the same 2^28-byte cap as in ListNames apply here.
                if (n + 2 < buffer.size() || buffer.size() >= (1u << 28)) break;
                buffer.resize(buffer.size() * 4);  // cut short: the listing would lose values
            }
        }
        return TIniSectionSnapshot::FromListing(fileName_, PlainMode, buffer.data(), n);
    });
}

int32_t TSafeIniFile::ReadInteger(const std::string& section, const std::string& key, int32_t fallback) {
    // An empty default is passed down, so fallback is applied by the integer conversion and not by
    // ReadString.
    return rtl::StrToIntDef(ReadString(section, key, ""), fallback);
}

void TSafeIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
    WriteString(section, key, rtl::ZeroPadded(value));
}

bool TSafeIniFile::ReadBool(const std::string& section, const std::string& key, bool fallback) {
    // Any non-zero stored integer reads as true.
    return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

void TSafeIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

std::vector<uint8_t> TSafeIniFile::ReadBinaryStream(const std::string& section, const std::string& key) {
    const std::string text = ReadString(section, key, "");
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::vector<uint8_t> data;
    // Pairs are decoded until an odd last character or a character that is not a hex digit. For
    // example, "0A1G" gives the single byte 0x0A.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) break;  // the valid hexadecimal prefix, as the host's HexToBin
        data.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return data;
}

void TSafeIniFile::WriteBinaryStream(const std::string& section, const std::string& key,
                                     const std::vector<uint8_t>& data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(data.size() * 2);
    for (uint8_t b : data) {
        // Upper-case digits, high nibble first, so 0x3F is written as "3F".
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    WriteString(section, key, text);
}

namespace {
// The typed reads: the text comes from ReadString outside this operation's guard; an
// unconvertible text gives the default.
template <typename T, typename Convert>
T ReadTyped(const char* prefix, const std::string& text, T fallback, Convert convert) {
    return Guarded(prefix, [&] {
        T result = fallback;
        // Empty text never reaches convert, so a missing key always yields fallback.
        if (!text.empty()) {
            T converted;
            if (convert(text, converted)) result = converted;
        }
        return result;
    });
}
}  // namespace

rtl::TDateTime TSafeIniFile::ReadDate(const std::string& section, const std::string& key, rtl::TDateTime fallback) {
    // ReadString is evaluated before ReadTyped's guard opens, so its errors carry only the
    // ReadString prefix.
    return ReadTyped("TSafeIniFile.ReadDate", ReadString(section, key, ""), fallback, TryIniStrToDate);
}

rtl::TDateTime TSafeIniFile::ReadDateTime(const std::string& section, const std::string& key,
                                          rtl::TDateTime fallback) {
    return ReadTyped("TSafeIniFile.ReadDateTime", ReadString(section, key, ""), fallback, TryIniStrToDateTime);
}

rtl::TDateTime TSafeIniFile::ReadTime(const std::string& section, const std::string& key, rtl::TDateTime fallback) {
    return ReadTyped("TSafeIniFile.ReadTime", ReadString(section, key, ""), fallback, TryIniStrToTime);
}

double TSafeIniFile::ReadFloat(const std::string& section, const std::string& key, double fallback) {
    return ReadTyped("TSafeIniFile.ReadFloat", ReadString(section, key, ""), fallback, TryIniStrToFloat);
}

void TSafeIniFile::WriteDate(const std::string& section, const std::string& key, rtl::TDateTime value) {
    // Errors from WriteString arrive already prefixed and gain this prefix in front, as in
    // "TSafeIniFile.WriteDate -> TSafeIniFile.WriteString -> message".
    Guarded("TSafeIniFile.WriteDate", [&] { WriteString(section, key, IniDateToStr(value)); });
}

void TSafeIniFile::WriteDateTime(const std::string& section, const std::string& key, rtl::TDateTime value) {
    Guarded("TSafeIniFile.WriteDateTime", [&] { WriteString(section, key, IniDateTimeToStr(value)); });
}

void TSafeIniFile::WriteTime(const std::string& section, const std::string& key, rtl::TDateTime value) {
    Guarded("TSafeIniFile.WriteTime", [&] { WriteString(section, key, IniTimeToStr(value)); });
}

void TSafeIniFile::WriteFloat(const std::string& section, const std::string& key, double value) {
    Guarded("TSafeIniFile.WriteFloat", [&] { WriteString(section, key, IniFloatToStr(value)); });
}

void TSafeIniFile::ReadSection(const std::string& section, TStrings& keys) {
    Guarded("TSafeIniFile.ReadSection", [&] {
        ValidateSection(section);
        MutexLock hold(lock_.get());
        // Auxiliary count, hash and chunk keys are listed like any other key.
        keys = ListNames(section.c_str());
    });
}

void TSafeIniFile::ReadSections(TStrings& sections) {
    MutexLock hold(lock_.get());
    sections = ListNames(nullptr);
}

void TSafeIniFile::ReadSections(const std::string& section, TStrings& sections) {
    TStrings all;
    ReadSections(all);
    sections.clear();
    // Subsections are the names starting with "section\", compared without regard to case. The
    // length test keeps out a name that is exactly the prefix, so "Display" matches
    // "display\Line1" but not "Display\".
    const std::string prefix = rtl::AnsiLowerCase(section + "\\");
    for (const std::string& name : all)
        if (name.size() > prefix.size() && rtl::AnsiLowerCase(name.substr(0, prefix.size())) == prefix)
            sections.push_back(name);
}

void TSafeIniFile::ReadSectionValues(const std::string& section, TStrings& lines) {
    Guarded("TSafeIniFile.ReadSectionValues", [&] {
        ValidateSection(section);
        MutexLock hold(lock_.get());
        TStrings result;
        for (const std::string& key : ListNames(section.c_str()))
            result.push_back(key + "=" + ReadStoredText(section, key, ""));
        lines = std::move(result);
    });
}

bool TSafeIniFile::ValueExists(const std::string& section, const std::string& key) {
    TStrings keys;
    ReadSection(section, keys);
    for (const std::string& name : keys)
        if (rtl::SameTextAnsi(name, key)) return true;
    return false;
}

bool TSafeIniFile::SectionExists(const std::string& section) {
    TStrings keys;
    ReadSection(section, keys);
    // A section that exists but holds no keys reads as absent.
    return !keys.empty();
}

void TSafeIniFile::EraseSection(const std::string& section) {
    Guarded("TSafeIniFile.EraseSection", [&] {
        ValidateSection(section);
        MutexLock hold(lock_.get());
        // A null key deletes the whole section.
        StoreWithRetry(section.c_str(), nullptr, nullptr);
        // UpdateFile ignores its result, so unlike WriteString, a failed flush here raises no
        // error.
        if (AutoFlush) UpdateFile();
    });
}

void TSafeIniFile::DeleteKey(const std::string& section, const std::string& key) {
    Guarded("TSafeIniFile.DeleteKey", [&] {
        ValidateSection(section);
        ValidateKey(key);
        MutexLock hold(lock_.get());
        if (PlainMode) DeleteRawKey(section, key);
        else DeleteAuxiliaryKeys(section, key, true);
        if (AutoFlush) UpdateFile();
    });
}

void TSafeIniFile::UpdateFile() {
    // Takes the lock itself, so it can be called alone as well as from the operations above.
    MutexLock hold(lock_.get());
    // The result is not a verdict: the store writes through on every change, and
    // Wine answers FALSE here even when nothing is pending.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, fileName_.c_str());
}

}  // namespace config
