#include "DriverObject.h"

#include <objbase.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <memory>

#include "Exceptions.h"
#include "Format.h"
#include "HomeThread.h"
#include "StructuredGuard.h"
#include "Text.h"
#include "Win32.h"

namespace library {

using Microsoft::WRL::ComPtr;

namespace {

const char kNoDriver[] = "Объект драйвера дисплея не создан";
const char kCallInProgress[] =
    "Обращение к драйверу дисплея отклонено: предыдущее обращение к нему ещё не завершено";

// Owns a BSTR.
class Bstr {
public:
    explicit Bstr(const std::string& hostText) {
        std::wstring wide = rtl::HostToWide(hostText);
        value_ = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        if (!value_) throw rtl::EOutOfMemory("Out of memory");
    }
    ~Bstr() { SysFreeString(value_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR* Address() { return &value_; }
    BSTR Get() const { return value_; }

private:
    BSTR value_ = nullptr;
};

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
    const HRESULT hr =
        rtl::CallGuarded([&] { return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id); });
    if (FAILED(hr)) throw rtl::EOleError(OleErrorMessage(hr, nullptr));
    return id;
}

DispatchResult InvokeMember(IDispatch* object, DISPID id, WORD flags, const std::vector<DispatchArg>& args,
                            DWORD* elapsedMs) {
    if (!object) throw rtl::EOleError(kNoDriver);
    // Storage for by-reference arguments and texts; sized up front so the addresses
    // handed to the component stay valid.
    const size_t n = args.size();
    LONG numbers[8];
    VARIANT slots[8];
    if (n > 8) throw rtl::EOleError("Too many arguments");
    std::vector<std::unique_ptr<Bstr>> texts(n);
    for (size_t i = 0; i < n; ++i) {
        const DispatchArg& a = args[i];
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
            texts[i].reset(new Bstr(a.text));
            v.vt = VT_BSTR;
            v.bstrVal = texts[i]->Get();
            break;
        case DispatchArg::TextByRef:
            texts[i].reset(new Bstr(a.text));
            v.vt = VT_BSTR | VT_BYREF;
            v.pbstrVal = texts[i]->Address();
            break;
        }
    }
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params = {n ? slots : nullptr, nullptr, static_cast<UINT>(n), 0};
    if (flags & DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    Variant result;
    ExcepInfo excep;
    UINT argErr = 0;
    const DWORD start = GetTickCount();
    HRESULT hr = rtl::CallGuarded([&] {
        return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                              (flags & DISPATCH_PROPERTYPUT) ? nullptr : result.get(), excep.get(), &argErr);
    });
    if (elapsedMs) *elapsedMs = GetTickCount() - start;
    if (FAILED(hr)) {
        if (hr == DISP_E_EXCEPTION && excep.get()->pfnDeferredFillIn)
            rtl::CallGuarded([&] { excep.get()->pfnDeferredFillIn(excep.get()); });
        throw rtl::EOleError(OleErrorMessage(hr, hr == DISP_E_EXCEPTION ? excep.get() : nullptr));
    }

    DispatchResult out;
    VARIANT* r = result.get();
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

int32_t RequireNumber(const DispatchResult& result, const char* member) {
    if (!result.hasNumber)
        throw rtl::EConvertError(rtl::Format("%s: ответ \"%s\" не является целым числом", {member, result.text}));
    return result.number;
}

namespace {

const wchar_t* const kMemberNames[TDriver::kMemberCount] = {
    L"Enable",     L"Version",     L"GetRunStrState", L"Cursor",    L"Brightness",     L"PortNumber",
    L"ShowVisual", L"EnterStr",    L"CursorInBeg",    L"ClearDispl", L"VFDRunStr",     L"StartRunString",
    L"StopRunString"};

const char kOtherThread[] = "Драйвер дисплея создан в потоке %u, вызов из потока %u невозможен";

constexpr WORD kRead = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
constexpr WORD kWrite = DISPATCH_PROPERTYPUT;
constexpr WORD kMethod = DISPATCH_METHOD;

}  // namespace

TDriver::TDriver() {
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
    if (callDepth_ > 0) throw rtl::EOleError(kCallInProgress);
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progId.c_str(), &clsid);
    if (FAILED(hr)) throw rtl::EOleError(OleErrorMessage(hr, nullptr));
    ComPtr<IDispatch> created;
    hr = rtl::CallGuarded([&] {
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(created.GetAddressOf()));
    });
    if (FAILED(hr)) throw rtl::EOleError(OleErrorMessage(hr, nullptr));
    Release();
    object_ = std::move(created);
    home_ = self;
    for (DISPID& id : ids_) id = DISPID_UNKNOWN;
}

void TDriver::Release() noexcept {
    IDispatch* object = object_.Detach();
    const bool home = home_ == GetCurrentThreadId();
    home_ = 0;
    if (!object || !home) return;  // another apartment's object cannot be called from here
    try {
        rtl::CallGuarded([&] { object->Release(); });
    } catch (...) {
        // A component that faults while it is released is gone all the same.
    }
}

DispatchResult TDriver::Call(Member member, WORD flags, const std::vector<DispatchArg>& args, DWORD* elapsedMs) {
    if (!object_) throw rtl::EOleError(kNoDriver);
    const DWORD self = GetCurrentThreadId();
    if (self != home_)
        throw rtl::EOleError(rtl::Format(kOtherThread, {static_cast<unsigned long>(home_),
                                                        static_cast<unsigned long>(self)}));
    if (callDepth_ > 0) throw rtl::EOleError(kCallInProgress);
    TOperationScope operation;
    ++callDepth_;
    auto leave = rtl::MakeScopeExit([this] { --callDepth_; });
    DISPID& id = ids_[member];
    if (id == DISPID_UNKNOWN) id = MemberId(object_.Get(), kMemberNames[member]);
    return InvokeMember(object_.Get(), id, flags, args, elapsedMs);
}

int32_t TDriver::GetEnable() { return RequireNumber(Call(mEnable, kRead, {}), "Enable"); }
void TDriver::PutEnable(int32_t value) { Call(mEnable, kWrite, {DispatchArg::Int(value, true)}); }
std::string TDriver::Version() { return Call(mVersion, kRead, {}).text; }
int32_t TDriver::GetRunStrState(int32_t line) { return Call(mGetRunStrState, kMethod, {DispatchArg::Int(line)}).number; }
void TDriver::PutCursor(int32_t value) { Call(mCursor, kWrite, {DispatchArg::Int(value)}); }
DWORD TDriver::PutBrightness(int32_t level) {
    DWORD elapsed = 0;
    Call(mBrightness, kWrite, {DispatchArg::Int(level, true)}, &elapsed);
    return elapsed;
}
int32_t TDriver::PortNumber() { return RequireNumber(Call(mPortNumber, kRead, {}), "PortNumber"); }
void TDriver::ShowVisual() { Call(mShowVisual, kMethod, {}); }
void TDriver::EnterStr(int32_t position, const std::string& text, bool textByRef) {
    Call(mEnterStr, kMethod, {DispatchArg::Int(position), DispatchArg::Text(text, textByRef)});
}
void TDriver::CursorInBeg() { Call(mCursorInBeg, kMethod, {}); }
void TDriver::ClearDispl() { Call(mClearDispl, kMethod, {}); }
void TDriver::VFDRunStr(const std::string& text) { Call(mVFDRunStr, kMethod, {DispatchArg::Text(text, true)}); }
void TDriver::StartRunString(const std::string& text, int32_t line, int32_t delay, int32_t roundCount,
                             int32_t reserved, int32_t distance) {
    Call(mStartRunString, kMethod,
         {DispatchArg::Text(text, true), DispatchArg::Int(line), DispatchArg::Int(delay, true),
          DispatchArg::Int(roundCount, true), DispatchArg::Int(reserved), DispatchArg::Int(distance, true)});
}
void TDriver::StopRunString(int32_t line) { Call(mStopRunString, kMethod, {DispatchArg::Int(line)}); }

}  // namespace library
