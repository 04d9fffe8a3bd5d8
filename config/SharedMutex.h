// The machine-wide lock of one shared file. Every process of every account that
// opens the same file meets on one kernel mutex: the name is derived from the file
// name alone, lives in the "Global\" namespace where that is available, and the
// object carries a null access list so that any account may open it.
#pragma once

#include <windows.h>

#include <string>

#include "Win32.h"

namespace config {

// Prefix of the lock names of INI files.
extern const char IniLockPrefix[];  // "ini file lock mutex"

// Whether a mutex that cannot be created is an error (true) or yields no lock (false).
inline bool RaiseOnMutexFailure = false;

// Creates or opens the named mutex without taking ownership. An empty owner means
// "no lock": every acquire and release on it is skipped.
rtl::UniqueHandle CreateSharedMutex(const std::string& name);

// prefix + the locale-aware lower case of the file name, doubled backslashes
// collapsed, and each of " * / : < > ? \ | replaced by '_'.
std::string MakeLockName(const std::string& prefix, const std::string& fileName);

// Holds the mutex for one scope. Ownership is per thread and re-entrant, so nested
// holders on one thread neither block nor release early. A mutex left behind by a
// thread or process that died holding it (WAIT_ABANDONED) counts as acquired: the
// file may then hold that writer's half-done change, which every reader of the
// format tolerates, and refusing would block the file for good.
class MutexLock {
public:
    explicit MutexLock(HANDLE mutex) noexcept;
    ~MutexLock();
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    HANDLE mutex_;
};

}  // namespace config
