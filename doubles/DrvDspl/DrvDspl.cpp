// A stand-in for the display-driver automation component: an in-process server with
// one late-bound object that records every call, keeps a model of the two display
// lines, and can be made slow, failing, or without running strings, or behave the way
// components built elsewhere do: registered with any threading model, sending to a
// window while it works, faulting, pumping messages inside a call, opening a modal
// window of its own. The control exports and the environment settings are described
// in DrvDsplControl.h.
#include <windows.h>
#include <oleauto.h>
#include <olectl.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "DrvDsplControl.h"

namespace {

// {95B8D76D-3BBA-45EA-AB26-CA77B8287E5D}
const CLSID CLSID_DrvDspl = {0x95b8d76d, 0x3bba, 0x45ea, {0xab, 0x26, 0xca, 0x77, 0xb8, 0x28, 0x7e, 0x5d}};
// Registry text of CLSID_DrvDspl above; both must stay in step, since DllGetClassObject compares
// the binary form and DllRegisterServer writes this one.
const wchar_t kClsidText[] = L"{95B8D76D-3BBA-45EA-AB26-CA77B8287E5D}";
// Registered as the versioned ProgID and as CurVer of kIndependentProgId, so either name resolves
// to the same CLSID.
const wchar_t kProgId[] = L"DrvDspl.v1_2";
const wchar_t kIndependentProgId[] = L"DrvDspl";

// Set on process attach; DllRegisterServer uses it for the server path and ShowVisualWindow as the
// dialog's module instance.
HMODULE g_module = nullptr;
// Live DisplayObject count and LockServer balance; DllCanUnloadNow allows unloading only when both
// are zero, and DrvDspl_ObjectCount reports the first.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

// Values start at 1, so each member gets a positive DISPID that GetIDsOfNames hands out and Invoke
// looks up again through FindMember.
enum Member : DISPID {
    mEnable = 1, mVersion, mGetRunStrState, mCursor, mBrightness, mPortNumber, mShowVisual,
    mEnterStr, mCursorInBeg, mClearDispl, mVFDRunStr, mStartRunString, mStopRunString
};

enum class ArgKind { Int, Text };

// One row per automation member. readable, writable and method decide which Invoke flag
// combinations are accepted; args gives both the count a method call must pass and how each
// argument is coerced, and for a writable property its single entry is the type of the written
// value.
struct MemberInfo {
    const wchar_t* name;
    const char* narrowName;
    DISPID id;
    std::vector<ArgKind> args;  // positional arguments of a call or the value of a write
    bool readable;
    bool writable;
    bool method;
};

// Function-local static, so the table is built on first use by whichever caller comes first,
// including the settings parsing in DllMain.
const std::vector<MemberInfo>& Members() {
    static const std::vector<MemberInfo> members = {
        {L"Enable", "Enable", mEnable, {ArgKind::Int}, true, true, false},
        {L"Version", "Version", mVersion, {}, true, false, false},
        {L"GetRunStrState", "GetRunStrState", mGetRunStrState, {ArgKind::Int}, false, false, true},
        {L"Cursor", "Cursor", mCursor, {ArgKind::Int}, false, true, false},
        {L"Brightness", "Brightness", mBrightness, {ArgKind::Int}, false, true, false},
        {L"PortNumber", "PortNumber", mPortNumber, {}, true, false, false},
        {L"ShowVisual", "ShowVisual", mShowVisual, {}, false, false, true},
        {L"EnterStr", "EnterStr", mEnterStr, {ArgKind::Int, ArgKind::Text}, false, false, true},
        {L"CursorInBeg", "CursorInBeg", mCursorInBeg, {}, false, false, true},
        {L"ClearDispl", "ClearDispl", mClearDispl, {}, false, false, true},
        {L"VFDRunStr", "VFDRunStr", mVFDRunStr, {ArgKind::Text}, false, false, true},
        {L"StartRunString", "StartRunString", mStartRunString,
         {ArgKind::Text, ArgKind::Int, ArgKind::Int, ArgKind::Int, ArgKind::Int, ArgKind::Int}, false, false, true},
        {L"StopRunString", "StopRunString", mStopRunString, {ArgKind::Int}, false, false, true},
    };
    return members;
}

// A linear search over the thirteen rows; nullptr makes Invoke answer DISP_E_MEMBERNOTFOUND.
const MemberInfo* FindMember(DISPID id) {
    for (const MemberInfo& m : Members())
        if (m.id == id) return &m;
    return nullptr;
}

// Case-insensitive match on the narrow name, used by the settings string and the control exports,
// so "enterstr" and "EnterStr" pick the same member.
const MemberInfo* FindMember(const std::string& name) {
    for (const MemberInfo& m : Members())
        if (lstrcmpiA(m.narrowName, name.c_str()) == 0) return &m;
    return nullptr;
}

// Two-pass conversion to code page 1251: the first call measures, the second fills. A null or
// empty BSTR yields an empty string without calling the API.
std::string ToHost(const wchar_t* text, size_t length) {
    if (!text || length == 0) return std::string();
    int n = WideCharToMultiByte(1251, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(1251, 0, text, static_cast<int>(length), &out[0], n, nullptr, nullptr);
    return out;
}

// Inverse of ToHost, used for every string the double hands back: Version, text answers and
// failure descriptions.
std::wstring FromHost(const std::string& text) {
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(1251, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(1251, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

// threadId lets a test check which thread made a call, for instance the apartment thread or
// another one.
struct JournalEntry {
    std::string text;  // "Member\targ..."
    DWORD threadId;
};

// Everything the double knows, shared by all objects and the control exports.
// What a member does besides its work, in this order: sleep, pump the calling thread's
// messages, send to a window, open the modal window (ShowVisual), raise a hardware
// exception, fail.
enum FaultKind { kNoFault = 0, kAccessViolation = 1, kDivideByZero = 2, kIllegalInstruction = 3 };

// Everything the double knows, shared by all objects and the control exports.
struct State {
    // Guards every field below; Invoke holds it only while copying a member's settings and while
    // applying its effect, never across sleeping, pumping, sending or the modal window, so a call
    // re-entered on the same thread cannot block on this non-recursive mutex.
    std::mutex lock;
    std::vector<JournalEntry> journal;
    // Forty cells: the first twenty are line one and the next twenty line two, as DrvDspl_Screen
    // splits them.
    std::string cells = std::string(40, ' ');
    // Running string per line, indexed by line number minus one.
    std::string running[2];
    // Text last given to VFDRunStr; ClearDispl empties it.
    std::string scroll;
    // The per-member tables are keyed by DISPID and filled by ApplySettings or the control
    // exports; a member with no entry behaves normally.
    std::map<DISPID, DWORD> delays;
    std::map<DISPID, std::string> failures;
    std::map<DISPID, int> faults;             // FaultKind
    std::map<DISPID, HWND> sendTargets;
    std::map<DISPID, DWORD> pumps;            // milliseconds
    std::map<DISPID, std::string> textAnswers;
    // When set, ShowVisual opens the modal window; otherwise it only records the call.
    bool visualWindow = false;
    bool refuseRunStrings = false;
    bool refuseCreate = false;
    int enable = 1;
    std::string version = "1.2 double";
    int port = 1;
    // Last values written to Enable, Brightness and Cursor, reported together by
    // DrvDspl_Screen(5).
    int lastEnable = 0, lastBrightness = 0, lastCursor = 0;
    // Read once from DRVDSPL_JOURNAL at load; when non-empty, every call is also appended to this
    // file. ResetLocked leaves it as it is.
    std::string journalFile;
    // Calls in progress, per thread and in all; calls that began while another one was
    // in progress on the same thread, and on any thread.
    std::map<DWORD, int> depth;
    // depth and inProgress are changed only by CallInProgress; reentries and overlaps only grow
    // until a reset.
    int inProgress = 0;
    int reentries = 0;
    int overlaps = 0;

    // Caller must hold lock. Restores the defaults a freshly loaded module has before its
    // environment settings, except journalFile and the counts of calls in progress.
    void ResetLocked() {
        journal.clear();
        cells.assign(40, ' ');
        running[0].clear();
        running[1].clear();
        scroll.clear();
        delays.clear();
        failures.clear();
        faults.clear();
        sendTargets.clear();
        pumps.clear();
        textAnswers.clear();
        visualWindow = false;
        refuseRunStrings = false;
        refuseCreate = false;
        enable = 1;
        version = "1.2 double";
        port = 1;
        lastEnable = lastBrightness = lastCursor = 0;
        reentries = overlaps = 0;  // calls in progress stay counted until they end
    }
};

// Function-local static shared by all objects and exports in the module.
State& TheState() {
    static State state;
    return state;
}

// Used for the two screen lines so trailing blank cells do not show up in the text a test
// compares.
std::string RightTrimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Unknown text gives kNoFault, so a misspelled fault setting leaves the member working normally.
int FaultFromText(const std::string& text) {
    if (text == "av") return kAccessViolation;
    if (text == "div") return kDivideByZero;
    if (text == "ill") return kIllegalInstruction;
    return kNoFault;
}

// Parses a semicolon-separated list. "norun" and "visual" are flags; "kind:Member=value" sets a
// per-member entry for kind delay, fail, fault, pump or text; "key=value" sets enable, version or
// port. For example "delay:EnterStr=500;port=3" makes EnterStr sleep 500 ms and PortNumber answer
// 3. Unknown items, kinds or member names are ignored.
void ApplySettings(const std::string& list) {
    State& s = TheState();
    size_t start = 0;
    // <= so an empty last item after a trailing semicolon is still visited; it matches nothing. An
    // empty list gives one empty item.
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        // With no further semicolon the item runs to the end of the list.
        std::string item = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t colon = item.find(':');
        size_t equals = item.find('=');
        if (item == "norun") {
            s.refuseRunStrings = true;
        } else if (colon != std::string::npos && equals != std::string::npos && colon < equals) {
            std::string kind = item.substr(0, colon);
            const MemberInfo* m = FindMember(item.substr(colon + 1, equals - colon - 1));
            std::string value = item.substr(equals + 1);
            if (m && kind == "delay") s.delays[m->id] = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
            if (m && kind == "fail") s.failures[m->id] = value;
            if (m && kind == "fault") s.faults[m->id] = FaultFromText(value);
            if (m && kind == "pump") s.pumps[m->id] = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
            if (m && kind == "text") s.textAnswers[m->id] = value;
        } else if (item == "visual") {
            s.visualWindow = true;
        } else if (equals != std::string::npos) {
            std::string key = item.substr(0, equals), value = item.substr(equals + 1);
            if (key == "enable") s.enable = std::atoi(value.c_str());
            if (key == "version") s.version = value;
            if (key == "port") s.port = std::atoi(value.c_str());
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

// Returns empty both when the variable is unset and when it is 4096 characters or longer, since
// the API then returns the required size instead of the copied length.
std::string EnvironmentText(const char* name) {
    char buffer[4096];
    DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

// Opens, appends and closes for each line with read and write sharing, so a test can read the file
// while calls keep appending; a file that cannot be opened is skipped silently.
void AppendToJournalFile(const std::string& path, const std::string& line) {
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

// Reads argument `index` (in call order) as the member table wants it; accepts
// by-value and by-reference variants of any type the automation coercion accepts.
HRESULT ReadArg(DISPPARAMS* params, UINT index, ArgKind kind, bool isPut, VARIANT& out, UINT* argErr) {
    // rgvarg holds arguments in reverse order: for a call with three arguments, index 0 is
    // rgvarg[2]. A property write has exactly one value, checked by Invoke, at rgvarg[0].
    UINT position = isPut ? 0 : params->cArgs - 1 - index;
    VariantInit(&out);
    // VariantCopyInd dereferences by-reference arguments, so a VT_BYREF value passed by a script
    // is read like a plain one.
    HRESULT hr = VariantCopyInd(&out, &params->rgvarg[position]);
    if (SUCCEEDED(hr)) hr = VariantChangeType(&out, &out, 0, kind == ArgKind::Int ? VT_I4 : VT_BSTR);
    // Any failure in copy or coercion is reported as a type mismatch at the argument's rgvarg
    // position, which is the index argErr expects.
    if (FAILED(hr)) {
        VariantClear(&out);
        if (argErr) *argErr = position;
        return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

// Marks a member call in progress on its thread for the nesting counts.
class CallInProgress {
public:
    // A call that starts while this thread already has one in progress counts as a reentry, for
    // example a call made from a message dispatched by PumpFor; one that starts while any call is
    // in progress on any thread counts as an overlap, so a reentry is also an overlap.
    explicit CallInProgress(DWORD thread) : thread_(thread) {
        State& s = TheState();
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.depth[thread_] > 0) ++s.reentries;
        if (s.inProgress > 0) ++s.overlaps;
        ++s.depth[thread_];
        ++s.inProgress;
    }
    ~CallInProgress() { End(); }
    CallInProgress(const CallInProgress&) = delete;
    CallInProgress& operator=(const CallInProgress&) = delete;
    // Guarded by ended_, so the explicit End before a fault and the destructor never decrement
    // twice. The thread's entry is erased at zero, so depth holds only threads with calls in
    // progress.
    void End() {
        if (ended_) return;
        ended_ = true;
        State& s = TheState();
        std::lock_guard<std::mutex> guard(s.lock);
        if (--s.depth[thread_] == 0) s.depth.erase(thread_);
        --s.inProgress;
    }

private:
    DWORD thread_;
    bool ended_ = false;
};

// Registered once per process; Invoke sends it with the calling thread's id as wParam and the
// DISPID as lParam.
UINT SendMessageId() {
    static const UINT id = RegisterWindowMessageW(L"DrvDspl.Send");
    return id;
}

// Dispatches the calling thread's messages for `ms` milliseconds, as a component that
// runs a message loop inside a call does.
void PumpFor(DWORD ms) {
    // Unsigned subtraction keeps elapsed right across the tick count's wrap.
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        // Everything already queued is dispatched first, then the loop waits for the rest of the
        // time or new input, whichever comes first.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= ms) return;
        // Wakes as soon as any input arrives, so messages are dispatched while the time runs
        // instead of only at its end.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - elapsed, QS_ALLINPUT);
    }
}

// noinline keeps the faulting instruction in a frame of its own below Invoke.
__attribute__((noinline)) void RaiseFault(int kind) {
    switch (kind) {
    case kAccessViolation: {
        volatile uintptr_t address = 0x10;  // not a constant, so the compiler emits the write
        *reinterpret_cast<volatile int*>(address) = 1;
        break;
    }
    case kDivideByZero: {
        // Both operands unknown to the compiler: 1 / x would become a comparison.
        volatile int dividend = 7, zero = 0;
        volatile int quotient = dividend / zero;
        (void)quotient;
        break;
    }
    // ud2 is the x86 instruction defined to raise an invalid-opcode exception.
    case kIllegalInstruction: asm volatile("ud2"); break;
    default: break;
    }
}

const wchar_t kVisualCaption[] = L"DrvDspl: визуальная настройка";
// The timer ends the dialog with IDCANCEL, just as WM_CLOSE does.
constexpr UINT_PTR kVisualGiveUpTimer = 1;
constexpr UINT kVisualGiveUpMs = 60000;  // a test that forgets the window does not hang for ever

// Returning TRUE from WM_INITDIALOG lets the dialog put the focus on its default OK button.
INT_PTR CALLBACK VisualProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        SetTimer(hwnd, kVisualGiveUpTimer, kVisualGiveUpMs, nullptr);
        return TRUE;
    case WM_TIMER:
    case WM_CLOSE: EndDialog(hwnd, IDCANCEL); return TRUE;
    case WM_COMMAND:
        // Only OK and Cancel end the dialog, with the button id as its result.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(hwnd, LOWORD(wParam));
        return TRUE;
    default: return FALSE;
    }
}

// The component's own settings window: modal, owned by the active window of the calling
// thread, or, when that thread has none, by the active window of the thread in the
// foreground (a component built on the host's run-time takes the host's window). It
// stays until it is closed (OK, Esc, WM_CLOSE) or a minute has passed.
void ShowVisualWindow() {
    HWND owner = GetActiveWindow();
    if (!owner) {
        GUITHREADINFO info = {};
        info.cbSize = sizeof info;
        // If the foreground thread has no active window either, owner stays null and the dialog
        // has no owner.
        if (GetGUIThreadInfo(0, &info)) owner = info.hwndActive;
    }
    // The template is built as a WORD array in DLGTEMPLATE layout: header, menu, class and
    // caption, then one DLGITEMTEMPLATE for the OK button. Positions and sizes are in dialog
    // units.
    std::vector<WORD> t;
    // DWORD fields are stored low word first, as the little-endian template layout wants.
    auto put32 = [&](DWORD v) {
        t.push_back(LOWORD(v));
        t.push_back(HIWORD(v));
    };
    // Template strings are inline, NUL-terminated UTF-16.
    auto putText = [&](const wchar_t* text) {
        for (; *text; ++text) t.push_back(static_cast<WORD>(*text));
        t.push_back(0);
    };
    put32(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);  // style
    put32(0);                                                   // extended style
    t.push_back(1);                                             // one control
    for (WORD v : {10, 10, 180, 60}) t.push_back(v);            // x, y, cx, cy
    t.push_back(0);                                             // no menu
    t.push_back(0);                                             // the dialog class
    putText(kVisualCaption);
    if (t.size() % 2) t.push_back(0);  // the control starts on a DWORD boundary
    put32(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON);
    put32(0);
    for (WORD v : {65, 35, 50, 14}) t.push_back(v);
    t.push_back(IDOK);
    t.push_back(0xFFFF);
    t.push_back(0x0080);  // button
    putText(L"OK");
    t.push_back(0);  // no creation data
    // Blocks this thread in the dialog's own message loop until EndDialog, so the calling Invoke
    // does not return before the window is closed.
    DialogBoxIndirectParamW(g_module, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), owner, &VisualProc, 0);
}

class DisplayObject : public IDispatch {
public:
    // The object count follows construction and destruction; Release deletes the object when its
    // count reaches zero.
    DisplayObject() { ++g_objects; }
    virtual ~DisplayObject() { --g_objects; }

    // Only IUnknown and IDispatch are offered, so callers must use late binding.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Atomic counter, so AddRef and Release work from any thread, whatever threading model was
    // registered.
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
    STDMETHODIMP_(ULONG) Release() override {
        long n = --refs_;
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }
    // No type information; callers learn DISPIDs only through GetIDsOfNames.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Only names[0], the member, is resolved; any further names (named arguments) stay
    // DISPID_UNKNOWN and make the result DISP_E_UNKNOWNNAME, while the member's id is still filled
    // in.
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            if (i == 0) {
                for (const MemberInfo& m : Members())
                    if (_wcsicmp(m.name, names[0]) == 0) ids[0] = m.id;
            }
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excepInfo, UINT* argErr) override;

private:
    // Starts at 1 for the creator's reference, which CreateInstance releases after its
    // QueryInterface.
    std::atomic<long> refs_{1};
};

// Validates flags and argument counts against the member table, reads the arguments, journals the
// call, copies the member's configured behaviour under the lock, performs that behaviour without
// the lock, and finally applies the member's effect to the display model under the lock again.
HRESULT DisplayObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* excepInfo, UINT* argErr) {
    const MemberInfo* m = FindMember(id);
    if (!m) return DISP_E_MEMBERNOTFOUND;
    if (!params) return E_INVALIDARG;
    // A put flag wins over every other flag bit, so a put that also sets DISPATCH_METHOD is still
    // treated as a write.
    const bool isPut = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    // A get on a member that is not readable is not refused here: it falls to the method branch,
    // which accepts it only when DISPATCH_METHOD is also set, as callers that pass both flags for
    // a call do.
    const bool isRead = !isPut && (flags & DISPATCH_PROPERTYGET) && m->readable;
    if (isPut) {
        if (!m->writable) return DISP_E_MEMBERNOTFOUND;
        // A write must carry exactly one value, marked as the DISPID_PROPERTYPUT named argument.
        if (params->cArgs != 1 || params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_BADPARAMCOUNT;
    } else if (isRead) {
        if (params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
    } else {
        // Methods accept positional arguments only, and exactly as many as the table lists.
        if (!m->method || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
        if (params->cArgs != m->args.size()) return DISP_E_BADPARAMCOUNT;
    }

    // Arguments as values and as journal text.
    std::vector<long> ints;
    std::vector<std::string> texts;
    std::string line = m->narrowName;
    if (isPut) line += "=";
    // Reads take no arguments; for a write argCount is 1 and ReadArg ignores the index.
    size_t argCount = isRead ? 0 : m->args.size();
    for (size_t i = 0; i < argCount; ++i) {
        VARIANT v;
        HRESULT hr = ReadArg(params, static_cast<UINT>(i), m->args[i], isPut, v, argErr);
        // A mismatched argument ends the call before it is journaled, so it leaves no trace in the
        // journal or the model.
        if (FAILED(hr)) return hr;
        std::string text;
        if (m->args[i] == ArgKind::Int) {
            ints.push_back(v.lVal);
            text = std::to_string(v.lVal);
        } else {
            text = ToHost(v.bstrVal, SysStringLen(v.bstrVal));
            texts.push_back(text);
        }
        VariantClear(&v);
        // Method arguments are joined with tabs: EnterStr(3, "abc") becomes "EnterStr\t3\tabc".
        line += (isPut ? "" : "\t") + text;
    }
    if (isPut) {
        // Keep the journal format uniform: member, then the written value as an argument.
        line = std::string(m->narrowName) + "\t" + line.substr(line.find('=') + 1);
    }

    State& s = TheState();
    const DWORD thread = GetCurrentThreadId();
    DWORD delay = 0, pump = 0;
    int fault = kNoFault;
    HWND sendTarget = nullptr;
    bool visual = false;
    std::string failure;
    bool refused = false;
    bool textAnswer = false;
    std::string answer;
    std::string journalFile;
    {
        // Journaled before any delay, fault or failure, so even a failing or faulting call appears
        // in the journal.
        std::lock_guard<std::mutex> guard(s.lock);
        s.journal.push_back({line, thread});
        auto d = s.delays.find(id);
        if (d != s.delays.end()) delay = d->second;
        auto f = s.failures.find(id);
        if (f != s.failures.end()) failure = f->second;
        auto k = s.faults.find(id);
        if (k != s.faults.end()) fault = k->second;
        auto t = s.sendTargets.find(id);
        if (t != s.sendTargets.end()) sendTarget = t->second;
        auto p = s.pumps.find(id);
        if (p != s.pumps.end()) pump = p->second;
        auto a = s.textAnswers.find(id);
        // A text answer applies only to reads; calls and writes of the same member ignore it.
        if (isRead && a != s.textAnswers.end()) {
            textAnswer = true;
            answer = a->second;
        }
        visual = id == mShowVisual && s.visualWindow;
        // Only GetRunStrState and StartRunString are refused; StopRunString keeps working.
        refused = s.refuseRunStrings && (id == mGetRunStrState || id == mStartRunString);
        journalFile = s.journalFile;
    }
    // Started after the lock is released and before any delay, so a call arriving through a pumped
    // or sent message during this whole time counts as a reentry.
    CallInProgress progress(thread);
    // One file line per call: thread id, tab, journal line, CRLF.
    if (!journalFile.empty())
        AppendToJournalFile(journalFile, std::to_string(thread) + "\t" + line + "\r\n");
    if (delay) Sleep(delay);
    if (pump) PumpFor(pump);
    // SendMessageW waits until the window's thread has handled the message; while it waits, this
    // thread still handles messages sent to it.
    if (sendTarget) SendMessageW(sendTarget, SendMessageId(), thread, static_cast<LPARAM>(id));
    if (visual) ShowVisualWindow();
    if (fault != kNoFault) {
        // The fault leaves this frame without unwinding it: nothing after it runs.
        progress.End();
        RaiseFault(fault);
    }
    // An explicit failure message takes precedence over the default refusal text.
    if (refused && failure.empty()) failure = "Running strings are not supported";
    if (!failure.empty()) {
        if (excepInfo) {
            ZeroMemory(excepInfo, sizeof *excepInfo);
            excepInfo->scode = E_FAIL;
            excepInfo->bstrSource = SysAllocString(L"DrvDspl");
            excepInfo->bstrDescription = SysAllocString(FromHost(failure).c_str());
        }
        // Without an EXCEPINFO the description has nowhere to go, so plain E_FAIL is returned.
        return excepInfo ? DISP_E_EXCEPTION : E_FAIL;
    }
    // A text answer replaces the read entirely: Enable, for instance, then returns a string
    // instead of its integer.
    if (textAnswer) {
        if (result) {
            VariantInit(result);
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(FromHost(answer).c_str());
        }
        return S_OK;
    }

    // result starts as VT_EMPTY, which is what every member that returns nothing leaves in it.
    if (result) VariantInit(result);
    std::lock_guard<std::mutex> guard(s.lock);
    switch (id) {
    case mEnable:
        if (isPut) {
            // Only writes reach here with ints filled; a read returns the current value.
            s.enable = static_cast<int>(ints[0]);
            s.lastEnable = s.enable;
        } else if (result) {
            result->vt = VT_I4;
            result->lVal = s.enable;
        }
        break;
    case mVersion:
        if (result) {
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(FromHost(s.version).c_str());
        }
        break;
    case mGetRunStrState:
        if (result) {
            result->vt = VT_I4;
            // Always 1 when running strings are not refused.
            result->lVal = 1;
        }
        break;
    case mCursor: s.lastCursor = static_cast<int>(ints[0]); break;
    case mBrightness: s.lastBrightness = static_cast<int>(ints[0]); break;
    case mPortNumber:
        if (result) {
            result->vt = VT_I4;
            result->lVal = s.port;
        }
        break;
    case mShowVisual: break;
    case mEnterStr: {
        // The start cell ranges over both lines, so text may run from line one into line two:
        // position 18 with "abcd" puts "ab" at the end of line one and "cd" at the start of line
        // two. Positions outside 0 to 39 are ignored, and text past cell 39 is cut: position 35
        // with ten characters writes only five.
        long pos = ints[0];
        if (pos >= 0 && pos < 40) {
            const std::string& text = texts[0];
            size_t n = std::min<size_t>(text.size(), 40 - static_cast<size_t>(pos));
            s.cells.replace(static_cast<size_t>(pos), n, text, 0, n);
        }
        break;
    }
    case mCursorInBeg: break;
    case mClearDispl:
        // A blank display has no scrolling text either; the lines' running strings
        // have their own stop member.
        s.cells.assign(40, ' ');
        s.scroll.clear();
        break;
    case mVFDRunStr: s.scroll = texts[0]; break;
    case mStartRunString:
        // ints[0] is the second argument, the line number; texts[0] is the first, the text. Lines
        // other than 1 and 2 are ignored.
        if (ints[0] == 1 || ints[0] == 2) s.running[ints[0] - 1] = texts[0];
        break;
    case mStopRunString:
        if (ints[0] == 1 || ints[0] == 2) s.running[ints[0] - 1].clear();
        break;
    }
    return S_OK;
}

class Factory : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a static object: its lifetime is the module's.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Aggregation is not supported.
        if (outer) return CLASS_E_NOAGGREGATION;
        {
            State& s = TheState();
            std::lock_guard<std::mutex> guard(s.lock);
            // Checked per creation, so DrvDspl_RefuseCreate affects the next CreateInstance
            // without reloading the module.
            if (s.refuseCreate) return E_FAIL;
        }
        DisplayObject* object = new (std::nothrow) DisplayObject();
        if (!object) return E_OUTOFMEMORY;
        // The QueryInterface adds the caller's reference and the Release drops the creator's, so
        // on an unsupported riid the object is deleted and hr reports E_NOINTERFACE.
        HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        // Counted only for DllCanUnloadNow; the factory itself is never destroyed.
        if (lock) ++g_locks; else --g_locks;
        return S_OK;
    }
};

Factory g_factory;

// Creates the key if needed and writes a REG_SZ value; a null name writes the key's default value.
// The size includes the terminating NUL.
LONG SetKeyValue(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc;
}

// Shared body for the per-member exports: set stores value, no set removes the entry so the member
// returns to normal; a null or unknown member name does nothing.
template <typename T>
void SetPerMember(std::map<DISPID, T> State::*table, const char* member, const T& value, bool set) {
    const MemberInfo* m = member ? FindMember(member) : nullptr;
    if (!m) return;
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (set)
        (s.*table)[m->id] = value;
    else
        (s.*table).erase(m->id);
}

}  // namespace

extern "C" {

// Environment settings are applied once per load, before any object exists, so each process that
// loads the double starts from DRVDSPL_SETTINGS until DrvDspl_Reset discards them. Thread attach
// and detach notifications are switched off.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
        State& s = TheState();
        s.journalFile = EnvironmentText("DRVDSPL_JOURNAL");
        ApplySettings(EnvironmentText("DRVDSPL_SETTINGS"));
    }
    return TRUE;
}

// Only this one class is served; the static factory is returned without counting a reference.
HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_DrvDspl)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

HRESULT __stdcall DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

HRESULT __stdcall DllRegisterServer() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(g_module, path, MAX_PATH);
    // n equal to MAX_PATH means the path was truncated.
    if (n == 0 || n >= MAX_PATH) return SELFREG_E_CLASS;
    const std::wstring clsidKey = std::wstring(L"CLSID\\") + kClsidText;
    LONG rc = SetKeyValue(HKEY_CLASSES_ROOT, clsidKey, nullptr, L"DrvDspl display driver (test double)");
    if (rc == ERROR_SUCCESS) rc = SetKeyValue(HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", nullptr, path);
    // DRVDSPL_THREADING (read by regsvr32, which inherits the test's environment): the
    // threading model to register, "none" for no value at all; "Apartment" by default.
    wchar_t model[32] = L"Apartment";
    DWORD length = GetEnvironmentVariableW(L"DRVDSPL_THREADING", model, 32);
    // An unset variable or one too long for the buffer falls back to Apartment; any other value is
    // written as given.
    if (length == 0 || length >= 32) lstrcpyW(model, L"Apartment");
    if (rc == ERROR_SUCCESS) {
        const std::wstring inproc = clsidKey + L"\\InprocServer32";
        // "none" deletes an existing ThreadingModel value, which makes COM load the server in the
        // main single-threaded apartment.
        if (lstrcmpiW(model, L"none") == 0) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_CLASSES_ROOT, inproc.c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
                RegDeleteValueW(key, L"ThreadingModel");
                RegCloseKey(key);
            }
        } else {
            rc = SetKeyValue(HKEY_CLASSES_ROOT, inproc, L"ThreadingModel", model);
        }
    }
    // Each step runs only if the previous one succeeded; the first failing one makes the result
    // SELFREG_E_CLASS.
    if (rc == ERROR_SUCCESS) rc = SetKeyValue(HKEY_CLASSES_ROOT, clsidKey + L"\\ProgID", nullptr, kProgId);
    if (rc == ERROR_SUCCESS)
        rc = SetKeyValue(HKEY_CLASSES_ROOT, clsidKey + L"\\VersionIndependentProgID", nullptr, kIndependentProgId);
    if (rc == ERROR_SUCCESS) rc = SetKeyValue(HKEY_CLASSES_ROOT, std::wstring(kProgId) + L"\\CLSID", nullptr, kClsidText);
    if (rc == ERROR_SUCCESS)
        rc = SetKeyValue(HKEY_CLASSES_ROOT, std::wstring(kIndependentProgId) + L"\\CLSID", nullptr, kClsidText);
    if (rc == ERROR_SUCCESS)
        rc = SetKeyValue(HKEY_CLASSES_ROOT, std::wstring(kIndependentProgId) + L"\\CurVer", nullptr, kProgId);
    return rc == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

HRESULT __stdcall DllUnregisterServer() {
    // Results are ignored, so unregistering a server that was never registered still returns S_OK.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + kClsidText).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kIndependentProgId);
    return S_OK;
}

// Clears settings, journal and display model, but not the journal file path or the calls still in
// progress.
void __stdcall DrvDspl_Reset() {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.ResetLocked();
}

void __stdcall DrvDspl_SetDelay(const char* member, DWORD ms) {
    const MemberInfo* m = member ? FindMember(member) : nullptr;
    if (!m) return;
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    // A zero delay removes the entry.
    if (ms) s.delays[m->id] = ms; else s.delays.erase(m->id);
}

void __stdcall DrvDspl_SetFailure(const char* member, const char* message) {
    const MemberInfo* m = member ? FindMember(member) : nullptr;
    if (!m) return;
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    // A null or empty message removes the failure.
    if (message && *message) s.failures[m->id] = message; else s.failures.erase(m->id);
}

void __stdcall DrvDspl_SetFault(const char* member, int kind) {
    SetPerMember(&State::faults, member, kind, kind != kNoFault);
}

void __stdcall DrvDspl_SetSendTarget(const char* member, HWND window) {
    SetPerMember(&State::sendTargets, member, window, window != nullptr);
}

void __stdcall DrvDspl_SetPump(const char* member, DWORD ms) { SetPerMember(&State::pumps, member, ms, ms != 0); }

void __stdcall DrvDspl_SetTextAnswer(const char* member, const char* text) {
    // A null text removes the answer, while an empty text makes reads return an empty string.
    SetPerMember(&State::textAnswers, member, std::string(text ? text : ""), text != nullptr);
}

void __stdcall DrvDspl_SetVisualWindow(int on) {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.visualWindow = on != 0;
}

void __stdcall DrvDspl_RefuseCreate(int refuse) {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.refuseCreate = refuse != 0;
}

// 0 gives reentries, 1 overlaps, any other value the number of calls in progress right now.
int __stdcall DrvDspl_Nesting(int what) {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    switch (what) {
    case 0: return s.reentries;
    case 1: return s.overlaps;
    default: return s.inProgress;
    }
}

void __stdcall DrvDspl_RefuseRunStrings(int refuse) {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.refuseRunStrings = refuse != 0;
}

// Values that Enable reads, Version and PortNumber return; a null version gives an empty string.
void __stdcall DrvDspl_SetAnswers(int enable, const char* version, int port) {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.enable = enable;
    s.version = version ? version : "";
    s.port = port;
}

int __stdcall DrvDspl_JournalSize() {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.journal.size());
}

// Copies at most size - 1 bytes and always terminates; returns the full length, so a result of
// size or more tells the caller the text was cut. For example, 10 characters into a buffer of 5
// copy 4 and return 10. A null buffer or non-positive size only measures.
static int CopyOut(const std::string& text, char* buffer, int size) {
    if (buffer && size > 0) {
        size_t n = std::min<size_t>(text.size(), static_cast<size_t>(size - 1));
        memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(text.size());
}

int __stdcall DrvDspl_JournalEntry(int index, char* buffer, int size, DWORD* threadId) {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    // -1 marks a bad index, distinct from an empty entry, which returns 0.
    if (index < 0 || static_cast<size_t>(index) >= s.journal.size()) return -1;
    if (threadId) *threadId = s.journal[static_cast<size_t>(index)].threadId;
    return CopyOut(s.journal[static_cast<size_t>(index)].text, buffer, size);
}

// what: 0 and 1 are the two lines without trailing blanks, 2 and 3 their running strings, 4 the
// scroll text, 5 the last Enable, Brightness and Cursor values separated by spaces; any other
// value gives an empty string.
int __stdcall DrvDspl_Screen(int what, char* buffer, int size) {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    std::string text;
    switch (what) {
    case 0: text = RightTrimmed(s.cells.substr(0, 20)); break;
    case 1: text = RightTrimmed(s.cells.substr(20, 20)); break;
    case 2: text = s.running[0]; break;
    case 3: text = s.running[1]; break;
    case 4: text = s.scroll; break;
    case 5:
        text = std::to_string(s.lastEnable) + " " + std::to_string(s.lastBrightness) + " " +
               std::to_string(s.lastCursor);
        break;
    }
    return CopyOut(text, buffer, size);
}

// Objects not yet released by their callers; the static factory is not counted.
int __stdcall DrvDspl_ObjectCount() { return static_cast<int>(g_objects); }

}  // extern "C"
