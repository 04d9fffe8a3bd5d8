#include "DriverObject.h"

#include <objbase.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "Exceptions.h"
#include "Format.h"
#include "Text.h"

namespace library {

using Microsoft::WRL::ComPtr;

namespace {

const char kNoDriver[] = "Объект драйвера дисплея не создан";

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

DispatchResult CallByName(IDispatch* object, const wchar_t* name, WORD flags, const std::vector<DispatchArg>& args) {
    if (!object) throw rtl::EOleError(kNoDriver);
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) throw rtl::EOleError(OleErrorMessage(hr, nullptr));

    // Storage for by-reference arguments and texts; sized up front so the addresses
    // handed to the component stay valid.
    const size_t n = args.size();
    std::vector<LONG> numbers(n);
    std::vector<std::unique_ptr<Bstr>> texts(n);
    std::vector<VARIANT> slots(n);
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
    DISPPARAMS params = {n ? slots.data() : nullptr, nullptr, static_cast<UINT>(n), 0};
    if (flags & DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    Variant result;
    ExcepInfo excep;
    UINT argErr = 0;
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                        (flags & DISPATCH_PROPERTYPUT) ? nullptr : result.get(), excep.get(), &argErr);
    if (FAILED(hr)) {
        if (hr == DISP_E_EXCEPTION && excep.get()->pfnDeferredFillIn) excep.get()->pfnDeferredFillIn(excep.get());
        throw rtl::EOleError(OleErrorMessage(hr, hr == DISP_E_EXCEPTION ? excep.get() : nullptr));
    }

    DispatchResult out;
    VARIANT* r = result.get();
    if (r->vt == VT_BSTR) {
        out.text = rtl::WideToHost(std::wstring(r->bstrVal ? r->bstrVal : L"", SysStringLen(r->bstrVal)));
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

// The driver thread: a single-threaded apartment with a queue of calls.
class TDriverThread {
public:
    using Job = std::function<void(ComPtr<IDispatch>& object)>;

    TDriverThread() {
        // The thread holds a reference to this module and drops it as its very last
        // act, so the code it runs cannot be unmapped under it.
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&TDriverThread::Main),
                           &self);
        module_ = self;
        wake_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!wake_) {
            if (module_) FreeLibrary(module_);
            throw rtl::EOSError(rtl::SysErrorMessage(GetLastError()));
        }
        DWORD id = 0;
        handle_.reset(CreateThread(nullptr, 0, &TDriverThread::Main, this, 0, &id));
        if (!handle_) {
            DWORD error = GetLastError();
            if (module_) FreeLibrary(module_);
            throw rtl::EOSError(rtl::SysErrorMessage(error));
        }
        threadId_ = id;
        // Wait until the apartment is ready, so a failure to join it is reported here.
        Run([](ComPtr<IDispatch>&) {});
    }

    ~TDriverThread() { Stop(); }

    DWORD ThreadId() const { return threadId_; }

    // Runs `job` on the driver thread and waits for it; rethrows what it raised.
    void Run(const Job& job) {
        if (GetCurrentThreadId() == threadId_) {  // a call from the component's own callbacks
            job(object_);
            return;
        }
        auto item = std::make_shared<Item>();
        item->job = job;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (stopping_) throw rtl::EOleError(kNoDriver);
            queue_.push_back(item);
        }
        SetEvent(wake_.get());
        std::unique_lock<std::mutex> wait(mutex_);
        done_.wait(wait, [&] { return item->done; });
        if (item->error) std::rethrow_exception(item->error);
    }

    // Runs what is queued, releases the object, leaves the apartment and ends the
    // thread; waits for all of it.
    void Stop() noexcept {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stopping_ = true;
        }
        if (handle_) {
            SetEvent(wake_.get());
            WaitForSingleObject(handle_.get(), INFINITE);
            handle_.reset();
        }
    }

private:
    struct Item {
        Job job;
        bool done = false;
        std::exception_ptr error;
    };

    static DWORD WINAPI Main(void* param) {
        TDriverThread* self = static_cast<TDriverThread*>(param);
        HMODULE module = self->module_;
        self->Loop();
        if (module) FreeLibraryAndExitThread(module, 0);
        return 0;
    }

    void Loop() {
        HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        for (;;) {
            // An apartment thread keeps its messages flowing while it waits.
            HANDLE wake = wake_.get();
            MsgWaitForMultipleObjects(1, &wake, FALSE, INFINITE, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            bool stop = false;
            for (;;) {
                std::shared_ptr<Item> item;
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    if (queue_.empty()) {
                        stop = stopping_;
                        break;
                    }
                    item = queue_.front();
                    queue_.pop_front();
                }
                try {
                    if (FAILED(init)) throw rtl::EOleError(OleErrorMessage(init, nullptr));
                    item->job(object_);
                } catch (...) {
                    item->error = std::current_exception();
                }
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    item->done = true;
                }
                done_.notify_all();
            }
            if (stop) break;
        }
        object_.Reset();
        if (SUCCEEDED(init)) CoUninitialize();
    }

    HMODULE module_ = nullptr;
    rtl::UniqueHandle wake_;  // auto-reset: a call was queued or a stop was asked
    rtl::UniqueHandle handle_;
    DWORD threadId_ = 0;
    std::mutex mutex_;  // guards queue_, stopping_ and each item's done/error
    std::condition_variable done_;
    std::deque<std::shared_ptr<Item>> queue_;
    bool stopping_ = false;
    ComPtr<IDispatch> object_;  // touched on the driver thread only
};

TDriver::TDriver() = default;
// No Stop here: the driver thread holds a reference to this module, so the library
// cannot be unloaded while it runs, and at process exit the thread is already gone
// and its locks may be in any state.
TDriver::~TDriver() {
    if (thread_) new std::shared_ptr<TDriverThread>(std::move(thread_));  // left alone on purpose
}

std::shared_ptr<TDriverThread> TDriver::Thread() const {
    std::lock_guard<rtl::CriticalSection> guard(lock_);
    return thread_;
}

bool TDriver::Running() const { return Thread() != nullptr; }

void TDriver::Create(const std::wstring& progId) {
    std::shared_ptr<TDriverThread> thread = Thread();
    if (!thread) {
        thread = std::make_shared<TDriverThread>();
        std::lock_guard<rtl::CriticalSection> guard(lock_);
        thread_ = thread;
    }
    thread->Run([&](ComPtr<IDispatch>& object) {
        object.Reset();
        CLSID clsid;
        HRESULT hr = CLSIDFromProgID(progId.c_str(), &clsid);
        if (FAILED(hr)) throw rtl::EOleError(OleErrorMessage(hr, nullptr));
        ComPtr<IDispatch> created;
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(created.GetAddressOf()));
        if (FAILED(hr)) throw rtl::EOleError(OleErrorMessage(hr, nullptr));
        object = created;
    });
}

void TDriver::Stop() noexcept {
    std::shared_ptr<TDriverThread> thread;
    {
        std::lock_guard<rtl::CriticalSection> guard(lock_);
        thread.swap(thread_);
    }
    if (thread) thread->Stop();
}

DispatchResult TDriver::Call(const wchar_t* name, WORD flags, std::vector<DispatchArg> args, DWORD* elapsedMs) {
    std::shared_ptr<TDriverThread> thread = Thread();
    if (!thread) throw rtl::EOleError(kNoDriver);
    DispatchResult result;
    thread->Run([&](ComPtr<IDispatch>& object) {
        DWORD start = GetTickCount();
        result = CallByName(object.Get(), name, flags, args);
        if (elapsedMs) *elapsedMs = GetTickCount() - start;
    });
    return result;
}

namespace {
constexpr WORD kRead = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
constexpr WORD kWrite = DISPATCH_PROPERTYPUT;
constexpr WORD kMethod = DISPATCH_METHOD;
}  // namespace

int32_t TDriver::GetEnable() { return Call(L"Enable", kRead, {}).number; }
void TDriver::PutEnable(int32_t value) { Call(L"Enable", kWrite, {DispatchArg::Int(value, true)}); }
std::string TDriver::Version() { return Call(L"Version", kRead, {}).text; }
int32_t TDriver::GetRunStrState(int32_t line) {
    return Call(L"GetRunStrState", kMethod, {DispatchArg::Int(line)}).number;
}
void TDriver::PutCursor(int32_t value) { Call(L"Cursor", kWrite, {DispatchArg::Int(value)}); }
DWORD TDriver::PutBrightness(int32_t level) {
    DWORD elapsed = 0;
    Call(L"Brightness", kWrite, {DispatchArg::Int(level, true)}, &elapsed);
    return elapsed;
}
int32_t TDriver::PortNumber() { return Call(L"PortNumber", kRead, {}).number; }
void TDriver::ShowVisual() { Call(L"ShowVisual", kMethod, {}); }
void TDriver::EnterStr(int32_t position, const std::string& text, bool textByRef) {
    Call(L"EnterStr", kMethod, {DispatchArg::Int(position), DispatchArg::Text(text, textByRef)});
}
void TDriver::CursorInBeg() { Call(L"CursorInBeg", kMethod, {}); }
void TDriver::ClearDispl() { Call(L"ClearDispl", kMethod, {}); }
void TDriver::VFDRunStr(const std::string& text) { Call(L"VFDRunStr", kMethod, {DispatchArg::Text(text, true)}); }
void TDriver::StartRunString(const std::string& text, int32_t line, int32_t delay, int32_t roundCount,
                             int32_t reserved, int32_t distance) {
    Call(L"StartRunString", kMethod,
         {DispatchArg::Text(text, true), DispatchArg::Int(line), DispatchArg::Int(delay, true),
          DispatchArg::Int(roundCount, true), DispatchArg::Int(reserved), DispatchArg::Int(distance, true)});
}
void TDriver::StopRunString(int32_t line) { Call(L"StopRunString", kMethod, {DispatchArg::Int(line)}); }

}  // namespace library
