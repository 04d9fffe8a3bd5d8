#include "LogWriter.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "DateTime.h"
#include "Exceptions.h"
#include "Fpu.h"
#include "Text.h"

namespace logging {

namespace {

using rtl::EStreamError;
RTL_DECLARE_EXCEPTION(EReadError, EStreamError);
RTL_DECLARE_EXCEPTION(EWriteError, EStreamError);

// Build-time switches of the logging unit.
constexpr bool kUseRegionalSettings = false;   // timestamps with fixed "." and ":"
constexpr bool kRaiseOnMutexFailure = false;   // without a mutex, lock within the process only
constexpr bool kDefaultUseMutex = true;

constexpr DWORD kScanBlock = 255;              // backward search step for a line break
constexpr DWORD kCopyChunk = 64 * 1024;

const char kFailureFormat[] = "Ошибка при попытке записи (%0:s) в лог \"%1:s\" строки [%2:s]: %3:s <%4:s>";
const char kFailureSuffix[] = " <Ошибка при записи в лог>";

// The message names the call and the file it was made on.
[[noreturn]] void RaiseLastOSError(const char* call, const std::string& file = std::string()) {
    const DWORD code = GetLastError();
    const std::string operation = file.empty() ? std::string(call) : std::string(call) + " " + file;
    rtl::RaiseOSError(call, code, rtl::Format("%s: %s", {operation, rtl::SysErrorMessage(code)}));
}

int64_t FileSize(HANDLE file) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) RaiseLastOSError("GetFileSizeEx");
    return size.QuadPart;
}

void SeekTo(HANDLE file, int64_t offset, DWORD method = FILE_BEGIN) {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    if (!SetFilePointerEx(file, to, nullptr, method)) RaiseLastOSError("SetFilePointerEx");
}

void WriteAll(HANDLE file, const char* data, size_t size) {
    while (size > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0)
            throw EWriteError("Stream write error: " + rtl::SysErrorMessage(GetLastError()));
        data += written;
        size -= written;
    }
}

void ReadExactly(HANDLE file, char* data, DWORD size) {
    while (size > 0) {
        DWORD got = 0;
        if (!ReadFile(file, data, size, &got, nullptr) || got == 0)
            throw EReadError("Stream read error: " + rtl::SysErrorMessage(GetLastError()));
        data += got;
        size -= got;
    }
}

// The trimmed copy while it is built beside the log, and the kept copy that stays
// until an in-place rewrite of the log is done.
std::string TrimCopyName(const std::string& logName) { return logName + ".trim"; }
std::string KeptCopyName(const std::string& logName) { return logName + ".kept"; }

// The kept copy ends in the log's size before the trim (8 bytes, little-endian) and a
// mark, so that an unrelated file of that name is never copied into the log.
constexpr char kKeptMark[] = "LOGKEPT1";
constexpr size_t kKeptTrailerSize = 16;

std::string KeptTrailer(int64_t sizeBefore) {
    std::string trailer(8, '\0');
    for (int i = 0; i < 8; ++i) trailer[static_cast<size_t>(i)] = static_cast<char>((sizeBefore >> (8 * i)) & 0xFF);
    return trailer + kKeptMark;
}

bool ParseKeptTrailer(const std::string& trailer, int64_t& sizeBefore) {
    if (trailer.size() != kKeptTrailerSize || trailer.compare(8, 8, kKeptMark) != 0) return false;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(trailer[static_cast<size_t>(i)]);
    sizeBefore = static_cast<int64_t>(v);
    return true;
}

void TrimStep() {
    if (TrimStepHook) TrimStepHook();
}

// Copies `count` bytes from the current position of `from` to the current position of
// `to`; only trims copy, so each chunk is a step of a trim.
void CopyBytes(HANDLE from, HANDLE to, int64_t count) {
    std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(count, kCopyChunk)));
    while (count > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<int64_t>(count, kCopyChunk));
        ReadExactly(from, buffer.data(), chunk);
        WriteAll(to, buffer.data(), chunk);
        count -= chunk;
        TrimStep();
    }
}

bool HasFolderPart(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

std::string FileNamePart(const std::string& path) {
    size_t slash = path.find_last_of("\\/:");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderPart(const std::string& path) {
    size_t slash = path.find_last_of("\\/:");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const rtl::FormatSettings& TimestampSettings() {
    static const rtl::FormatSettings fixed = rtl::FormatSettings::Fixed();
    return fixed;
}

// Reports a lost record to the fallback log. Set once the fallback log has been
// destroyed at unload, so a logger that outlives it drops its reports instead.
std::atomic<bool> g_errorsWriterGone{false};
// The fallback log itself, once created: its own failures are never reported, whatever
// its SuppressErrorReport says, so a failing fallback log cannot recurse into itself.
std::atomic<const TLDSLogger*> g_errorsWriter{nullptr};

void ReportFailure(const TLDSLogger* from, const std::string& trail, const std::string& fileName,
                   const std::string& text, const rtl::CaughtError& error) noexcept {
    if (g_errorsWriterGone.load() || from == g_errorsWriter.load()) return;
    try {
        ErrorsWriter().LogFmt(kFailureFormat, {trail, fileName, text, error.message, error.className}, llNone);
    } catch (...) {
        // The fallback log has nowhere further to report to.
    }
}

// Keeps the caller's last-error code and x87 control word as they were: a record is
// written from inside exports and handlers whose own error handling must not notice it.
class CallerStateGuard {
public:
    CallerStateGuard() noexcept : lastError_(GetLastError()) {}
    ~CallerStateGuard() { SetLastError(lastError_); }
    CallerStateGuard(const CallerStateGuard&) = delete;
    CallerStateGuard& operator=(const CallerStateGuard&) = delete;

private:
    DWORD lastError_;
    rtl::FpuGuard fpu_;
};

}  // namespace

namespace {

// OpenLogStream; with `missingIsEmpty`, opening as an existing log a name that is not an
// existing file (missing, or a folder in its place) gives an empty handle instead of
// raising, so the caller creates it.
rtl::UniqueFile OpenWithRetry(const std::string& fileName, LogOpenMode mode, int timeoutMs, bool missingIsEmpty) {
    if (timeoutMs < 0) timeoutMs = kLogOpenTimeoutMs;
    const bool existing = mode != LogOpenMode::Create;
    auto attempt = [&]() {
        if (existing)
            return CreateFileA(fileName.c_str(),
                               GENERIC_READ | (mode == LogOpenMode::Append ? FILE_APPEND_DATA : GENERIC_WRITE),
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        // OPEN_ALWAYS, not CREATE_ALWAYS: a writer that does not share our mutex may have
        // created the file since we looked, and truncating it would lose its records.
        return CreateFileA(fileName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    auto raise = [&](DWORD code) {
        std::string text = rtl::SysErrorMessage(code);
        if (existing)
            throw rtl::EFOpenError(rtl::Format("Cannot open file \"%s\". %s", {fileName, text}));
        throw rtl::EFCreateError(rtl::Format("Cannot create file \"%s\". %s", {fileName, text}));
    };
    auto fail = [&](DWORD code) {
        if (missingIsEmpty && existing && !rtl::FileExists(fileName)) return rtl::UniqueFile();
        raise(code);
        return rtl::UniqueFile();
    };

    if (timeoutMs == 0) {
        rtl::UniqueFile file(attempt());
        if (!file) return fail(GetLastError());
        return file;
    }
    const DWORD start = GetTickCount();
    for (;;) {
        rtl::UniqueFile file(attempt());
        if (file) return file;
        DWORD code = GetLastError();
        bool busy = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
        if (!busy) return fail(code);
        if (GetTickCount() - start >= static_cast<DWORD>(timeoutMs))  // unsigned: right across the wrap
            throw rtl::Exception(
                rtl::Format("Log file open timeout: %d ms (%s)", {timeoutMs, rtl::SysErrorMessage(code)}));
        Sleep(10);
    }
}

}  // namespace

rtl::UniqueFile OpenLogStream(const std::string& fileName, LogOpenMode mode, int timeoutMs) {
    return OpenWithRetry(fileName, mode, timeoutMs, false);
}

std::string MutexNameFromFileName(const std::string& fileName) {
    std::string name = rtl::AnsiLowerCase(fileName);
    for (char& c : name)
        if (c != '\0' && std::strchr("\\/:*?\"<>|", c)) c = '_';
    return name;
}

rtl::UniqueHandle CreateLogMutex(const std::string& name) {
    // A writer running under another account must still be able to open the lock of a
    // log it shares.
    rtl::UniqueHandle mutex = rtl::CreateMachineWideMutex(name);
    if (!mutex && kRaiseOnMutexFailure)
        throw rtl::Exception(
            rtl::Format("Ошибка при создании объекта \"мьютекс\": %s", {rtl::SysErrorMessage(GetLastError())}));
    return mutex;
}

struct TLDSLogger::Impl {
    // fileLock guards the fields below and the file itself; every thread that writes a
    // record or changes these holds it. listLock guards recentLines alone and is taken
    // inside fileLock when both are needed.
    rtl::CriticalSection fileLock;
    rtl::CriticalSection listLock ACQUIRED_AFTER(fileLock);
    rtl::UniqueHandle mutex GUARDED_BY(fileLock);
    std::string logFileName GUARDED_BY(fileLock);
    std::string prefix GUARDED_BY(fileLock);
    bool useMutex GUARDED_BY(fileLock) = kDefaultUseMutex;
    std::deque<std::string> recentLines GUARDED_BY(listLock);
    // Whether the next record first looks for the copies of an interrupted trim: set
    // for a logger's first record, after an abandoned mutex and after a failed trim.
    bool lookForLeftovers GUARDED_BY(fileLock) = true;
    // Age-based trimming is not used by this library: a period of 0 keeps every record.
    double retentionDays = 0;
    double lastAgeCheck = 0;
};

TLDSLogger::TLDSLogger(const std::string& fileName) : impl_(std::make_unique<Impl>()) { SetFileName(fileName); }

TLDSLogger::~TLDSLogger() { SetUseMutex(false); }

std::string TLDSLogger::FileName() const {
    rtl::LockGuard<rtl::CriticalSection> lock(impl_->fileLock);
    return impl_->logFileName;
}

std::string TLDSLogger::Prefix() const {
    rtl::LockGuard<rtl::CriticalSection> lock(impl_->fileLock);
    return impl_->prefix;
}

bool TLDSLogger::UseMutex() const {
    rtl::LockGuard<rtl::CriticalSection> lock(impl_->fileLock);
    return impl_->useMutex;
}

bool TLDSLogger::HoldsMutex() const {
    rtl::LockGuard<rtl::CriticalSection> lock(impl_->fileLock);
    return static_cast<bool>(impl_->mutex);
}

void TLDSLogger::SetFileName(const std::string& name) {
    rtl::LockGuard<rtl::CriticalSection> lock(impl_->fileLock);
    if (name.empty()) return;
    // The host's executable folder, not the current directory (which a file dialog
    // may change) and not the folder of this library.
    std::string fullName = HasFolderPart(name) ? name : rtl::ExeDirectory() + name;
    if ((impl_->mutex || !impl_->useMutex) && rtl::SameTextAnsi(fullName, impl_->logFileName)) return;
    impl_->mutex.reset();
    impl_->logFileName = fullName;
    impl_->lookForLeftovers = true;
    if (impl_->useMutex) impl_->mutex = CreateLogMutex(MutexNameFromFileName(fullName));
}

void TLDSLogger::SetPrefix(const std::string& prefix) {
    rtl::LockGuard<rtl::CriticalSection> lock(impl_->fileLock);
    impl_->prefix = prefix;
}

void TLDSLogger::SetUseMutex(bool on) {
    rtl::LockGuard<rtl::CriticalSection> lock(impl_->fileLock);
    impl_->useMutex = on;
    if (!on) impl_->mutex.reset();
}

std::deque<std::string> TLDSLogger::RecentLines() const {
    rtl::LockGuard<rtl::CriticalSection> lock(impl_->listLock);
    return impl_->recentLines;
}

void TLDSLogger::LogFmt(const std::string& format, const rtl::FormatArgs& args, LogLevel level) {
    std::string message;
    {
        const DWORD lastError = GetLastError();
        auto restore = rtl::MakeScopeExit([lastError] { SetLastError(lastError); });
        rtl::FpuGuard fpu;
        // The host's Format applies the user's regional settings to numbers.
        message = rtl::Format(format, args, rtl::FormatSettings::UserLocale());
    }
    Log(message, level);
}

void TLDSLogger::Log(const std::string& message, LogLevel level) noexcept {
    unsigned lvl = level;
    if (!Enabled || lvl > 7 || !(Levels & (1u << lvl))) return;
    CallerStateGuard callerState;
    try {
        rtl::LockGuard<rtl::CriticalSection> fileLock(impl_->fileLock);
        if (impl_->logFileName.empty()) return;
        bool mutexHeld = false;
        if (impl_->mutex) {
            DWORD wait = WaitForSingleObject(impl_->mutex.get(), INFINITE);
            // An abandoned mutex is ours now. Its owner died holding it, possibly in
            // the middle of a trim: the log is then finished from the kept copy before
            // anything is appended to it.
            mutexHeld = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
            if (wait == WAIT_ABANDONED) impl_->lookForLeftovers = true;
        }
        const HANDLE heldMutex = impl_->mutex.get();
        auto releaseMutex = rtl::MakeScopeExit([&] {
            if (mutexHeld) ReleaseMutex(heldMutex);
        });

        std::string line;
        std::string trail;
        bool opened = false;
        try {
            RecordSwitches switches;
            switches.showLevelMarker = ShowLevelMarker;
            switches.showLevelTag = ShowLevelTag;
            switches.showProcessId = ShowProcessId;
            switches.showThreadId = ShowThreadId;
            switches.prefix = impl_->prefix;
            switches.dateTimeFormat = DateTimeFormat;
            line = FormatRecord(message, lvl, switches, rtl::Now(),
                                kUseRegionalSettings ? rtl::FormatSettings::UserLocale() : TimestampSettings(),
                                GetCurrentProcessId(), GetCurrentThreadId());

            const std::string fileName = impl_->logFileName;
            if (impl_->lookForLeftovers) {
                try {
                    FinishInterruptedTrim();
                } catch (...) {
                    // The record is still written; the log is looked at again next time.
                    if (!SuppressErrorReport)
                        ReportFailure(this, "FinishTrim", fileName, rtl::Trim(message),
                                      rtl::DescribeCurrentException());
                }
            }
            // One open instead of an existence check and an open: the file exists in
            // all but the first record, and a missing one is found by the open itself.
            // Opened for appending: no seek, and a record never lands on one that a
            // writer without the mutex added meanwhile.
            trail = "fmOpenReadWrite";
            rtl::UniqueFile file = OpenWithRetry(fileName, LogOpenMode::Append, kLogOpenTimeoutMs, true);
            if (!file) {
                trail = "fmCreate";
                file = OpenLogStream(fileName, LogOpenMode::Create, kLogOpenTimeoutMs);
                SeekTo(file.get(), 0, FILE_END);
            }
            opened = true;
            trail += "-OK";
            const std::string physical = line + "\r\n";
            WriteAll(file.get(), physical.data(), physical.size());
            trail += ";ProcessFile...";
            const int64_t size = FileSize(file.get());
            if (MaxSize > 0 && size > MaxSize + MaxSize / 3) {
                if (TruncateInPlace) {
                    TrimBySize(file);
                } else {
                    file.reset();  // a file cannot be renamed while open
                    Rotate();
                }
            }
        } catch (...) {
            rtl::CaughtError error = rtl::DescribeCurrentException();
            if (!SuppressErrorReport)
                ReportFailure(this, trail, impl_->logFileName, opened ? line : rtl::Trim(message), error);
            line += kFailureSuffix;
        }

        if (NotifyWindow && NotifyMessage) {
            {
                rtl::LockGuard<rtl::CriticalSection> listLock(impl_->listLock);
                impl_->recentLines.push_back(line);
                while (impl_->recentLines.size() > static_cast<size_t>(std::max(RecentLinesMax, 0)))
                    impl_->recentLines.pop_front();
            }
            PostMessageA(NotifyWindow, NotifyMessage, 0, 0);
        }
    } catch (...) {
        // Out of memory while building the line or the list entry: the record is lost,
        // the caller goes on.
    }
}

// A trim never leaves the kept records only in memory or in a file the system deletes
// by itself: a process killed at any moment leaves either the whole log, or the log
// replaced by its trimmed copy, or a half-rewritten log next to a complete kept copy
// that the next writer finishes it from (FinishInterruptedTrim).
void TLDSLogger::TrimBySize(rtl::UniqueFile& file) {
    rtl::LockGuard<rtl::CriticalSection> lock(impl_->fileLock);  // held already when a record is written
    if (!TruncateInPlace) return;
    const int64_t size = FileSize(file.get());
    if (size <= MaxSize + static_cast<int64_t>(kScanBlock)) return;

    // Search back from the cut point for the end of the line it falls into, block by
    // block, so that a line longer than one block still survives whole.
    const int64_t cut = size - MaxSize;
    int64_t count = 0;
    bool found = false;
    char block[kScanBlock];
    for (int64_t blockEnd = cut; !found && blockEnd >= static_cast<int64_t>(kScanBlock); blockEnd -= kScanBlock) {
        SeekTo(file.get(), blockEnd - kScanBlock);
        ReadExactly(file.get(), block, kScanBlock);
        for (int i = static_cast<int>(kScanBlock) - 1; i >= 0; --i) {
            if (block[i] == '\r' || block[i] == '\n') {
                found = true;
                break;
            }
            ++count;
        }
    }
    if (!found) count = 0;
    int64_t keepFrom = cut - count;
    // A cut between the CR and the LF of one line break would leave the file opening
    // with a bare LF; the kept part then starts after the whole break.
    if (found && count == 0 && block[kScanBlock - 1] == '\r') {
        char next = 0;
        SeekTo(file.get(), cut);
        ReadExactly(file.get(), &next, 1);
        if (next == '\n') ++keepFrom;
    }
    const int64_t keepSize = size - keepFrom;

    const std::string logName = impl_->logFileName;
    const std::string copyName = TrimCopyName(logName);
    auto removeCopy = rtl::MakeScopeExit([&] { DeleteFileA(copyName.c_str()); });
    {
        rtl::UniqueFile copy(CreateFileA(copyName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!copy)
            throw rtl::EFCreateError(
                rtl::Format("Cannot create file \"%s\". %s", {copyName, rtl::SysErrorMessage(GetLastError())}));
        TrimStep();
        SeekTo(file.get(), keepFrom);
        CopyBytes(file.get(), copy.get(), keepSize);
        // On the disk before it takes the log's place: after a power cut the log must
        // not turn out empty.
        FlushFileBuffers(copy.get());
    }
    TrimStep();

    // The usual way: the copy replaces the log in one step.
    file.reset();
    if (MoveFileExA(copyName.c_str(), logName.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        removeCopy.release();
        TrimStep();
        return;
    }

    // Another program holds the log open (a viewer), so it cannot be replaced: it is
    // rewritten in place from the copy. The copy first becomes the kept copy, with the
    // log's size before the trim at its end, which tells a later writer whether the
    // log was still untouched or may be half rewritten.
    {
        rtl::UniqueFile copy(CreateFileA(copyName.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!copy) RaiseLastOSError("CreateFile", copyName);
        const std::string trailer = KeptTrailer(size);
        WriteAll(copy.get(), trailer.data(), trailer.size());
    }
    TrimStep();
    const std::string keptName = KeptCopyName(logName);
    if (!MoveFileExA(copyName.c_str(), keptName.c_str(), MOVEFILE_REPLACE_EXISTING))
        RaiseLastOSError("MoveFileEx", copyName);
    removeCopy.release();
    TrimStep();
    bool logTouched = false;
    bool* const lookForLeftovers = &impl_->lookForLeftovers;  // set below, fileLock still held
    auto settle = rtl::MakeScopeExit([&] {
        // Failed before the log changed: the kept copy is of no use. Failed after: it
        // stays, and this logger tries to finish from it at its next record.
        if (!logTouched) DeleteFileA(keptName.c_str());
        else *lookForLeftovers = true;
    });
    file = OpenLogStream(logName, LogOpenMode::ReadWrite, kLogOpenTimeoutMs);
    rtl::UniqueFile kept(CreateFileA(keptName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!kept) RaiseLastOSError("CreateFile", keptName);
    // Shortened first, so that the size already differs from the one in the trailer
    // while the content is being rewritten.
    SeekTo(file.get(), keepSize);
    logTouched = true;
    if (!SetEndOfFile(file.get())) RaiseLastOSError("SetEndOfFile");
    TrimStep();
    SeekTo(file.get(), 0);
    CopyBytes(kept.get(), file.get(), keepSize);
    kept.reset();
    if (!DeleteFileA(keptName.c_str())) RaiseLastOSError("DeleteFile", keptName);
    settle.release();
    TrimStep();
}

void TLDSLogger::FinishInterruptedTrim() {
    rtl::LockGuard<rtl::CriticalSection> lock(impl_->fileLock);  // held already when a record is written
    const std::string logName = impl_->logFileName;
    // A trimmed copy that never took the log's place: the log is whole.
    DeleteFileA(TrimCopyName(logName).c_str());
    const std::string keptName = KeptCopyName(logName);
    rtl::UniqueFile kept(CreateFileA(keptName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!kept) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) RaiseLastOSError("CreateFile", keptName);
        impl_->lookForLeftovers = false;
        return;
    }
    int64_t sizeBefore = 0;
    const int64_t keepSize = FileSize(kept.get()) - kKeptTrailerSize;
    bool ours = keepSize >= 0;
    if (ours) {
        std::string trailer(kKeptTrailerSize, '\0');
        SeekTo(kept.get(), keepSize);
        ReadExactly(kept.get(), &trailer[0], kKeptTrailerSize);
        ours = ParseKeptTrailer(trailer, sizeBefore);
    }
    if (ours) {
        rtl::UniqueFile log = OpenWithRetry(logName, LogOpenMode::ReadWrite, kLogOpenTimeoutMs, true);
        if (!log) log = OpenLogStream(logName, LogOpenMode::Create, kLogOpenTimeoutMs);
        // Still the size from before the trim: the rewrite never began. Otherwise the
        // kept records go back to the front; anything past them was appended later.
        if (FileSize(log.get()) != sizeBefore) {
            SeekTo(kept.get(), 0);
            SeekTo(log.get(), 0);
            CopyBytes(kept.get(), log.get(), keepSize);
        }
    }
    kept.reset();
    if (!DeleteFileA(keptName.c_str())) RaiseLastOSError("DeleteFile", keptName);
    impl_->lookForLeftovers = false;
}

void TLDSLogger::Rotate() {
    rtl::LockGuard<rtl::CriticalSection> lock(impl_->fileLock);  // held already when a record is written
    const std::string logName = impl_->logFileName;
    const std::string baseName = FileNamePart(logName);
    const std::string folder = FolderPart(logName);

    // Backups are the log's own name followed by decimal digits only ("a.log007" is
    // backup 7); anything else that merely starts with the name is not ours to rename.
    std::vector<std::pair<long long, std::string>> backups;
    WIN32_FIND_DATAA found;
    const rtl::UniqueFindHandle search(FindFirstFileA((logName + "*").c_str(), &found));
    if (search) {
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            std::string entry = found.cFileName;
            if (entry.size() <= baseName.size() || !rtl::SameTextAnsi(entry.substr(0, baseName.size()), baseName))
                continue;
            std::string digits = entry.substr(baseName.size());
            if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            long long number = 0;
            std::from_chars(digits.data(), digits.data() + digits.size(), number);
            backups.emplace_back(number, folder + entry);
        } while (FindNextFileA(search.get(), &found));
    }
    std::sort(backups.begin(), backups.end());

    if (MaxBackups > 0) {
        while (backups.size() > static_cast<size_t>(MaxBackups)) {
            if (!DeleteFileA(backups.back().second.c_str())) RaiseLastOSError("DeleteFile", backups.back().second);
            backups.pop_back();
        }
    }
    for (auto it = backups.rbegin(); it != backups.rend(); ++it) {
        std::string target = logName + rtl::Format("%.3d", {static_cast<int>(it->first + 1)});
        if (!MoveFileA(it->second.c_str(), target.c_str())) RaiseLastOSError("MoveFile", it->second);
    }
    if (!MoveFileA(logName.c_str(), (logName + "000").c_str())) RaiseLastOSError("MoveFile", logName);
}

namespace {

std::string TempFolder() {
    char buffer[MAX_PATH + 1] = {};
    DWORD len = GetTempPathA(sizeof buffer, buffer);
    return len > 0 && len < sizeof buffer ? std::string(buffer, len) : std::string();
}

struct ErrorsWriterInstance {
    TLDSLogger logger;
    ErrorsWriterInstance() : logger(TempFolder() + "VEZLoggerErrorsWriter.log") {
        logger.TruncateInPlace = true;
        logger.SuppressErrorReport = true;
        g_errorsWriter.store(&logger);
    }
    ~ErrorsWriterInstance() { g_errorsWriterGone.store(true); }
};

}  // namespace

TLDSLogger& ErrorsWriter() {
    static ErrorsWriterInstance instance;
    return instance.logger;
}

}  // namespace logging
