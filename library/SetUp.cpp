// The settings dialog's view of the library: SettingsDialogHost over the process-wide state,
// the driver object, the programme timers and cnf.ini. The one dialog (SettingsDialog()) and
// this host live as long as the library; the dialog's window exists only while SetUp
// shows it, on the host's thread. Every call that runs the library's display code is a
// boundary of its own (Boundary.h): a hardware fault in it gives back what the library
// held and reaches the dialog as an error.
#include "SetUp.h"

#include "Boundary.h"
#include "Checker.h"
#include "CnfAndRegistry.h"
#include "Programmes.h"
#include "SettingsDialog.h"
#include "SettingsDialogHost.h"
#include "Settings.h"
#include "State.h"

namespace library {

namespace {

class LibraryHost : public ui::SettingsDialogHost {
public:
    HWND OwnerWindow() override { return library::OwnerWindow(); }
    bool UseDriverObject() override { return library::UseDriverObject; }
    bool DriverCreated() override { return library::DriverCreated.load(); }
    bool CanShowProgrammes() override { return BackEndCreated(); }
    bool ComponentPresent() override { return Driver.Present(); }
    uint16_t DisplayPort() override { return library::DisplayPort.load(); }
    void SetDisplayPort(uint16_t port) override { library::DisplayPort = port; }
    void SetDisplayEnabled(int32_t enabled) override { library::DisplayEnabled = enabled; }
    int32_t DisplayBrightness() override { return library::DisplayBrightness.load(); }
    void SetDisplayBrightness(int32_t level) override { library::DisplayBrightness = level; }
    uint32_t BrightnessTimeOut() override { return library::BrightnessTimeOut.load(); }
    void SetDisplayReady(bool ready) override { library::DisplayReady = ready; }

    ui::Programmes GetProgrammes() override {
        // Before the first CreateDLl the dialog shows, and OK stores, what is stored.
        if (!ProgrammesRead()) ReadProgrammes(config::ReadCnfSection(kSettingsSection));
        return {PowerOnInfo, TimeOutInfo, OnSaleInfo, OnExitInfo};
    }
    void SetProgrammes(const ui::Programmes& p) override {
        PowerOnInfo = p.PowerOn;
        TimeOutInfo = p.TimeOut;
        OnSaleInfo = p.OnSale;
        OnExitInfo = p.OnExit;
    }

    bool ApplyBrightness() override {
        // The direct line has no brightness command and nothing to time: a display on
        // its port counts as answering.
        if constexpr (!library::UseDriverObject) return DirectDisplayCreated.load();
        return CallRecovering([] { return library::ApplyBrightness(); });
    }
    void ShowProgramme(const TDisplayInfo& programme) override {
        RunRecovering([&] { library::ShowProgramme(programme); });
    }
    int32_t DriverPortNumber() override {
        return CallRecovering([] { return Driver.PortNumber(); });
    }
    int32_t DriverEnable() override {
        return CallRecovering([] { return Driver.GetEnable(); });
    }
    void DriverShowVisual() override {
        RunRecovering([] { Driver.ShowVisual(); });
    }

    void StopTimers() override { library::StopTimers(); }
    void StartWaitTimer() override { tmWaitTimer.Start(); }
    void SetTimerIntervals(double afterSaleTimeOut, double waitTimeOut) override {
        tmAfterSale.SetInterval(TimeOutToMs(afterSaleTimeOut));
        tmWaitTimer.SetInterval(TimeOutToMs(waitTimeOut));
    }

    void SaveSettings(uint16_t port, int32_t enabled, int32_t brightness) override {
        WriteDisplaySettings(port, enabled, brightness);
    }
    void SaveProgrammes(const ui::Programmes& p) override {
        WriteDisplayInfo(p.PowerOn, "PowerOn");
        WriteDisplayInfo(p.TimeOut, "TimeOut");
        WriteDisplayInfo(p.OnSale, "OnSale");
        WriteDisplayInfo(p.OnExit, "OnExit");
    }

    void LogWarning(const std::string& message) override { LogMessage(message, logging::llWarning); }
    void LogError(const std::string& message) override { LogMessage(message, logging::llError); }
};

LibraryHost& Host() {
    static LibraryHost host;
    return host;
}

// Made on the first SetUp, on the host's thread; its records and line tags persist
// between showings like those of the form the host's library kept.
ui::TSettingsDialog& SettingsDialog() {
    static ui::TSettingsDialog form(Host());
    return form;
}

}  // namespace

void SetUpOp() { ui::SetUp(SettingsDialog(), Host()); }

}  // namespace library
