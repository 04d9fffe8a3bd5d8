/*
 * Thin wrappers over Win32 calls for error text, the executable's path, module references, a
 * machine-wide mutex, Wine and loader-lock checks, and waits. Most failures come back as empty
 * results or wait codes; of these calls, only the mutex's security setup raises. WaitLettingHostIn
 * tries COM's own wait in a single-threaded apartment and otherwise loops on
 * MsgWaitForMultipleObjects, all inside a HostCodeScope.
 */
#include "Win32.h"

#include <objbase.h>
#include <objidl.h>
#include <wrl/client.h>

#include "Exceptions.h"
#include "Format.h"
#include "StructuredGuard.h"

namespace rtl {

std::string SysErrorMessage(DWORD code) {
    char* buffer = nullptr;
    // FormatMessageA allocates the buffer itself (LocalFree below releases it) and returns its
    // length; zero, for a code without system text, leaves the result empty.
    DWORD len = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                               nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text;
    if (len && buffer) text.assign(buffer, len);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.')) text.pop_back();
    return text;
}

bool FileExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ExePath() {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        // A result equal to the buffer size means the path was truncated, so the buffer doubles
        // (260, 520, 1040) and the call repeats.
        DWORD len = GetModuleFileNameA(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (len == 0) return std::string();
        if (len < path.size()) {
            path.resize(len);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string ExeDirectory() {
    std::string path = ExePath();
    size_t slash = path.find_last_of("\\/");
    // The separator is kept: "C:\App\host.exe" gives "C:\App\", and a path with no separator gives
    // an empty string.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

HMODULE ThisModule() noexcept {
    HMODULE module = nullptr;
    // This function's own address finds the module that contains it; the unchanged-refcount flag
    // leaves nothing to free.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

UniqueModule ReferenceThisModule() noexcept {
    HMODULE module = nullptr;
    // Without that flag one more reference is counted, and UniqueModule releases it through
    // FreeLibrary; on failure the owner stays empty.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return UniqueModule(module);
}

UniqueHandle CreateMachineWideMutex(const std::string& name) {
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) {
        const DWORD code = GetLastError();
        RaiseOSError<Exception>("InitializeSecurityDescriptor", code,
                                Format("Error InitializeSecurityDescriptor: %s", {SysErrorMessage(code)}));
    }
    // Present but null: every account may open and use the mutex.
    if (!SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE)) {
        const DWORD code = GetLastError();
        RaiseOSError<Exception>("SetSecurityDescriptorDacl", code,
                                Format("Error SetSecurityDescriptorDacl: %s", {SysErrorMessage(code)}));
    }
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = FALSE;

    // The mutex is created unowned; an existing mutex of that name is opened instead.
    UniqueHandle mutex(CreateMutexA(&attributes, FALSE, ("Global\\" + name).c_str()));
    // Without the global namespace (or with the global name taken by another kind of
    // object) the session namespace still serialises this user's processes.
    if (!mutex) mutex.reset(CreateMutexA(&attributes, FALSE, name.c_str()));
    return mutex;
}

bool RunningOnWine() {
    static const bool onWine = [] {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return onWine;
}

DWORD WaitHandlingSentMessages(HANDLE handle) noexcept {
    for (;;) {
        // Index 0 is the handle and index 1 a sent message or a paint; posted messages are outside
        // the mask.
        const DWORD wait = MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_SENDMESSAGE | QS_PAINT);
        if (wait == WAIT_OBJECT_0) return WAIT_OBJECT_0;
        if (wait != WAIT_OBJECT_0 + 1) return WAIT_FAILED;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_SENDMESSAGE | PM_QS_PAINT)) DispatchMessageW(&msg);
    }
}

namespace {

// The calling thread is in a single-threaded apartment, where COM delivers the calls
// of other apartments through the thread's messages.
bool InSingleThreadedApartment() noexcept {
    Microsoft::WRL::ComPtr<IComThreadingInfo> info;
    // A failed context lookup counts as not single-threaded.
    if (FAILED(CoGetObjectContext(IID_IComThreadingInfo, reinterpret_cast<void**>(info.GetAddressOf()))) || !info) return false;
    APTTYPE type = APTTYPE_MTA;
    const HRESULT hr = info->GetCurrentApartmentType(&type);
    return SUCCEEDED(hr) && (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
}

}  // namespace

bool HoldsLoaderLock() noexcept {
    // The process environment block (fs:[30h]) points at the loader's critical section
    // at offset A0h on 32-bit Windows, and on Wine, which keeps the layout.
    const BYTE* peb = nullptr;
    asm volatile("movl %%fs:0x30, %0" : "=r"(peb));
    if (!peb) return false;
    const auto* lock = *reinterpret_cast<const RTL_CRITICAL_SECTION* const*>(peb + 0xA0);
    // OwningThread holds the owner's thread id in a handle-sized field, so the current id is cast
    // the same way; a null pointer at A0h means there is no lock.
    return lock && lock->OwningThread == reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId()));
}

DWORD WaitLettingHostIn(HANDLE handle, DWORD ms) noexcept {
    // The scope spans the whole wait, so what is dispatched below, COM calls included, runs as
    // host code.
    HostCodeScope host;
    if (InSingleThreadedApartment()) {
        // COM's own wait serves its calls, sent messages and paints, nothing posted.
        DWORD index = 0;
        const HRESULT hr = CoWaitForMultipleHandles(0, ms, 1, &handle, &index);
        if (hr == S_OK) return WAIT_OBJECT_0;
        // Other results fall through to the message loop, which starts its own full ms.
        if (hr == RPC_S_CALLPENDING) return WAIT_TIMEOUT;
    }
    const DWORD start = GetTickCount();
    for (;;) {
        // Unsigned subtraction survives the wrap: a start of FFFFFF00h and a reading of 00000100h
        // give 200h elapsed.
        const DWORD elapsed = GetTickCount() - start;
        const DWORD left = ms == INFINITE ? INFINITE : (elapsed >= ms ? 0 : ms - elapsed);
        const DWORD wait = MsgWaitForMultipleObjects(1, &handle, FALSE, left, QS_SENDMESSAGE | QS_PAINT);
        if (wait == WAIT_OBJECT_0 || wait == WAIT_TIMEOUT) return wait;
        if (wait != WAIT_OBJECT_0 + 1) return WAIT_FAILED;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_SENDMESSAGE | PM_QS_PAINT)) DispatchMessageW(&msg);
        // A zero timeout still dispatches once; a last look keeps a signal that arrived meanwhile
        // from reading as a timeout.
        if (left == 0) return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
}

}  // namespace rtl
