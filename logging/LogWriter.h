// The log writer: one text file of records, appended to by any thread of any
// process. Each record opens the file, appends one line and closes it again, under an
// in-process lock and a machine-wide named mutex, and keeps the file below a size
// limit by cutting old lines off its front. A record that cannot be stored never
// disturbs the caller: the failure goes to the fallback log ErrorsWriter.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "Format.h"
#include "LogRecordFormat.h"
#include "Win32.h"

namespace logging {

// How long a record waits for a file that another program holds without sharing.
constexpr int kLogOpenTimeoutMs = 200;

enum class LogOpenMode {
    ReadWrite,  // an existing log, shared for reading and writing with other writers
    Append,     // as ReadWrite, but every write lands at the end, whatever another
                // writer that does not take the mutex did meanwhile
    Create,     // a missing log, created (an existing one is kept) and not shared
};

// Opens the log file, retrying every 10 ms while another program holds it (sharing or
// lock violation) until timeoutMs has passed; a negative time-out means
// kLogOpenTimeoutMs, 0 means one attempt. Raises rtl::Exception "Log file open
// timeout: ..." when the file stayed busy, rtl::EFOpenError / rtl::EFCreateError for
// any other failure.
rtl::UniqueFile OpenLogStream(const std::string& fileName, LogOpenMode mode, int timeoutMs);

// The machine-wide lock name of a log file: lower case, path characters replaced, so
// that every process naming the file in any letter case meets on one mutex.
std::string MutexNameFromFileName(const std::string& fileName);

// An unowned named mutex that any account may open, in the "Global\" namespace when
// allowed, else under the bare name; empty when neither can be created.
rtl::UniqueHandle CreateLogMutex(const std::string& name);

class TLDSLogger {
public:
    explicit TLDSLogger(const std::string& fileName);
    ~TLDSLogger();
    TLDSLogger(const TLDSLogger&) = delete;
    TLDSLogger& operator=(const TLDSLogger&) = delete;

    void Log(const std::string& message, LogLevel level) noexcept;
    // Formats like the host's Format; a mismatch raises rtl::EConvertError and writes nothing.
    void LogFmt(const std::string& format, const rtl::FormatArgs& args, LogLevel level);

    void SetFileName(const std::string& name);
    void SetPrefix(const std::string& prefix);
    void SetUseMutex(bool on);
    std::string FileName() const;
    std::string Prefix() const;
    bool UseMutex() const;
    bool HoldsMutex() const;

    // Plain settings (no side effects); set them before the logger is shared.
    int64_t MaxSize = 1048576;
    bool TruncateInPlace = true;
    bool Enabled = true;
    bool ShowThreadId = false;
    bool ShowProcessId = false;
    std::string DateTimeFormat = "dd/mm/yyyy hh:nn:ss.zzz";
    bool ShowLevelMarker = false;
    bool ShowLevelTag = true;
    int MaxBackups = 10;
    bool SuppressErrorReport = false;
    uint8_t Levels = 0xFF;  // bit n set: level n is written
    HWND NotifyWindow = nullptr;
    UINT NotifyMessage = 1345;
    int RecentLinesMax = 1024;

    // A copy of the latest record lines, oldest first.
    std::deque<std::string> RecentLines() const;

    // Exposed for tests of the trimming and rotation rules. TrimBySize cuts an open log
    // (the file keeps its last MaxSize bytes, extended back to a line start); the log
    // is replaced by a trimmed copy, so `file` may come back closed. It does nothing
    // with TruncateInPlace off, where Log closes the file and rotates.
    void TrimBySize(rtl::UniqueFile& file);
    void Rotate();
    // Finishes a trim that a process ended in the middle of, from the copies it left
    // beside the log. Log calls it under its locks when that may have happened.
    void FinishInterruptedTrim();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// For tests: called at every step of a trim that changes a file, so that a test can
// end the process there. Null in normal use.
inline void (*TrimStepHook)() = nullptr;

// The fallback log "VEZLoggerErrorsWriter.log" in the temporary folder.
TLDSLogger& ErrorsWriter();

}  // namespace logging
