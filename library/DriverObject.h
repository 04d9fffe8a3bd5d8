// The display-driver automation object and the thread that owns it.
//
// Every call to the component runs on one library-owned driver thread: it joins a
// single-threaded apartment, creates the object from its ProgID, runs the calls that
// other threads post, and releases the object when asked to stop. A caller posts a
// call and blocks until it has returned, receiving its result or its exception. So
// two driver calls never run at once whichever thread makes them, and the driver
// thread never needs the host's thread, which keeps shut-down free of deadlocks.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Win32.h"

namespace library {

// One positional argument of a late-bound call.
struct DispatchArg {
    enum Kind { IntByValue, IntByRef, TextByValue, TextByRef };
    Kind kind;
    int32_t number = 0;
    std::string text;  // code page 1251

    static DispatchArg Int(int32_t v, bool byRef = false) { return {byRef ? IntByRef : IntByValue, v, {}}; }
    static DispatchArg Text(std::string t, bool byRef = false) {
        return {byRef ? TextByRef : TextByValue, 0, std::move(t)};
    }
};

// The result of a read, converted on the driver thread so no VARIANT crosses threads.
struct DispatchResult {
    bool hasNumber = false;
    int32_t number = 0;
    std::string text;
};

// Calls a member of `object` by name: GetIDsOfNames, then Invoke with `flags`
// (DISPATCH_PROPERTYPUT passes the last argument as the written value). A failure
// raises rtl::EOleError with the component's description or the system's text of
// the HRESULT.
DispatchResult CallByName(IDispatch* object, const wchar_t* name, WORD flags, const std::vector<DispatchArg>& args);

// The message text of a failed call: the exception's description when the component
// gave one, otherwise the system's text for the code.
std::string OleErrorMessage(HRESULT hr, const EXCEPINFO* info);

class TDriverThread;

// The `Driver`: members of the component's automation interface. Start/Stop come
// from the host's thread (CreateDLl, CloseDLl); the calls may come from any thread.
class TDriver {
public:
    TDriver();
    ~TDriver();
    TDriver(const TDriver&) = delete;
    TDriver& operator=(const TDriver&) = delete;

    // Starts the driver thread (if not running) and creates the object from `progId`,
    // replacing any object it held.
    void Create(const std::wstring& progId);
    // Releases the object and ends the driver thread; waits for a call in progress.
    void Stop() noexcept;
    bool Running() const;

    int32_t GetEnable();
    void PutEnable(int32_t value);
    std::string Version();
    int32_t GetRunStrState(int32_t line);
    void PutCursor(int32_t value);
    // The brightness write; returns the milliseconds the call itself took, measured
    // on the driver thread (queueing behind other calls is not counted).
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

private:
    DispatchResult Call(const wchar_t* name, WORD flags, std::vector<DispatchArg> args, DWORD* elapsedMs = nullptr);
    std::shared_ptr<TDriverThread> Thread() const;

    mutable rtl::CriticalSection lock_;  // guards thread_ (the pointer, not the calls)
    std::shared_ptr<TDriverThread> thread_;
};

}  // namespace library
