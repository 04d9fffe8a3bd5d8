// The display-driver automation object.
//
// The component's home is the display thread (DisplayThread.h), a single-threaded
// apartment of the library's own, which creates it, calls it and releases it; a call
// from any other thread is refused. Whatever the host's thread does (its apartment,
// its business, a hang of the component), the till goes on. A component registered
// without a ThreadingModel is put by COM into the process's main apartment, which is
// the host's thread when the host joined COM first; its calls then run there through
// COM, and every wait of the library on the host's thread lets them in. Calls do not
// nest: a member called while another one is in progress (a component that runs a
// message loop inside a call, and a handler that reaches the component from it) is
// refused.
//
// Everything the component runs (creation, GetIDsOfNames, Invoke, Release) runs under
// a structured-exception guard: an access violation inside it becomes an
// rtl::EExternalException at the call, and the library's frames unwind normally.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <wrl/client.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <string>

#include "Win32.h"

namespace library {

// One positional argument of a late-bound call. A text argument refers to the caller's
// string, which must live until the call returns (the call's own full expression).
struct DispatchArg {
    enum Kind { IntByValue, IntByRef, TextByValue, TextByRef };
    Kind kind;
    int32_t number = 0;
    const std::string* text = nullptr;  // code page 1251

    static DispatchArg Int(int32_t v, bool byRef = false) { return {byRef ? IntByRef : IntByValue, v, nullptr}; }
    static DispatchArg Text(const std::string& t, bool byRef = false) {
        return {byRef ? TextByRef : TextByValue, 0, &t};
    }
};
using DispatchArgs = std::initializer_list<DispatchArg>;

// The result of a read.
struct DispatchResult {
    bool hasNumber = false;  // the answer converts to a 32-bit integer
    int32_t number = 0;
    std::string text;
};

// Calls member `id` of `object` with Invoke and `flags` (DISPATCH_PROPERTYPUT passes
// the last argument as the written value). `elapsedMs`, when given, receives the
// milliseconds the Invoke itself took. A failure raises rtl::EOleError with the
// component's description or the system's text of the HRESULT.
DispatchResult InvokeMember(IDispatch* object, DISPID id, WORD flags, DispatchArgs args, DWORD* elapsedMs = nullptr);
// The member's DISPID by name; raises rtl::EOleError when the object has no such member.
DISPID MemberId(IDispatch* object, const wchar_t* name);

// The message text of a failed call: the exception's description when the component
// gave one, otherwise the system's text for the code.
std::string OleErrorMessage(HRESULT hr, const EXCEPINFO* info);

// The number of a read; raises rtl::EConvertError naming the member when the
// component answered something that is not an integer.
int32_t RequireNumber(const DispatchResult& result, const char* member);

// The `Driver`: members of the component's automation interface.
class TDriver {
public:
    TDriver();
    ~TDriver();
    TDriver(const TDriver&) = delete;
    TDriver& operator=(const TDriver&) = delete;

    // Creates an object from `progId`; the calling thread becomes its home. An object
    // already held is replaced only once the new one exists; one held by another thread
    // is kept and the call raises.
    void Create(const std::wstring& progId);
    // Releases the object (on its home thread). An object of another thread (a display
    // thread left behind in one of its calls) is let go without a call into it and kept
    // for that thread to release when it ends (ReleaseOrphans). Never raises.
    void Release() noexcept;
    // Releases the objects let go by Release whose home is the calling thread.
    void ReleaseOrphans() noexcept;
    bool Present() const noexcept { return object_ != nullptr; }
    // The file of the object in use: the module that holds its code, or, for an object
    // reached through the system's proxy (another apartment, a local server), the file
    // its class is registered with. Empty when no object is held or nothing is found.
    std::string FilePath() const;
    DWORD HomeThread() const noexcept { return home_; }

    // Member calls in progress on the home thread (0 or 1), for a boundary that gives
    // back what a hardware fault in the library's own frames left counted.
    int CallDepth() const noexcept { return callDepth_; }
    void RestoreCallDepth(int depth) noexcept { callDepth_ = depth; }

    // Enable and PortNumber raise when the answer is not a number.
    int32_t GetEnable();
    void PutEnable(int32_t value);
    std::string Version();
    int32_t GetRunStrState(int32_t line);
    void PutCursor(int32_t value);
    // The brightness write; returns the milliseconds the component took for it.
    DWORD PutBrightness(int32_t level);
    int32_t PortNumber();
    void ShowVisual();
    void EnterStr(int32_t position, const std::string& text, bool textByRef);
    void CursorInBeg();
    void ClearDispl();
    void VFDRunStr(const std::string& text);
    void StartRunString(const std::string& text, int32_t line, int32_t delay, int32_t roundCount, int32_t reserved,
                        int32_t distance);
    void StopRunString(int32_t line);

    enum Member {
        mEnable, mVersion, mGetRunStrState, mCursor, mBrightness, mPortNumber, mShowVisual, mEnterStr,
        mCursorInBeg, mClearDispl, mVFDRunStr, mStartRunString, mStopRunString, kMemberCount
    };

private:
    DispatchResult Call(Member member, WORD flags, DispatchArgs args, DWORD* elapsedMs = nullptr);

    rtl::Mutex orphansMutex_;
    std::vector<std::pair<DWORD, IDispatch*>> orphans_ GUARDED_BY(orphansMutex_);

    // Home thread only. DISPIDs are looked up once per object.
    Microsoft::WRL::ComPtr<IDispatch> object_;
    DWORD home_ = 0;
    CLSID clsid_{};  // of the object held
    DISPID ids_[kMemberCount];
    int callDepth_ = 0;
};

}  // namespace library
