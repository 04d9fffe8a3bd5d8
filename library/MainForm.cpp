/*
 * Display exports of the component build: each checks DisplayReady, holds DisplayLock and drives
 * the Driver object. Writing text first stops running strings, clears and stops the programme
 * timers so no programme replaces the new text, then restarts them or starts only the idle timer.
 * Text containing "<##" is a command and is never shown.
 */
#include "MainForm.h"

#include <cstring>
#include <mutex>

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
    // The length is the 32-bit value in the four bytes just before the characters; a length of 0
    // or less gives an empty string.
    std::memcpy(&length, text - 4, 4);
    if (length <= 0) return std::string();
    return std::string(text, static_cast<size_t>(length));
}

uint32_t DisplayPosition(uint32_t reg) {
    // Only the low 16 bits count, and a position past cell 40 falls back to 0: 0x00010005 gives 5,
    // 41 gives 0.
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

void ShowDataOp(double litres, double price) {
    // Without a driver the call is dropped silently; with one it is logged as obsolete even when
    // nothing can be shown.
    if (!DriverCreated) return;
    LogMessage("Обращение к устаревшему методу ShowData()", logging::llWarning);
    if (!DisplayReady) return;
    std::lock_guard<rtl::CriticalSection> lock(DisplayLock);
    StopRunningAndClear();
    StopTimers();
    const rtl::FormatSettings settings = rtl::FormatSettings::UserLocale();
    // Price and litres go to the upper line (cell 0), the sum to the lower (cell 20); both timers
    // then count full intervals again.
    Driver.EnterStr(0, PriceLine(litres, price, settings), false);
    Driver.EnterStr(20, SumLine(litres, price, settings), false);
    StartTimers();
}

void ShowLineAtOp(uint32_t position, const std::string& text) {
    const DWORD start = GetTickCount();
    if (DisplayReady) {
        std::lock_guard<rtl::CriticalSection> lock(DisplayLock);
        if (IsCommand(text)) {
            // Any other command is ignored: nothing shown, nothing changed.
            if (IsEndSaleCommand(text)) {
                StopTimers();
                // The end of a sale restarts both timers from now and leaves the display as it is.
                StartTimers();
            }
        } else {
            StopRunningAndClear();
            StopTimers();
            Driver.CursorInBeg();
            Driver.EnterStr(static_cast<int32_t>(DisplayPosition(position)), text, true);
            // Only the idle timer runs after a shown line; the after-sale timer stays stopped
            // until a later restart.
            tmWaitTimer.Start();
        }
    }
    // Measured even when the display is not ready, and including any wait for DisplayLock.
    const DWORD elapsed = GetTickCount() - start;  // unsigned: a wrap of the counter is harmless
    if (elapsed > kSlowShowLineAtMs && DisplayLog)
        DisplayLog->LogFmt("Операция ShowLineAt() заняла длительное время: %d мс", {elapsed}, logging::llWarning);
}

void ScrollLineOp(const std::string& text) {
    if (!DisplayReady) return;
    std::lock_guard<rtl::CriticalSection> lock(DisplayLock);
    Driver.ClearDispl();
    Driver.VFDRunStr(text);
}

void ClearOp() {
    if (!DisplayReady) return;
    std::lock_guard<rtl::CriticalSection> lock(DisplayLock);
    Driver.ClearDispl();
}

}  // namespace library
