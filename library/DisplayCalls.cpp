#include "DisplayCalls.h"

#include <cstring>
#include <mutex>

#include "DirectBackend.h"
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

void ShowDataOp(double litres, double price) {
    if (!BackEndCreated()) return;
    LogMessage("Обращение к устаревшему методу ShowData()", logging::llWarning);
    if (!DisplayReady) return;
    std::lock_guard<TDisplayLock> lock(DisplayLock);
    StopRunningAndClear();
    StopTimers();
    const rtl::FormatSettings settings = rtl::FormatSettings::UserLocale();
    const std::string line1 = PriceLine(litres, price, settings), line2 = SumLine(litres, price, settings);
    if constexpr (UseDriverObject) {
        Driver.EnterStr(0, line1, false);
        Driver.EnterStr(20, line2, false);
    } else {
        Direct().ShowUpperLine(line1);
        Direct().ShowLowerLine(line2);
    }
    StartTimers();
}

void ShowLineAtOp(uint32_t position, const std::string& text) {
    const DWORD start = GetTickCount();
    if (DisplayReady) {
        std::lock_guard<TDisplayLock> lock(DisplayLock);
        if (IsCommand(text)) {
            // Any other command is ignored: nothing shown, nothing changed.
            if (IsEndSaleCommand(text)) {
                StopTimers();
                StartTimers();
            }
        } else {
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
                Direct().CursorHome();
                Direct().MoveCursor(cell.column, cell.line);
                // The display shows code page 866 after its start-up: the host's Russian
                // letters are translated, its bytes below 80 go out as they are.
                Direct().WriteHostText(text);
            }
            tmWaitTimer.Start();
        }
    }
    const DWORD elapsed = GetTickCount() - start;  // unsigned: a wrap of the counter is harmless
    if (elapsed > kSlowShowLineAtMs && DisplayLog)
        DisplayLog->LogFmt("Операция ShowLineAt() заняла длительное время: %d мс", {elapsed}, logging::llWarning);
}

void ScrollLineOp(const std::string& text) {
    if (!DisplayReady) return;
    std::lock_guard<TDisplayLock> lock(DisplayLock);
    if constexpr (UseDriverObject) {
        Driver.ClearDispl();
        Driver.VFDRunStr(text);
    } else {
        // The programme lines that the library moves stop first; the text then runs as
        // the device's own running string.
        StopRunningAndClear();
        Direct().ScrollText(text);
    }
}

void ClearOp() {
    if (!DisplayReady) return;
    std::lock_guard<TDisplayLock> lock(DisplayLock);
    if constexpr (UseDriverObject)
        Driver.ClearDispl();
    else
        StopRunningAndClear();  // no programme line of the library's may move on after it
}

}  // namespace library
