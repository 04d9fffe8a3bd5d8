/*
 * Wraps the display component's automation object: it creates the object by ProgID, resolves and
 * caches member ids, packs arguments into VARIANTs, invokes members and turns each failure into
 * rtl::EOleError, preferring the component's own description. TDriver ties the object to the
 * thread that created it (home_) and refuses calls from any other thread, and calls made while one
 * of its calls is in progress (callDepth_). Each Call runs under a TOperationScope. An object let
 * go from a foreign thread is parked in orphans_ until its home thread calls ReleaseOrphans.
 * FilePath finds the module that serves the object, falling back to the registered in-process
 * server.
 */
#include "DriverObject.h"

#include <objbase.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "Exceptions.h"
#include "Format.h"
#include "DisplayThread.h"
#include "StructuredGuard.h"
#include "Text.h"
#include "Win32.h"

namespace library {

using Microsoft::WRL::ComPtr;

namespace {

// Raised by MemberId, InvokeMember and TDriver::Call when no object exists.
const char kNoDriver[] = "Объект драйвера дисплея не создан";

using UniqueBstr = rtl::UniqueAny<BSTR, &SysFreeString>;

// The automation strings of one call's arguments, freed with it (also what the
// component left in a slot it was given by reference).
class BstrSlots {
public:
    // Caps the arguments of one call at eight; InvokeMember refuses more, and the same count sizes
    // its VARIANT and number storage.
    static constexpr size_t kCount = 8;
    // The host's text converted into slot `i`.
    BSTR* Make(size_t i, const std::string& hostText) {
        // Length in UTF-16 units of the text in the host code page; an empty text gives zero and
        // skips the conversion, yielding an empty string.
        const int length = hostText.empty() ? 0
                                            : MultiByteToWideChar(rtl::kHostCodePage, 0, hostText.data(),
                                                                  static_cast<int>(hostText.size()), nullptr, 0);
        BSTR* slot = items_[i].put();
        *slot = SysAllocStringLen(nullptr, static_cast<UINT>(length));
        if (!*slot) throw rtl::EOutOfMemory("Out of memory");
        if (length)
            MultiByteToWideChar(rtl::kHostCodePage, 0, hostText.data(), static_cast<int>(hostText.size()), *slot,
                                length);
        return slot;
    }

private:
    UniqueBstr items_[kCount];
};

// Owns one VARIANT; clearing it on destruction frees a string or object the component returned in
// it.
class Variant {
public:
    Variant() { VariantInit(&v_); }
    ~Variant() { VariantClear(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT* get() { return &v_; }

private:
    VARIANT v_;
};

class ExcepInfo {
public:
    // Zeroed so the destructor's frees see null members when Invoke filled nothing in, and
    // SysFreeString ignores null.
    ExcepInfo() { ZeroMemory(&e_, sizeof e_); }
    ~ExcepInfo() {
        SysFreeString(e_.bstrSource);
        SysFreeString(e_.bstrDescription);
        SysFreeString(e_.bstrHelpFile);
    }
    ExcepInfo(const ExcepInfo&) = delete;
    ExcepInfo& operator=(const ExcepInfo&) = delete;
    EXCEPINFO* get() { return &e_; }

private:
    EXCEPINFO e_;
};

}  // namespace

// Picks the text of a failure: the component's description if non-empty, else the system message
// for the failing scode (or `hr` when scode is not a failure), else a hex code. For example,
// DISP_E_EXCEPTION with scode E_FAIL and no description yields the system text for E_FAIL.
std::string OleErrorMessage(HRESULT hr, const EXCEPINFO* info) {
    if (info && info->bstrDescription && SysStringLen(info->bstrDescription) > 0)
        return rtl::WideToHost(std::wstring(info->bstrDescription, SysStringLen(info->bstrDescription)));
    HRESULT code = (info && FAILED(info->scode)) ? info->scode : hr;
    std::string text = rtl::SysErrorMessage(static_cast<DWORD>(code));
    if (text.empty()) text = rtl::Format("OLE error %.8X", {static_cast<unsigned long>(code)});
    return text;
}

DISPID MemberId(IDispatch* object, const wchar_t* name) {
    if (!object) throw rtl::EOleError(kNoDriver);
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    // The component's code runs under CallGuarded, so a fault inside it surfaces here as an
    // exception.
    const HRESULT hr =
        rtl::CallGuarded([&] { return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id); });
    if (FAILED(hr)) throw rtl::EOleError(OleErrorMessage(hr, nullptr));
    return id;
}

DispatchResult InvokeMember(IDispatch* object, DISPID id, WORD flags, DispatchArgs args, DWORD* elapsedMs) {
    if (!object) throw rtl::EOleError(kNoDriver);
    // Storage for by-reference arguments and texts, whose addresses the component gets.
    const size_t n = args.size();
    // Checked before any slot is touched, so the fixed arrays below never overflow.
    if (n > BstrSlots::kCount) throw rtl::EOleError("Too many arguments");
    LONG numbers[BstrSlots::kCount];
    VARIANT slots[BstrSlots::kCount];
    BstrSlots texts;
    size_t i = 0;
    for (const DispatchArg& a : args) {
        // With args (position, text), n is 2: position lands in slots[1] and text in slots[0].
        // numbers and texts stay indexed by i; only the VARIANT order is reversed.
        VARIANT& v = slots[n - 1 - i];  // Invoke takes arguments in reverse order
        VariantInit(&v);
        switch (a.kind) {
        case DispatchArg::IntByValue:
            v.vt = VT_I4;
            v.lVal = a.number;
            break;
        case DispatchArg::IntByRef:
            numbers[i] = a.number;
            v.vt = VT_I4 | VT_BYREF;
            v.plVal = &numbers[i];
            break;
        case DispatchArg::TextByValue:
            v.vt = VT_BSTR;
            // Even a by-value text lives in a slot, so it is freed with `texts` after the call
            // rather than by the caller.
            v.bstrVal = *texts.Make(i, *a.text);
            break;
        case DispatchArg::TextByRef:
            v.vt = VT_BSTR | VT_BYREF;
            v.pbstrVal = texts.Make(i, *a.text);
            break;
        }
        ++i;
    }
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params = {n ? slots : nullptr, nullptr, static_cast<UINT>(n), 0};
    // A property put must name its value argument DISPID_PROPERTYPUT; without it, Invoke commonly
    // fails with a parameter error.
    if (flags & DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    Variant result;
    ExcepInfo excep;
    UINT argErr = 0;
    // Unsigned subtraction keeps the elapsed time right across a tick-count wrap.
    const DWORD start = GetTickCount();
    HRESULT hr = rtl::CallGuarded([&] {
        return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                              (flags & DISPATCH_PROPERTYPUT) ? nullptr : result.get(), excep.get(), &argErr);
    });
    if (elapsedMs) *elapsedMs = GetTickCount() - start;
    if (FAILED(hr)) {
        // A component may defer filling the exception information; the callback runs guarded
        // before the description is read.
        if (hr == DISP_E_EXCEPTION && excep.get()->pfnDeferredFillIn)
            rtl::CallGuarded([&] { excep.get()->pfnDeferredFillIn(excep.get()); });
        throw rtl::EOleError(OleErrorMessage(hr, hr == DISP_E_EXCEPTION ? excep.get() : nullptr));
    }

    DispatchResult out;
    VARIANT* r = result.get();
    // A text answer is kept as text and also as a number when it converts, so "12" gives text "12"
    // and number 12.
    if (r->vt == VT_BSTR) {
        out.text = rtl::WideToHost(std::wstring(r->bstrVal ? r->bstrVal : L"", SysStringLen(r->bstrVal)));
        Variant converted;
        if (SUCCEEDED(VariantChangeType(converted.get(), r, 0, VT_I4))) {
            out.hasNumber = true;
            out.number = converted.get()->lVal;
        }
    } else if (r->vt != VT_EMPTY && r->vt != VT_NULL) {
        Variant converted;
        if (SUCCEEDED(VariantChangeType(converted.get(), r, 0, VT_I4))) {
            out.hasNumber = true;
            out.number = converted.get()->lVal;
        }
        if (SUCCEEDED(VariantChangeType(converted.get(), r, 0, VT_BSTR)))
            out.text = rtl::WideToHost(
                std::wstring(converted.get()->bstrVal ? converted.get()->bstrVal : L"",
                             SysStringLen(converted.get()->bstrVal)));
    }
    return out;
}

// For members whose answer must be an integer: a non-numeric answer raises EConvertError naming
// the member and the text received.
int32_t RequireNumber(const DispatchResult& result, const char* member) {
    if (!result.hasNumber)
        throw rtl::EConvertError(rtl::Format("%s: ответ \"%s\" не является целым числом", {member, result.text}));
    return result.number;
}

namespace {

// Indexed by TDriver's Member values through kMemberNames[member] in Call, so this order must
// follow those values.
const wchar_t* const kMemberNames[TDriver::kMemberCount] = {
    L"Enable",     L"Version",     L"GetRunStrState", L"Cursor",    L"Brightness",     L"PortNumber",
    L"ShowVisual", L"EnterStr",    L"CursorInBeg",    L"ClearDispl", L"VFDRunStr",     L"StartRunString",
    L"StopRunString"};

// Formatted with the object's home thread id, then the calling thread id.
const char kOtherThread[] = "Драйвер дисплея создан в потоке %u, вызов из потока %u невозможен";

// Reads use both flags, so a value exposed either as a method or as a property get can be read.
constexpr WORD kRead = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
constexpr WORD kWrite = DISPATCH_PROPERTYPUT;
constexpr WORD kMethod = DISPATCH_METHOD;

}  // namespace

TDriver::TDriver() {
    // Every id starts unknown and is resolved on a member's first Call.
    for (DISPID& id : ids_) id = DISPID_UNKNOWN;
}

// An object still held when the library is unloaded is left alone: at process exit its
// apartment is gone, and releasing it under the loader lock would call into a module
// that may be unloaded already.
TDriver::~TDriver() { object_.Detach(); }

void TDriver::Create(const std::wstring& progId) {
    const DWORD self = GetCurrentThreadId();
    if (object_ && home_ != self)
        throw rtl::EOleError(rtl::Format(kOtherThread, {static_cast<unsigned long>(home_),
                                                        static_cast<unsigned long>(self)}));
    // Replacing the object while one of its calls is running would release it under that call.
    if (callDepth_ > 0) throw rtl::EOleError(kOperationInProgress);
    ComPtr<IDispatch> created;
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(progId.c_str(), &clsid);
    if (FAILED(hr)) throw rtl::EOleError(OleErrorMessage(hr, nullptr));
    hr = rtl::CallGuarded([&] {
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(created.GetAddressOf()));
    });
    if (FAILED(hr)) throw rtl::EOleError(OleErrorMessage(hr, nullptr));
    // The old object goes only after the new one was created, so a failed Create leaves the
    // previous object in place.
    if (object_) {
        // The old one goes, without the new one's help.
        IDispatch* old = object_.Detach();
        try {
            rtl::CallGuarded([old] { old->Release(); });
        } catch (...) {
        }
    }
    object_ = std::move(created);
    clsid_ = clsid;
    home_ = self;
    // The new class may number its members differently, so every cached id is dropped.
    for (DISPID& id : ids_) id = DISPID_UNKNOWN;
}

namespace {

std::string ModulePath(HMODULE module) {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    return length > 0 && length <= MAX_PATH ? std::string(path, length) : std::string();
}

// Where the system keeps the proxies of objects that live elsewhere.
bool IsProxyModule(const std::string& path) {
    // With no backslash, npos + 1 wraps to 0 and the whole path is taken as the name; only ASCII
    // letters are lowered.
    std::string name = path.substr(path.find_last_of('\\') + 1);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name == "ole32.dll" || name == "combase.dll" || name == "rpcrt4.dll" || name == "oleaut32.dll";
}

// HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32 of the class.
std::string RegisteredServer(const CLSID& clsid) {
    // "CLSID\{" (7) + 36 characters of the CLSID + "}\InprocServer32" with its terminator (17)
    // make 60 bytes, within 80.
    char key[80];
    auto hex = [&](char* at, unsigned long value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value >>= 4) at[i] = "0123456789ABCDEF"[value & 0xF];
    };
    std::memcpy(key, "CLSID\\{", 7);
    char* g = key + 7;
    // Registry form 8-4-4-4-12 of upper-case hex digits; Data4's first two bytes form the fourth
    // group, the other six the last.
    hex(g, clsid.Data1, 8);
    g[8] = '-';
    hex(g + 9, clsid.Data2, 4);
    g[13] = '-';
    hex(g + 14, clsid.Data3, 4);
    g[18] = '-';
    hex(g + 19, clsid.Data4[0], 2);
    hex(g + 21, clsid.Data4[1], 2);
    g[23] = '-';
    for (int i = 0; i < 6; ++i) hex(g + 24 + 2 * i, clsid.Data4[2 + i], 2);
    std::memcpy(g + 36, "}\\InprocServer32", 17);
    rtl::UniqueRegKey handle;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_QUERY_VALUE, handle.put()) != ERROR_SUCCESS) return {};
    char value[MAX_PATH * 2] = {};
    // One byte is held back so the value stays terminated when the stored string lacks a
    // terminator; an expandable value is returned unexpanded.
    DWORD size = sizeof value - 1, type = 0;
    if (RegQueryValueExA(handle.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    return value;
}

}  // namespace

std::string TDriver::FilePath() const {
    if (!object_) return {};
    // The first entry of the interface's table is code of the module that made it.
    const void* const* table = *reinterpret_cast<const void* const* const*>(object_.Get());
    HMODULE module = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<const char*>(table[0]), &module)) {
        const std::string path = ModulePath(module);
        if (!path.empty() && !IsProxyModule(path)) return path;
    }
    return RegisteredServer(clsid_);
}

void TDriver::Release() noexcept {
    // Release on a foreign thread never calls the object; it hands it to orphans_ and resets home_
    // and callDepth_ so the TDriver can be used again.
    if (object_ && home_ != GetCurrentThreadId()) {
        // Another thread's object cannot be called from here (a display thread left
        // behind in one of its calls): that thread releases it when it ends.
        try {
            rtl::LockGuard<rtl::Mutex> guard(orphansMutex_);
            orphans_.emplace_back(home_, object_.Get());
            object_.Detach();
        } catch (...) {
            // If parking fails, the reference is dropped without a release.
            object_.Detach();  // out of memory: let go for good
        }
        home_ = 0;
        callDepth_ = 0;
        return;
    }
    IDispatch* object = object_.Detach();
    home_ = 0;
    try {
        if (object) rtl::CallGuarded([object] { object->Release(); });
    } catch (...) {
        // A component that faults while it is released is gone all the same.
    }
}

// Releases only the objects whose home is the calling thread; others stay listed for their own
// thread.
void TDriver::ReleaseOrphans() noexcept {
    const DWORD self = GetCurrentThreadId();
    std::vector<IDispatch*> mine;
    {
        rtl::LockGuard<rtl::Mutex> guard(orphansMutex_);
        for (auto it = orphans_.begin(); it != orphans_.end();) {
            if (it->first == self) {
                mine.push_back(it->second);
                it = orphans_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Releases run outside the lock, so a Release that calls back into the library does not hold
    // orphansMutex_.
    for (IDispatch* object : mine) {
        try {
            rtl::CallGuarded([object] { object->Release(); });
        } catch (...) {
        }
    }
}

DispatchResult TDriver::Call(Member member, WORD flags, DispatchArgs args, DWORD* elapsedMs) {
    if (!object_) throw rtl::EOleError(kNoDriver);
    const DWORD self = GetCurrentThreadId();
    if (self != home_)
        throw rtl::EOleError(rtl::Format(kOtherThread, {static_cast<unsigned long>(home_),
                                                        static_cast<unsigned long>(self)}));
    // A component that pumps messages inside a call may reach a handler that calls again; that
    // second call is refused here.
    if (callDepth_ > 0) throw rtl::EOleError(kOperationInProgress);
    TOperationScope operation;
    ++callDepth_;
    // A display thread left behind that returns at last finds its object let go.
    auto leave = rtl::MakeScopeExit([this, self] {
        if (home_ == self) --callDepth_;
    });
    DispatchResult result;
    // A reference into ids_, so the first lookup is cached for later calls.
    DISPID& id = ids_[member];
    IDispatch* object = object_.Get();
    if (id == DISPID_UNKNOWN) id = MemberId(object, kMemberNames[member]);
    result = InvokeMember(object, id, flags, args, elapsedMs);
    return result;
}

int32_t TDriver::GetEnable() { return RequireNumber(Call(mEnable, kRead, {}), "Enable"); }
void TDriver::PutEnable(int32_t value) { Call(mEnable, kWrite, {DispatchArg::Int(value, true)}); }
std::string TDriver::Version() { return Call(mVersion, kRead, {}).text; }
// Takes result.number directly, without RequireNumber's check that the answer was numeric.
int32_t TDriver::GetRunStrState(int32_t line) { return Call(mGetRunStrState, kMethod, {DispatchArg::Int(line)}).number; }
void TDriver::PutCursor(int32_t value) { Call(mCursor, kWrite, {DispatchArg::Int(value)}); }
// Returns how long the brightness put took inside Invoke, in milliseconds.
DWORD TDriver::PutBrightness(int32_t level) {
    DWORD elapsed = 0;
    Call(mBrightness, kWrite, {DispatchArg::Int(level, true)}, &elapsed);
    return elapsed;
}
int32_t TDriver::PortNumber() { return RequireNumber(Call(mPortNumber, kRead, {}), "PortNumber"); }
void TDriver::ShowVisual() { Call(mShowVisual, kMethod, {}); }
// `textByRef` chooses whether the text goes by reference or by value.
void TDriver::EnterStr(int32_t position, const std::string& text, bool textByRef) {
    Call(mEnterStr, kMethod, {DispatchArg::Int(position), DispatchArg::Text(text, textByRef)});
}
void TDriver::CursorInBeg() { Call(mCursorInBeg, kMethod, {}); }
void TDriver::ClearDispl() { Call(mClearDispl, kMethod, {}); }
void TDriver::VFDRunStr(const std::string& text) { Call(mVFDRunStr, kMethod, {DispatchArg::Text(text, true)}); }
// Arguments go in this order: text, line, delay, roundCount, reserved, distance. line and reserved
// are built with the one-argument form, the others with a second argument of true.
void TDriver::StartRunString(const std::string& text, int32_t line, int32_t delay, int32_t roundCount,
                             int32_t reserved, int32_t distance) {
    Call(mStartRunString, kMethod,
         {DispatchArg::Text(text, true), DispatchArg::Int(line), DispatchArg::Int(delay, true),
          DispatchArg::Int(roundCount, true), DispatchArg::Int(reserved), DispatchArg::Int(distance, true)});
}
void TDriver::StopRunString(int32_t line) { Call(mStopRunString, kMethod, {DispatchArg::Int(line)}); }

}  // namespace library
