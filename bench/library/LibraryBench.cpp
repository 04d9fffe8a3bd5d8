// Measures the library through its exports, called as the host calls them, and sets
// each figure against a reference taken in the same run:
//   exports [calls]   cost per call of each display export against the same member
//                     calls made directly by this thread on its own object of the
//                     component double (late-bound, GetIDsOfNames and Invoke per call,
//                     as the host's run-time makes them), and against the time the
//                     export's bytes take on the display's line at 9600 baud
//   create [rounds]   CreateDLl against plain GetPrivateProfileStringA reads of the
//                     44 keys it reads from cnf.ini
//   memory [calls]    private bytes and handles before and after `calls` calls of
//                     each export, and of as many CreateDLl/CloseDLl pairs / 20
//   idle [seconds]    CPU time of a host that only pumps messages, with the library
//                     started, against the same host without it
//   slow [seconds]    a display whose every component call takes 3 s, probed by the
//                     checker: the longest time the host's thread was held by one
//                     export and by one message of its loop, against the answer limit
//   running [seconds] the direct build with its idle programme on the display: the
//                     share of the line's 9600 baud that running programme lines take,
//                     and the CPU time of the process and of the host's thread, against
//                     the same programme with static lines
//   screen [seconds]  the direct build with the customer's screen as its display
//                     (CustDisplayCommandSet SCREEN; run under xvfb-run): the CPU time
//                     of the process and of the host's thread while a running string
//                     or programme lines glide, against the same screen with static
//                     lines
// The library is CustomerDisplay.dll next to this program, or the one named by
// CD_LIBRARY; the component double next to this program is registered with regsvr32
// first. For the direct build run it under serial/tests/with-pty.sh: the display's
// port is then the pseudo-terminal, and a reader drains the far end. cnf.ini is put
// back as it was.
#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../StartupKeys.h"
#include "DirectDisplay.h"
#include "PtyPeer.h"
#include "DrvDsplControl.h"
#include "Format.h"
#include "LogWriter.h"
#include "ReliabilitySupport.h"
#include "TestHost.h"
#include "TestSupport.h"

using testhost::TestHost;

namespace {

double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::string LibraryPath() {
    char buffer[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableA("CD_LIBRARY", buffer, MAX_PATH);
    if (n > 0 && n < MAX_PATH) return buffer;
    return testsupport::ExeDir() + "CustomerDisplay.dll";
}

// Counts the bytes the direct driver would queue, without a port.
class CountingPort : public serial::TComPort {
public:
    explicit CountingPort(size_t* bytes) : serial::TComPort(0), bytes_(bytes) {}
    size_t PutBlock(const void*, size_t count) override {
        *bytes_ += count;
        return count;
    }
    void SetBaudRate(uint32_t) override {}
    void SetDataBits(uint8_t) override {}
    void SetStopBits(uint8_t) override {}
    void SetParity(uint8_t) override {}

private:
    size_t* bytes_;
};

size_t LineBytes(const std::function<void(display::TCustomerDisplay&)>& operations) {
    size_t bytes = 0;
    display::TCustomerDisplay device(std::make_unique<CountingPort>(&bytes));
    bytes = 0;
    operations(device);
    return bytes;
}

// Under with-pty.sh (the direct build): takes everything off the display's line, as
// the display would, so that the port never backs up.
class LineDrain {
public:
    LineDrain() {
        setup_ = ptytest::ReadPtySetup();
        if (!setup_.Available()) return;
        peer_ = std::make_unique<ptytest::PtyPeer>(setup_.peerPort);
        thread_ = std::thread([this] {
            while (!stop_) bytes_ += peer_->ReadUntilQuiet(50, 200).size();
        });
    }
    ~LineDrain() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool Active() const { return setup_.Available(); }
    int Port() const { return setup_.port; }
    size_t Bytes() const { return bytes_; }

private:
    ptytest::PtySetup setup_;
    std::unique_ptr<ptytest::PtyPeer> peer_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> bytes_{0};
};

// A session as the host has it: the double registered, empty cnf.ini (the display's
// port on the pseudo-terminal when there is one), the library loaded and started.
struct Session {
    testsupport::CnfIniBackup cnf;
    LineDrain line;
    std::unique_ptr<TestHost> host;
    explicit Session(bool start = true) {
        testsupport::RegisterDouble();
        if (line.Active()) {
            testsupport::WriteCnfRaw("CustDisplayPortNum", std::to_string(line.Port()));
            testsupport::WriteCnfRaw("CustDisplayEnabled", "1");
        }
        host = std::make_unique<TestHost>(LibraryPath());
        if (!host->Loaded()) {
            std::fprintf(stderr, "cannot load %s\n", LibraryPath().c_str());
            std::exit(2);
        }
        if (start) host->CreateDLl(reinterpret_cast<void*>(0x1000));
    }
    ~Session() {
        host->CloseDLl();
        host.reset();
    }
};

// The reference of the exports: member calls made directly by this thread on its own
// object of the double, late-bound as the host's run-time makes them (the arguments
// built for every call, the name looked up for every call or, with `keepIds`, once).
class DirectObject {
public:
    explicit DirectObject(bool keepIds) : DirectObject() { keepIds_ = keepIds; }
    struct Arg {
        enum Kind { Int, IntRef, Text, TextRef } kind;
        int32_t number;
        const std::string* text;
    };
    ~DirectObject() {
        if (object_) object_->Release();
    }
    DirectObject(const DirectObject&) = delete;
    DirectObject& operator=(const DirectObject&) = delete;
    bool Made() const { return object_ != nullptr; }

    void Call(const wchar_t* name, std::initializer_list<Arg> args) {
        DISPID id = DISPID_UNKNOWN;
        auto kept = ids_.find(name);
        if (kept != ids_.end()) {
            id = kept->second;
        } else {
            LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
            if (FAILED(object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) failures_++;
            if (keepIds_) ids_[name] = id;
        }
        const size_t n = args.size();
        VARIANT slots[6];
        LONG numbers[6];
        BSTR texts[6] = {};
        size_t i = 0;
        for (const Arg& a : args) {
            VARIANT& v = slots[n - 1 - i];
            VariantInit(&v);
            if (a.kind == Arg::Text || a.kind == Arg::TextRef) {
                int length = MultiByteToWideChar(1251, 0, a.text->data(), static_cast<int>(a.text->size()), nullptr, 0);
                texts[i] = SysAllocStringLen(nullptr, static_cast<UINT>(length));
                MultiByteToWideChar(1251, 0, a.text->data(), static_cast<int>(a.text->size()), texts[i], length);
            }
            switch (a.kind) {
            case Arg::Int: v.vt = VT_I4; v.lVal = a.number; break;
            case Arg::IntRef: numbers[i] = a.number; v.vt = VT_I4 | VT_BYREF; v.plVal = &numbers[i]; break;
            case Arg::Text: v.vt = VT_BSTR; v.bstrVal = texts[i]; break;
            case Arg::TextRef: v.vt = VT_BSTR | VT_BYREF; v.pbstrVal = &texts[i]; break;
            }
            ++i;
        }
        DISPPARAMS params = {n ? slots : nullptr, nullptr, static_cast<UINT>(n), 0};
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO excep = {};
        UINT argErr = 0;
        if (FAILED(object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, &excep,
                                   &argErr)))
            failures_++;
        VariantClear(&result);
        for (BSTR t : texts) SysFreeString(t);
    }
    int Failures() const { return failures_; }

private:
    DirectObject() {
        CLSID clsid;
        if (SUCCEEDED(CLSIDFromProgID(L"DrvDspl.v1_2", &clsid)))
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&object_));
    }

    IDispatch* object_ = nullptr;
    bool keepIds_ = false;
    std::map<const wchar_t*, DISPID> ids_;  // by the address of the literal
    int failures_ = 0;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Exports(int calls) {
    Session session;
    TestHost& host = *session.host;
    DirectObject byName(false), byId(true);
    const bool reference = !session.line.Active();  // the direct build has no component to compare with
    if (reference && (!byName.Made() || !byId.Made())) {
        std::fprintf(stderr, "cannot make the double for the reference\n");
        std::exit(2);
    }
    using A = DirectObject::Arg;
    const std::string text = "ЦЕНА 52,90 ЗА ЛИТР";  // 18 characters
    const std::string line1 = "Цена 52,90 Л 20,00", line2 = "Сумма  1058,00";
    auto clear = [](DirectObject& direct) {
        direct.Call(L"StopRunString", {{A::Int, 1, nullptr}});
        direct.Call(L"StopRunString", {{A::Int, 2, nullptr}});
        direct.Call(L"ClearDispl", {});
    };
    struct Row {
        const char* name;
        std::function<void()> call;
        std::function<void(DirectObject&)> members;  // the same component calls, made directly
        std::function<void(display::TCustomerDisplay&)> bytes;
    } rows[] = {
        {"ShowLineAt", [&] { host.ShowLineAt(20, text); },
         [&](DirectObject& direct) {
             clear(direct);
             direct.Call(L"CursorInBeg", {});
             direct.Call(L"EnterStr", {{A::Int, 20, nullptr}, {A::TextRef, 0, &text}});
         },
         [&](display::TCustomerDisplay& d) {
             d.ClearDisplay();
             d.CursorHome();
             d.MoveCursor(1, 2);
             d.WriteText(text);
         }},
        {"ShowData", [&] { host.ShowData(20, 52.9); },
         [&](DirectObject& direct) {
             clear(direct);
             direct.Call(L"EnterStr", {{A::Int, 0, nullptr}, {A::Text, 0, &line1}});
             direct.Call(L"EnterStr", {{A::Int, 20, nullptr}, {A::Text, 0, &line2}});
         },
         [&](display::TCustomerDisplay& d) {
             d.ClearDisplay();
             d.ShowUpperLine(line1);
             d.ShowLowerLine(line2);
         }},
        {"ScrollLine", [&] { host.ScrollLine(text); },
         [&](DirectObject& direct) {
             direct.Call(L"ClearDispl", {});
             direct.Call(L"VFDRunStr", {{A::TextRef, 0, &text}});
         },
         [&](display::TCustomerDisplay& d) {
             d.ClearDisplay();
             d.ScrollText(text);
         }},
        {"Clear", [&] { host.Clear(); }, [&](DirectObject& direct) { direct.Call(L"ClearDispl", {}); },
         [&](display::TCustomerDisplay& d) { d.ClearDisplay(); }},
    };
    // ShowData writes a log record at every call ("Обращение к устаревшему методу
    // ShowData()"): the same record through the same log writer is measured with it, so
    // that what the library adds to the member calls can be told from the record's cost.
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string scratch = std::string(temp) + "cd_bench_showdata_record.log";
    auto recordLog = std::make_unique<logging::TLDSLogger>(scratch);
    recordLog->SetPrefix("[ver 2,00]");
    auto record = [&] { recordLog->Log("Обращение к устаревшему методу ShowData()", logging::llWarning); };

    // The export and its references in turns, in rounds, so that the load of a shared
    // machine falls on all alike; the medians of the rounds are compared.
    constexpr int kRounds = 20;
    const int perRound = std::max(1, calls / kRounds);
    std::printf("%d calls each through %s, in %d rounds\n", perRound * kRounds, LibraryPath().c_str(), kRounds);
    std::printf("%-12s %8s %9s %6s %9s %6s %6s %8s %8s\n", "export", "us/call", "by name", "ratio", "by id",
                "ratio", "bytes", "line us", "of line");
    auto timeLoop = [&](const std::function<void()>& fn) {
        const double start = Now();
        for (int i = 0; i < perRound; ++i) fn();
        return (Now() - start) / perRound * 1e6;
    };
    for (const Row& row : rows) {
        const bool logs = std::string(row.name) == "ShowData";
        auto viaName = [&] { row.members(byName); };
        auto viaId = [&] { row.members(byId); };
        for (int i = 0; i < 20; ++i) {  // warm up
            row.call();
            if (!reference) continue;
            viaName();
            viaId();
        }
        std::vector<double> exported, named, kept, withoutRecord, recordCost;
        for (int r = 0; r < kRounds; ++r) {
            exported.push_back(timeLoop(row.call));
            if (!reference) continue;
            named.push_back(timeLoop(viaName));
            kept.push_back(timeLoop(viaId));
            if (!logs) continue;
            recordCost.push_back(timeLoop(record));
            withoutRecord.push_back(exported.back() - recordCost.back());
        }
        const double perCall = Median(exported);
        const double perName = reference ? Median(named) : 0, perId = reference ? Median(kept) : 0;
        size_t bytes = LineBytes(row.bytes);
        double line = bytes * 10.0 / 9600.0 * 1e6;
        auto ratio = [&](double a, double b) { return reference ? a / b : 0.0; };
        std::printf("%-12s %8.1f %9.1f %6.2f %9.1f %6.2f %6u %8.0f %8.3f\n", row.name, perCall, perName,
                    ratio(perCall, perName), perId, ratio(perCall, perId), static_cast<unsigned>(bytes), line,
                    perCall / line);
        if (reference && logs) {
            const double rest = Median(withoutRecord);
            std::printf("%-12s %8.1f %9.1f %6.2f %9.1f %6.2f   its log record %.1f us in the same rounds\n",
                        " w/o record", rest, perName, rest / perName, perId, rest / perId, Median(recordCost));
        }
    }
    if (byName.Failures() + byId.Failures())
        std::printf("direct calls failed: %d\n", byName.Failures() + byId.Failures());
    if (!host.Violations().empty()) std::printf("host violations: %s\n", host.Violations()[0].c_str());
    recordLog.reset();
    DeleteFileA(scratch.c_str());
    if (session.line.Active()) {
        TestHost::Pump(500);
        std::printf("bytes taken off the line: %u\n", static_cast<unsigned>(session.line.Bytes()));
    }
}

void Create(int rounds) {
    Session session(false);
    TestHost& host = *session.host;
    const std::string cnf = testsupport::CnfPath();
    const auto keys = StartupKeys();
    for (const auto& key : keys)
        WritePrivateProfileStringA("Port", key.c_str(), key.find("Line") != std::string::npos ? "`ТЕКСТ`" : "1",
                                   cnf.c_str());
    WritePrivateProfileStringA("Port", "CustDisplayPortNum", "0", cnf.c_str());
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, cnf.c_str());
    std::vector<double> created, plain;
    for (int r = 0; r < rounds; ++r) {
        double start = Now();
        host.CreateDLl(reinterpret_cast<void*>(0x1000));
        created.push_back(Now() - start);
        host.CloseDLl();
        start = Now();
        size_t sink = 0;
        for (const auto& key : keys) {
            char value[65535];
            sink += GetPrivateProfileStringA("Port", key.c_str(), "", value, sizeof value, cnf.c_str());
        }
        plain.push_back(Now() - start);
        if (sink == 0) std::printf("no keys read\n");
    }
    std::sort(created.begin(), created.end());
    std::sort(plain.begin(), plain.end());
    double c = created[created.size() / 2] * 1e3, p = plain[plain.size() / 2] * 1e3;
    std::printf("%d rounds, medians: CreateDLl %.2f ms, %u plain profile reads %.2f ms, ratio %.1f\n", rounds, c,
                static_cast<unsigned>(keys.size()), p, c / p);
}

void Memory(int calls) {
    Session session;
    TestHost& host = *session.host;
    // The double journals every member call in this process; empty it as the calls go
    // so that only the library's memory is measured.
    DrvDsplControl driver(testsupport::ExeDir() + "DrvDspl.dll");
    const std::string big(60000, 'Ж');
    struct Row {
        const char* name;
        int calls;
        std::function<void(int)> call;
    } rows[] = {
        {"GetVersion", calls, [&](int) { host.GetVersion(); }},
        {"ShowLineAt", calls, [&](int i) { host.ShowLineAt(i % 41, "ТЕКСТ " + std::to_string(i)); }},
        {"ShowData", calls, [&](int i) { host.ShowData(i % 100, 52.9); }},
        {"ScrollLine", calls, [&](int i) { host.ScrollLine("БЕГУЩАЯ " + std::to_string(i)); }},
        {"Clear", calls, [&](int) { host.Clear(); }},
        {"Close+Create", calls / 20, [&](int) {
             host.CloseDLl();
             host.CreateDLl(reinterpret_cast<void*>(0x1000));
         }},
        {"ShowLineAt60K", calls / 20, [&](int i) { host.ShowLineAt(i % 41, big); }},
        {"ScrollLine60K", calls / 20, [&](int) { host.ScrollLine(big); }},
        {"ShowData NaN", calls / 20, [&](int) { host.ShowData(std::nan(""), 1e300); }},
        {"Create again", calls / 100, [&](int) { host.CreateDLl(reinterpret_cast<void*>(0x1000)); }},
        {"failing Clear", calls / 20, [&](int i) {
             driver.SetFailure("ClearDispl", "сбой");
             host.Clear();
             driver.SetFailure("ClearDispl", "");
         }},
        {"all bytes", calls / 20, [&](int i) {
             std::string all;
             for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
             host.ShowLineAt(0, all);
             host.ScrollLine(all);
         }},
        {"varying big", calls / 20, [&](int i) {
             host.ShowLineAt(0, std::string(1 + static_cast<size_t>(i) * 9973 % 60000, 'Ж'));
         }},
        {"varying small", calls / 20, [&](int i) {
             host.ShowLineAt(0, std::string(1 + static_cast<size_t>(i) * 97 % 3000, 'Ж'));
         }},
        {"Scroll empty", calls / 20, [&](int) { host.ScrollLine(""); }},
        {"Scroll random", calls / 20, [&](int i) {
             std::string t(static_cast<size_t>(i % 45), ' ');
             for (size_t k = 0; k < t.size(); ++k) t[k] = static_cast<char>((i * 131 + k * 17) & 0xFF);
             host.ScrollLine(t);
         }},
        {"Scroll+Pump", calls / 20, [&](int i) {
             host.ScrollLine("БЕГУЩАЯ");
             TestHost::Pump(1);
         }},
        {"after Close", calls / 20, [&](int i) {
             if (i == 0) host.CloseDLl();
             host.ShowLineAt(0, "ПОСЛЕ");
             host.Clear();
         }},
    };
    std::printf("%-13s %8s %12s %12s %12s %12s %9s %9s\n", "export", "calls", "private", "after", "heap in use",
                "after", "handles", "threads");
    for (const Row& row : rows) {
        for (int i = 0; i < 200 && i < row.calls; ++i) row.call(i);
        TestHost::Pump(50);
        if (driver.Loaded()) driver.Reset();
        size_t bytes = reliability::PrivateBytes(), heap = reliability::HeapBytesInUse();
        DWORD handles = reliability::HandleCount();
        int threads = reliability::ThreadCount();
        for (int i = 0; i < row.calls; ++i) {
            row.call(i);
            if (i % 1000 == 999) {
                TestHost::Pump(0);
                if (driver.Loaded()) driver.Reset();
            }
        }
        TestHost::Pump(50);
        if (driver.Loaded()) driver.Reset();
        std::printf("%-13s %8d %12u %12u %12u %12u %4lu->%-4lu %4d->%-4d\n", row.name, row.calls,
                    static_cast<unsigned>(bytes), static_cast<unsigned>(reliability::PrivateBytes()),
                    static_cast<unsigned>(heap), static_cast<unsigned>(reliability::HeapBytesInUse()),
                    static_cast<unsigned long>(handles),
                    static_cast<unsigned long>(reliability::HandleCount()), threads, reliability::ThreadCount());
    }
}

double CpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& f) {
        return (static_cast<double>(f.dwHighDateTime) * 4294967296.0 + f.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

double IdleCpu(int seconds) {
    double cpu = CpuSeconds(), start = Now();
    TestHost::Pump(static_cast<DWORD>(seconds * 1000));
    return (CpuSeconds() - cpu) / (Now() - start);
}

void Idle(int seconds) {
    double without = 0, with = 0;
    {
        Session session(false);
        without = IdleCpu(seconds);
    }
    {
        Session session;
        session.host->ShowLineAt(0, "ТЕКСТ");
        with = IdleCpu(seconds);
    }
    std::printf("idle host over %d s: CPU %.4f %% of a core without the library, %.4f %% with it started\n", seconds,
                without * 100, with * 100);
}

double ThreadCpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& f) {
        return (static_cast<double>(f.dwHighDateTime) * 4294967296.0 + f.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

void Running(int seconds) {
    {
        LineDrain probe;
        if (!probe.Active()) {
            std::printf("running: needs the direct build under serial/tests/with-pty.sh (see the file's head)\n");
            return;
        }
    }
    struct Row {
        const char* name;
        bool line1, line2;
        int delay;
    } rows[] = {
        {"static lines (reference)", false, false, 0},
        {"line 2, delay 200 ms", false, true, 200},
        {"line 2, delay 100 ms", false, true, 100},
        {"line 2, no delay", false, true, 0},
        {"both lines, no delay", true, true, 0},
    };
    std::printf("idle programme on the display for %d s each, through %s\n", seconds, LibraryPath().c_str());
    std::printf("%-26s %9s %9s %13s %13s\n", "programme lines", "bytes/s", "line %", "process CPU %", "host thread %");
    for (const Row& row : rows) {
        Session session(false);
        const std::string key = "CustomerDisplay_TimeOut";
        testsupport::WriteCnfRaw(key + "Line1", "АЗС \"Северная\" 24 ч");
        testsupport::WriteCnfRaw(key + "Line2", "Кофе, чай и выпечка в магазине АЗС");
        testsupport::WriteCnfRaw(key + "OnCyrcle1", row.line1 ? "1" : "0");
        testsupport::WriteCnfRaw(key + "OnCyrcle2", row.line2 ? "1" : "0");
        testsupport::WriteCnfRaw(key + "RoundCount1", "-1");
        testsupport::WriteCnfRaw(key + "RoundCount2", "-1");
        testsupport::WriteCnfRaw(key + "Delay", std::to_string(row.delay));
        testsupport::WriteCnfRaw(key + "TimeOut",
                                 rtl::FloatToStr(0.1 / 86400, testsupport::LocaleDecimalSeparator()[0]));
        TestHost& host = *session.host;
        host.CreateDLl(reinterpret_cast<void*>(0x1000));
        host.ShowLineAt(0, "ЖДИТЕ");
        TestHost::Pump(1000);  // the idle programme comes after 0.1 s
        const size_t bytes = session.line.Bytes();
        const double cpu = CpuSeconds(), thread = ThreadCpuSeconds(), start = Now();
        TestHost::Pump(static_cast<DWORD>(seconds * 1000));
        const double wall = Now() - start;
        const double perSecond = (session.line.Bytes() - bytes) / wall;
        std::printf("%-26s %9.0f %9.1f %13.2f %13.2f\n", row.name, perSecond, perSecond * 10 / 9600 * 100,
                    (CpuSeconds() - cpu) / wall * 100, (ThreadCpuSeconds() - thread) / wall * 100);
    }
}

void Screen(int seconds) {
    struct Row {
        const char* name;
        bool scroll, line1, line2;
        int delay;
    } rows[] = {
        {"static lines (reference)", false, false, false, 0},
        {"ScrollLine, 300 ms a cell", true, false, false, 0},
        {"line 2, delay 200 ms", false, false, true, 200},
        {"both lines, delay 100 ms", false, true, true, 100},
    };
    std::printf("the customer's screen for %d s each, through %s\n", seconds, LibraryPath().c_str());
    std::printf("%-28s %13s %13s\n", "what moves", "process CPU %", "host thread %");
    for (const Row& row : rows) {
        Session session(false);
        testsupport::WriteCnfRaw("CustDisplayCommandSet", "SCREEN");
        const std::string key = "CustomerDisplay_PowerOn";
        testsupport::WriteCnfRaw(key + "Line1", "АЗС \"Северная\" 24 ч");
        testsupport::WriteCnfRaw(key + "Line2", "Кофе, чай и выпечка в магазине АЗС");
        testsupport::WriteCnfRaw(key + "OnCyrcle1", row.line1 ? "1" : "0");
        testsupport::WriteCnfRaw(key + "OnCyrcle2", row.line2 ? "1" : "0");
        testsupport::WriteCnfRaw(key + "Delay", std::to_string(row.delay));
        TestHost& host = *session.host;
        host.CreateDLl(reinterpret_cast<void*>(0x1000));
        if (!FindWindowW(L"CustomerDisplayScreen", nullptr)) {
            std::printf("screen: no screen window (the direct build under xvfb-run, see the file's head)\n");
            return;
        }
        if (row.scroll) host.ScrollLine("Кофе, чай и выпечка в магазине АЗС");
        TestHost::Pump(1000);
        const double cpu = CpuSeconds(), thread = ThreadCpuSeconds(), start = Now();
        TestHost::Pump(static_cast<DWORD>(seconds * 1000));
        const double wall = Now() - start;
        std::printf("%-28s %13.2f %13.2f\n", row.name, (CpuSeconds() - cpu) / wall * 100,
                    (ThreadCpuSeconds() - thread) / wall * 100);
    }
}

}  // namespace

void Slow(int seconds) {
    testsupport::CnfIniBackup cnf;
    testsupport::RegisterDouble();
    testsupport::WriteCnfRaw("CustDisplayPortNum", "1");
    testsupport::WriteCnfRaw("CustDisplayEnabled", "1");
    DrvDsplControl driver(testsupport::ExeDir() + "DrvDspl.dll");
    if (!driver.Loaded()) {
        std::fprintf(stderr, "cannot load the component double\n");
        std::exit(2);
    }
    driver.Reset();
    auto host = std::make_unique<TestHost>(LibraryPath());
    host->CreateDLl(reinterpret_cast<void*>(0x1000));
    for (const char* member : {"EnterStr", "CursorInBeg", "ClearDispl", "VFDRunStr", "StopRunString",
                               "StartRunString", "Brightness", "Cursor"})
        driver.SetDelay(member, 3000);
    // The host's loop: its messages, and now and then an export, as a till in a sale.
    double longestExport = 0, longestMessage = 0;
    int exports = 0, messages = 0;
    const double end = Now() + seconds;
    double nextExport = Now();
    while (Now() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            const double start = Now();
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            longestMessage = std::max(longestMessage, Now() - start);
            ++messages;
        }
        if (Now() >= nextExport) {
            const double start = Now();
            switch (exports % 4) {
            case 0: host->ShowLineAt(0, "ЦЕНА 52,90 ЗА ЛИТР"); break;
            case 1: host->ShowData(20, 52.9); break;
            case 2: host->ScrollLine("СПАСИБО"); break;
            default: host->Clear(); break;
            }
            longestExport = std::max(longestExport, Now() - start);
            ++exports;
            nextExport = Now() + 0.25;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    std::printf("every component call takes 3000 ms; answer limit 50 ms; %d s\n", seconds);
    std::printf("exports: %d, longest %.1f ms\n", exports, longestExport * 1e3);
    std::printf("messages of the host's loop: %d, longest %.1f ms\n", messages, longestMessage * 1e3);
    std::printf("brightness probes made: %d\n", [&] {
        int n = 0;
        for (const auto& call : driver.Journal()) n += call.member == "Brightness";
        return n;
    }());
    const double start = Now();
    host->CloseDLl();
    std::printf("CloseDLl: %.1f ms\n", (Now() - start) * 1e3);
    driver.Reset();
    host.reset();
}

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string what = argc > 1 ? argv[1] : "";
    const int n = argc > 2 ? std::atoi(argv[2]) : 0;
    if (what == "exports") Exports(n > 0 ? n : 2000);
    else if (what == "create") Create(n > 0 ? n : 50);
    else if (what == "memory") Memory(n > 0 ? n : 100000);
    else if (what == "idle") Idle(n > 0 ? n : 10);
    else if (what == "running") Running(n > 0 ? n : 10);
    else if (what == "slow") Slow(n > 0 ? n : 30);
    else if (what == "screen") Screen(n > 0 ? n : 10);
    else {
        std::printf("usage: library_bench exports|create|memory|idle|running|slow|screen [count]\n");
        return 64;
    }
    return 0;
}
