// Shows the settings dialog with sample programmes, for screenshots of its layout.
// Prints the dialog's window rectangle ("x y width height") once it is on screen and
// closes it after the given number of milliseconds (default 4000).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "SettingsDialog.h"
#include "WorkerThread.h"

namespace {

// Host stub for the dialog: it reports a created, present driver and returns fixed values, and
// every setter and action does nothing, so no change made in the dialog is kept.
class DemoHost : public ui::SettingsDialogHost {
public:
    HWND OwnerWindow() override { return nullptr; }
    bool UseDriverObject() override { return true; }
    bool DriverCreated() override { return true; }
    bool ComponentPresent() override { return true; }
    uint16_t DisplayPort() override { return 1; }
    void SetDisplayPort(uint16_t) override {}
    void SetDisplayEnabled(int32_t) override {}
    int32_t DisplayBrightness() override { return 4; }
    void SetDisplayBrightness(int32_t) override {}
    uint32_t BrightnessTimeOut() override { return 50; }
    void SetDisplayReady(bool) override {}
    ui::Programmes GetProgrammes() override {
        ui::Programmes p;
        p.PowerOn.Line1 = " ДОБРО ПОЖАЛОВАТЬ!";
        p.PowerOn.RoundCount1 = -1;
        p.PowerOn.RoundCount2 = -1;
        p.TimeOut.Line1 = "СПАСИБО ЗА ПОКУПКУ!";
        p.TimeOut.OnCyrcle1 = true;
        p.TimeOut.RoundCount1 = -1;
        p.TimeOut.Distance1 = 5;
        p.TimeOut.Delay = 10;
        // 1.0/1440 is one minute and 20.0/86400 is twenty seconds, both written as fractions of a
        // day.
        p.TimeOut.TimeOut = 1.0 / 1440;
        p.OnSale.Line1 = "СПАСИБО ЗА ПОКУПКУ!";
        p.OnSale.TimeOut = 20.0 / 86400;
        p.OnExit.Line1 = "КАССА ЗАКРЫТА";
        return p;
    }
    void SetProgrammes(const ui::Programmes&) override {}
    bool ApplyBrightness() override { return true; }
    void ShowProgramme(const config::TDisplayInfo&) override {}
    int32_t DriverPortNumber() override { return 1; }
    int32_t DriverEnable() override { return 1; }
    void DriverShowVisual() override {}
    void StopTimers() override {}
    void StartWaitTimer() override {}
    void SetTimerIntervals(double, double) override {}
    void SaveSettings(uint16_t, int32_t, int32_t) override {}
    void SaveProgrammes(const ui::Programmes&) override {}
    void LogWarning(const std::string&) override {}
    void LogError(const std::string&) override {}
};

// Milliseconds the dialog stays open after its rectangle is printed; main overwrites this from
// argv[1] before the watcher starts.
DWORD g_showMs = 4000;

int Watch() {
    HWND dialog = nullptr;
    // Polls for a standard dialog-class window with this exact title, pausing 20 ms between tries,
    // for at most 500 tries (about ten seconds).
    for (int i = 0; i < 500 && !dialog; ++i, Sleep(20)) dialog = FindWindowW(L"#32770", L"Настройка");
    // Main ignores this return value, so a dialog that is never found goes unreported.
    if (!dialog) return 1;
    Sleep(500);  // let it paint
    RECT r;
    GetWindowRect(dialog, &r);
    // Width and height come from right minus left and bottom minus top; the flush makes the line
    // readable at once by a process reading the pipe.
    std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    std::fflush(stdout);
    Sleep(g_showMs);
    // A posted Cancel click closes the dialog without this thread waiting on the dialog's message
    // handling.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi yields 0 for non-numeric text, which means no display time, and a negative number wraps
    // to a very large DWORD.
    if (argc > 1) g_showMs = static_cast<DWORD>(std::atoi(argv[1]));
    DemoHost host;
    ui::TSettingsDialog form(host);
    rtl::WorkerThread watcher;
    // The watcher starts before SetUp, so polling is already under way when the dialog appears.
    watcher.Start([](HANDLE) { Watch(); });
    ui::SetUp(form, host);
    // Waits at most 5000 ms for the watcher and does not check the result.
    watcher.Wait(5000);
    return 0;
}
