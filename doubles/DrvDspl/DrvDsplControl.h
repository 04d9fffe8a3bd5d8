// Control and journal of the DrvDspl test double, for tests in the same process.
//
// DrvDspl.dll is an in-process automation server (ProgID "DrvDspl.v1_2", also
// "DrvDspl"), so the object that a library under test creates lives in the test's
// own process; a test loads the same DLL file itself and reaches the shared state
// through these exports (DrvDsplControl finds them with GetProcAddress).
//
// Journal: one entry per member call, in call order: the member name, its arguments
// as text (integers in decimal, texts in code page 1251, a property write's value
// last) and the id of the calling thread.
//
// Screen model: two lines of 20 cells. EnterStr writes its text from position 0-39
// on (a text running past cell 19 continues on line 2, past cell 39 it is cut);
// position 40 or more writes nothing. ClearDispl blanks both lines and ends the
// scroll text. Running strings are kept per line (StartRunString sets the line's
// text, StopRunString empties it); VFDRunStr keeps its text as the scroll text.
//
// Behaviour of components built elsewhere, set per member (see the typedefs): a
// hardware exception inside the call, a SendMessage without time limit to a window, a
// message loop run inside the call, a text answered where a number is expected; a
// ShowVisual that opens a modal window owned by the active window; a class factory
// that refuses to make objects. Besides the journal the double counts calls that began
// while another one was in progress (DrvDspl_Nesting).
//
// Registration (DllRegisterServer, run by regsvr32): ThreadingModel from the
// environment variable DRVDSPL_THREADING ("Apartment" when unset, "none" for no value;
// "Both", "Free", "Neutral" as given).
//
// For observers in another process:
//   DRVDSPL_JOURNAL=<file>   each call is also appended to that file as one line:
//                            thread id, member, arguments, separated by tabs (cp1251).
//   DRVDSPL_SETTINGS=<list>  read when the DLL loads; items separated by ';':
//                            delay:<Member>=<ms>, fail:<Member>=<message>, norun,
//                            enable=<n>, version=<text>, port=<n>,
//                            fault:<Member>=av|div|ill, pump:<Member>=<ms>,
//                            text:<Member>=<answer>, visual.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
// Empties the journal, the screen and the running strings; forgets delays and
// failures; answers Enable 1, Version "1.2 double", PortNumber 1; running strings on.
typedef void(__stdcall* DrvDspl_Reset_t)();
// A member that sleeps `ms` milliseconds before it does its work (0 = no delay).
typedef void(__stdcall* DrvDspl_SetDelay_t)(const char* member, DWORD ms);
// A member that fails with DISP_E_EXCEPTION and this description (cp1251); null or
// empty message = the member works again.
typedef void(__stdcall* DrvDspl_SetFailure_t)(const char* member, const char* message);
// Nonzero: GetRunStrState and StartRunString fail.
typedef void(__stdcall* DrvDspl_RefuseRunStrings_t)(int refuse);
typedef void(__stdcall* DrvDspl_SetAnswers_t)(int enable, const char* version, int port);
typedef int(__stdcall* DrvDspl_JournalSize_t)();
// Entry `index` as "Member\targ1\targ2..."; its thread id in *threadId. The result is
// the full length of the entry (the copy is cut to `size` - 1), or -1 for a bad index.
typedef int(__stdcall* DrvDspl_JournalEntry_t)(int index, char* buffer, int size, DWORD* threadId);
// 0 = line 1, 1 = line 2, 2 = running string of line 1, 3 = of line 2, 4 = scroll
// text, 5 = the last value written to Enable, Brightness and Cursor ("e b c").
typedef int(__stdcall* DrvDspl_Screen_t)(int what, char* buffer, int size);
// Number of objects alive.
typedef int(__stdcall* DrvDspl_ObjectCount_t)();
// A member that raises a hardware exception after its delay, pump and send: 1 access
// violation (write of address 00000010), 2 integer division by zero, 3 illegal
// instruction; 0 = none.
typedef void(__stdcall* DrvDspl_SetFault_t)(const char* member, int kind);
// A member that sends DrvDsplSendMessage() to `window` (wParam: the calling thread's
// id, lParam: the member's DISPID) with SendMessageW, without a time limit, before its
// work; null = no more.
typedef void(__stdcall* DrvDspl_SetSendTarget_t)(const char* member, HWND window);
// A member that dispatches the calling thread's messages for `ms` milliseconds before
// its work (0 = none).
typedef void(__stdcall* DrvDspl_SetPump_t)(const char* member, DWORD ms);
// A read of the member answers this text (an automation string) instead of its
// number; null = the number again.
typedef void(__stdcall* DrvDspl_SetTextAnswer_t)(const char* member, const char* text);
// Nonzero: ShowVisual opens a modal window captioned DrvDsplVisualCaption, owned by the
// active window of the calling thread (or of the foreground thread when the calling one
// has none), and returns when it is closed.
typedef void(__stdcall* DrvDspl_SetVisualWindow_t)(int on);
// Nonzero: the class factory makes no objects (E_FAIL).
typedef void(__stdcall* DrvDspl_RefuseCreate_t)(int refuse);
// 0: calls that began while another call of the double was in progress on the same
// thread; 1: on any thread; 2: calls in progress now. Reset clears the first two.
typedef int(__stdcall* DrvDspl_Nesting_t)(int what);
}

inline UINT DrvDsplSendMessage() { return RegisterWindowMessageW(L"DrvDspl.Send"); }
constexpr wchar_t DrvDsplVisualCaption[] = L"DrvDspl: визуальная настройка";

// Typed access for tests: loads DrvDspl.dll from `path` (keeping it loaded while this
// object lives) and binds the exports.
class DrvDsplControl {
public:
    struct Call {
        std::string member;
        std::vector<std::string> args;
        DWORD threadId = 0;
    };

    explicit DrvDsplControl(const std::string& path) {
        module_ = LoadLibraryA(path.c_str());
        if (!module_) return;
        Bind(reset_, "DrvDspl_Reset");
        Bind(setDelay_, "DrvDspl_SetDelay");
        Bind(setFailure_, "DrvDspl_SetFailure");
        Bind(refuse_, "DrvDspl_RefuseRunStrings");
        Bind(answers_, "DrvDspl_SetAnswers");
        Bind(size_, "DrvDspl_JournalSize");
        Bind(entry_, "DrvDspl_JournalEntry");
        Bind(screen_, "DrvDspl_Screen");
        Bind(objects_, "DrvDspl_ObjectCount");
        Bind(fault_, "DrvDspl_SetFault");
        Bind(send_, "DrvDspl_SetSendTarget");
        Bind(pump_, "DrvDspl_SetPump");
        Bind(text_, "DrvDspl_SetTextAnswer");
        Bind(visual_, "DrvDspl_SetVisualWindow");
        Bind(refuseCreate_, "DrvDspl_RefuseCreate");
        Bind(nesting_, "DrvDspl_Nesting");
    }
    ~DrvDsplControl() {
        if (module_) FreeLibrary(module_);
    }
    DrvDsplControl(const DrvDsplControl&) = delete;
    DrvDsplControl& operator=(const DrvDsplControl&) = delete;

    bool Loaded() const {
        return module_ && reset_ && entry_ && screen_ && objects_ && fault_ && send_ && pump_ && text_ && visual_ &&
               refuseCreate_ && nesting_;
    }
    void Reset() const { reset_(); }
    void SetDelay(const std::string& member, DWORD ms) const { setDelay_(member.c_str(), ms); }
    void SetFailure(const std::string& member, const std::string& message) const {
        setFailure_(member.c_str(), message.c_str());
    }
    void RefuseRunStrings(bool refuse) const { refuse_(refuse ? 1 : 0); }
    void SetAnswers(int enable, const std::string& version, int port) const {
        answers_(enable, version.c_str(), port);
    }
    int ObjectCount() const { return objects_(); }
    enum Fault { kNoFault = 0, kAccessViolation = 1, kDivideByZero = 2, kIllegalInstruction = 3 };
    void SetFault(const std::string& member, Fault kind) const { fault_(member.c_str(), kind); }
    void SetSendTarget(const std::string& member, HWND window) const { send_(member.c_str(), window); }
    void SetPump(const std::string& member, DWORD ms) const { pump_(member.c_str(), ms); }
    void SetTextAnswer(const std::string& member, const char* text) const { text_(member.c_str(), text); }
    void SetVisualWindow(bool on) const { visual_(on ? 1 : 0); }
    void RefuseCreate(bool refuse) const { refuseCreate_(refuse ? 1 : 0); }
    int Reentries() const { return nesting_(0); }
    int Overlaps() const { return nesting_(1); }
    int CallsInProgress() const { return nesting_(2); }

    std::vector<Call> Journal() const {
        std::vector<Call> calls;
        int n = size_();
        for (int i = 0; i < n; ++i) {
            DWORD tid = 0;
            int len = entry_(i, nullptr, 0, &tid);
            if (len < 0) break;
            std::string text(static_cast<size_t>(len) + 1, '\0');
            entry_(i, &text[0], len + 1, &tid);
            text.resize(static_cast<size_t>(len));
            Call call;
            call.threadId = tid;
            size_t start = 0;
            for (;;) {
                size_t tab = text.find('\t', start);
                std::string part = text.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
                if (start == 0) call.member = part; else call.args.push_back(part);
                if (tab == std::string::npos) break;
                start = tab + 1;
            }
            calls.push_back(std::move(call));
        }
        return calls;
    }
    // Members only, in call order: "ClearDispl", "EnterStr"...
    std::vector<std::string> Members() const {
        std::vector<std::string> names;
        for (const Call& c : Journal()) names.push_back(c.member);
        return names;
    }
    std::string Screen(int what) const {
        int len = screen_(what, nullptr, 0);
        std::string text(static_cast<size_t>(len) + 1, '\0');
        screen_(what, &text[0], len + 1);
        text.resize(static_cast<size_t>(len));
        return text;
    }
    std::string Line1() const { return Screen(0); }
    std::string Line2() const { return Screen(1); }

private:
    template <typename T>
    void Bind(T& fn, const char* name) {
        fn = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }

    HMODULE module_ = nullptr;
    DrvDspl_Reset_t reset_ = nullptr;
    DrvDspl_SetDelay_t setDelay_ = nullptr;
    DrvDspl_SetFailure_t setFailure_ = nullptr;
    DrvDspl_RefuseRunStrings_t refuse_ = nullptr;
    DrvDspl_SetAnswers_t answers_ = nullptr;
    DrvDspl_JournalSize_t size_ = nullptr;
    DrvDspl_JournalEntry_t entry_ = nullptr;
    DrvDspl_Screen_t screen_ = nullptr;
    DrvDspl_ObjectCount_t objects_ = nullptr;
    DrvDspl_SetFault_t fault_ = nullptr;
    DrvDspl_SetSendTarget_t send_ = nullptr;
    DrvDspl_SetPump_t pump_ = nullptr;
    DrvDspl_SetTextAnswer_t text_ = nullptr;
    DrvDspl_SetVisualWindow_t visual_ = nullptr;
    DrvDspl_RefuseCreate_t refuseCreate_ = nullptr;
    DrvDspl_Nesting_t nesting_ = nullptr;
};
