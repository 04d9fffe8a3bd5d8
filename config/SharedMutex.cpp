/*
 * Gives each shared file one named mutex: MakeLockName turns a prefix and a file name into the
 * mutex name, CreateSharedMutex creates or opens it, and MutexLock holds it for one scope. A
 * creation failure either throws or yields an empty handle, depending on RaiseOnMutexFailure, and
 * an empty handle makes MutexLock do nothing.
 */
#include "SharedMutex.h"

#include "Exceptions.h"
#include "Format.h"
#include "Text.h"

namespace config {

const char IniLockPrefix[] = "ini file lock mutex";

namespace {
[[noreturn]] void RaiseLastError(const char* format) {
    DWORD code = GetLastError();
    throw rtl::Exception(rtl::Format(format, {rtl::SysErrorMessage(code)}));
}
}  // namespace

rtl::UniqueHandle CreateSharedMutex(const std::string& name) {
    rtl::UniqueHandle mutex = rtl::CreateMachineWideMutex(name);
    // With RaiseOnMutexFailure false, a failure returns the empty handle and the file is then used
    // without a lock.
    if (!mutex && RaiseOnMutexFailure) RaiseLastError("Error CreateMutex: %s");
    return mutex;
}

std::string MakeLockName(const std::string& prefix, const std::string& fileName) {
    // Lower case makes spellings that differ only in case meet on one mutex.
    std::string name = prefix + rtl::AnsiLowerCase(fileName);
    // Each pass removes one backslash of a doubled pair, so a run of four becomes one. For
    // example, "C:\Windows\\cnf.ini" becomes "c:\windows\cnf.ini" and then, after the replacements
    // below, "c__windows_cnf.ini" after the prefix.
    for (size_t pos; (pos = name.find("\\\\")) != std::string::npos;) name.erase(pos, 1);
    for (char& c : name) {
        switch (c) {
            case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
                c = '_';
                break;
            default:
                break;
        }
    }
    return name;
}

MutexLock::MutexLock(HANDLE mutex) noexcept : mutex_(mutex) {
    // WAIT_OBJECT_0 and WAIT_ABANDONED both leave this thread the owner.
    if (mutex_) WaitForSingleObject(mutex_, INFINITE);
}

// A release happens only for a handle that was waited on, so each nested holder gives back exactly
// its own acquisition.
MutexLock::~MutexLock() {
    if (mutex_) ReleaseMutex(mutex_);
}

}  // namespace config
