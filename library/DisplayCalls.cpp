#include "DisplayCalls.h"

#include <cstring>
#include <functional>
#include <mutex>

#include "DirectBackend.h"
#include "DirectProgrammes.h"
#include "DisplayThread.h"
#include "Exceptions.h"
#include "Format.h"
#include "Fpu.h"
#include "Programmes.h"
#include "State.h"
#include "Text.h"

namespace library {

namespace {
constexpr size_t kLineWidth = 20;
constexpr DWORD kSlowShowLineAtMs = 500;
const char kEndSaleCommand[] = "<##ENDSALE##>";
}  // namespace

std::string HostText(const char* text) {
    if (!text) return std::string();
    int32_t length = 0;
    std::memcpy(&length, text - 4, 4);
    if (length <= 0) return std::string();
    return std::string(text, static_cast<size_t>(length));
}

uint32_t DisplayPosition(uint32_t reg) {
    uint32_t position = reg & 0xFFFF;
    return position > 40 ? 0 : position;
}

bool IsCommand(const std::string& text) { return text.find("<##") != std::string::npos; }

bool IsEndSaleCommand(const std::string& text) { return rtl::UpperCaseAscii(text) == kEndSaleCommand; }

std::string PriceLine(double litres, double price, const rtl::FormatSettings& settings) {
    rtl::FpuGuard fpu;
    return rtl::Format("Цена %5.2f Л %4.2f", {price, litres}, settings).substr(0, kLineWidth);
}

std::string SumLine(double litres, double price, const rtl::FormatSettings& settings) {
    rtl::FpuGuard fpu;
    double sum = price * litres;
    return rtl::Format("Сумма %8.2f", {sum}, settings).substr(0, kLineWidth);
}

int32_t GetVersionOp() { return LibraryVersion; }

// Each output is its drawing, which a later output supersedes while it waits, and its
// effect on the programme timers, which is kept (DisplayThread.h). The ...Op functions
// are both, run where they are called: on the display thread, or in a test.
namespace {

void ShowDataDraw(double litres, double price) {
    if (!DisplayReady) return;
    rtl::LockGuard<TDisplayLock> lock(DisplayLock);
    StopRunningAndClear();
    StopTimers();
    const rtl::FormatSettings settings = rtl::FormatSettings::UserLocale();
    const std::string line1 = PriceLine(litres, price, settings), line2 = SumLine(litres, price, settings);
    if constexpr (UseDriverObject) {
        Driver.EnterStr(0, line1, false);
        Driver.EnterStr(20, line2, false);
    } else {
        Direct().ShowLine(1, line1);
        Direct().ShowLine(2, line2);
    }
}

// ShowData and the end-of-sale command: the after-sale and idle programmes count anew.
void RestartTimers() {
    if (!DisplayReady) return;
    StopTimers();
    StartTimers();
}

void ShowLineAtDraw(uint32_t position, const std::string& text) {
    const DWORD start = GetTickCount();
    if (DisplayReady) {
        rtl::LockGuard<TDisplayLock> lock(DisplayLock);
        StopRunningAndClear();
        StopTimers();
        const uint32_t at = DisplayPosition(position);
        if constexpr (UseDriverObject) {
            Driver.CursorInBeg();
            Driver.EnterStr(static_cast<int32_t>(at), text, true);
        } else {
            // Off-screen cells (position 40) send no cursor command: the text then
            // starts at the home cell.
            const CursorCell cell = CellOf(at);
            Direct().ShowAt(cell.column, cell.line, text);
        }
    }
    const DWORD elapsed = GetTickCount() - start;  // unsigned: a wrap of the counter is harmless
    if (elapsed > kSlowShowLineAtMs && DisplayLog)
        DisplayLog->LogFmt("Операция ShowLineAt() заняла длительное время: %d мс", {elapsed}, logging::llWarning);
}

// A text shown by ShowLineAt: the idle programme counts anew, the after-sale one stops.
void RestartIdleTimer() {
    if (!DisplayReady) return;
    StopTimers();
    tmWaitTimer.Start();
}

void ScrollLineDraw(const std::string& text) {
    if (!DisplayReady) return;
    rtl::LockGuard<TDisplayLock> lock(DisplayLock);
    if constexpr (UseDriverObject) {
        Driver.ClearDispl();
        Driver.VFDRunStr(text);
    } else {
        // The programme lines that the library moves stop first; the text then runs as
        // the device's own running string, or, on a device without one, is moved by
        // the library along the lower line.
        StopRunningAndClear();
        if (Direct().HasRunningString())
            Direct().RunString(text);
        else
            RunDirectScrollLine(text);
    }
}

void ClearDraw() {
    if (!DisplayReady) return;
    rtl::LockGuard<TDisplayLock> lock(DisplayLock);
    if constexpr (UseDriverObject)
        Driver.ClearDispl();
    else
        StopRunningAndClear();  // no programme line of the library's may move on after it
}

// Hands an output over to the display thread. An output made while the display is
// switched off does nothing, as it would there; one made while the display is busy for
// longer than it may take to answer is queued and returns at once.
void HandOver(const char* prefix, std::function<void()> draw, std::function<void()> timers) {
    if (!DisplayReady || !DisplayThreadRunning()) return;
    TJob job;
    job.prefix = prefix;
    job.level = logging::llNone;
    job.output = draw != nullptr;
    job.draw = std::move(draw);
    job.timers = std::move(timers);
    RunOnDisplayThread(std::move(job), BrightnessTimeOut);
}

}  // namespace

void ShowDataOp(double litres, double price) {
    if (!BackEndCreated()) return;
    LogMessage("Обращение к устаревшему методу ShowData()", logging::llWarning);
    ShowDataDraw(litres, price);
    RestartTimers();
}

void ShowLineAtOp(uint32_t position, const std::string& text) {
    if (IsCommand(text)) {
        // Any other command is ignored: nothing shown, nothing changed.
        if (IsEndSaleCommand(text)) RestartTimers();
        return;
    }
    ShowLineAtDraw(position, text);
    RestartIdleTimer();
}

void ScrollLineOp(const std::string& text) { ScrollLineDraw(text); }

void ClearOp() { ClearDraw(); }

void ShowDataExport(double litres, double price) {
    if (!BackEndCreated()) return;
    LogMessage("Обращение к устаревшему методу ShowData()", logging::llWarning);
    HandOver("ShowData: ", [=] { ShowDataDraw(litres, price); }, &RestartTimers);
}

void ShowLineAtExport(uint32_t position, std::string text) {
    if (IsCommand(text)) {
        if (IsEndSaleCommand(text)) HandOver("ShowLineAt: ", nullptr, &RestartTimers);
        return;
    }
    HandOver("ShowLineAt: ", [position, text = std::move(text)] { ShowLineAtDraw(position, text); },
             &RestartIdleTimer);
}

void ScrollLineExport(std::string text) {
    HandOver("ScrollLine: ", [text = std::move(text)] { ScrollLineDraw(text); }, nullptr);
}

void ClearExport() { HandOver("Clear: ", &ClearDraw, nullptr); }

}  // namespace library
