// The settings dialog's view of the library: SettingsDialogHost over the process-wide state,
// the driver object, the programme timers and cnf.ini. The one dialog (SettingsDialog()) and
// this host live as long as the library; the dialog's window exists only while SetUp
// shows it, on the host's thread. What it asks of the display (a test, the brightness,
// the component's own window, the timers) is asked of the display thread and waited for
// only as long as the display may take to answer; what it changes there runs there in
// order, also when the display is slow.
#include "SetUp.h"

#include "Boundary.h"
#include "Checker.h"
#include "DirectBackend.h"
#include "DisplayThread.h"
#include "Exceptions.h"
#include "CnfAndRegistry.h"
#include "Programmes.h"
#include "SettingsDialog.h"
#include "SettingsDialogHost.h"
#include "Settings.h"
#include "State.h"

#include <memory>

namespace library {

namespace {

// Runs `fn` on the display thread and gives back its answer; raises what it raised, or
// that the display did not answer in time.
template <class R, class F>
R Ask(F fn) {
    auto answer = std::make_shared<R>();
    AskDisplayThread([answer, fn] { *answer = fn(); }, BrightnessTimeOut);
    return *answer;
}

// Changes what the display thread works with, in order with its other work; also when
// the display is slow, in which case it happens later.
void Change(std::function<void()> change) {
    TJob job;
    job.prefix = "TPropForm: ";
    job.draw = std::move(change);
    RunOnDisplayThread(std::move(job), BrightnessTimeOut);
}

class LibraryHost : public ui::SettingsDialogHost {
public:
    HWND OwnerWindow() override { return library::OwnerWindow(); }
    bool UseDriverObject() override { return library::UseDriverObject; }
    bool DriverCreated() override { return library::DriverCreated.load(); }
    bool CanShowProgrammes() override { return BackEndCreated(); }
    std::string CommandSet() override {
        // What cnf.ini says now: the choice of the next start, which the dialog changes.
        const auto snapshot = config::ReadCnfSection(kSettingsSection);
        const auto set = display::ParseCommandSet(snapshot.ReadQuotedString("CustDisplayCommandSet", "CD5220", '`'));
        return display::CommandSetName(set.value_or(display::CommandSet::Cd5220));
    }
    void SaveCommandSet(const std::string& name) override {
        config::WriteCnfString(kSettingsSection, "CustDisplayCommandSet", name);
    }
    bool CanSetBrightness() override {
        if constexpr (library::UseDriverObject) return library::DriverCreated.load();
        // Only the ESC/POS set has a brightness command; the screen dims its letters.
        return DirectDisplayCreated && DisplayCommandSet != display::CommandSet::Cd5220;
    }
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
        auto set = [p] {
            PowerOnInfo = p.PowerOn;
            TimeOutInfo = p.TimeOut;
            OnSaleInfo = p.OnSale;
            OnExitInfo = p.OnExit;
        };
        if (DisplayThreadRunning())
            Change(set);
        else
            set();
    }

    bool ApplyBrightness() override {
        // The direct line is not read back, so there is nothing to time: a display on
        // its port counts as answering. Its command set may have no brightness.
        if constexpr (!library::UseDriverObject) {
            if (!DirectDisplayCreated) return false;
            try {
                return Ask<bool>([] { return library::ApplyDirectBrightness(); });
            } catch (const rtl::EExternalException&) {
                throw;
            } catch (...) {
                return false;  // the line refused it, or no display thread
            }
        }
        try {
            return Ask<bool>([] { return library::ApplyBrightness(); });
        } catch (const rtl::EExternalException&) {
            throw;  // a fault in the component is a defect to report
        } catch (...) {
            return false;  // no display thread, or no answer in time
        }
    }
    void ShowProgramme(const TDisplayInfo& programme) override {
        Ask<bool>([programme] {
            library::ShowProgramme(programme);
            return true;
        });
    }
    int32_t DriverPortNumber() override {
        return Ask<int32_t>([] { return Driver.PortNumber(); });
    }
    int32_t DriverEnable() override {
        return Ask<int32_t>([] { return Driver.GetEnable(); });
    }
    void DriverShowVisual() override {
        // The component's window is owned by the active window of the thread that calls
        // it: the display thread shares the host thread's input state for the call, so
        // that window is the dialog, and the window stays modal over it after the wait.
        const DWORD hostThread = GetCurrentThreadId();
        try {
            Ask<bool>([hostThread] {
                const DWORD self = GetCurrentThreadId();
                const bool attached = self != hostThread && AttachThreadInput(self, hostThread, TRUE);
                auto detach = rtl::MakeScopeExit([&] {
                    if (attached) AttachThreadInput(self, hostThread, FALSE);
                });
                Driver.ShowVisual();
                return true;
            });
        } catch (const EDisplayNotAnswering&) {
            // Still open after the wait: the window is modal over the dialog, whose loop
            // goes on serving it; what the call raises later is logged.
        }
    }

    void StopTimers() override {
        if (DisplayThreadRunning())
            Change([] { library::StopTimers(); });
        else
            library::StopTimers();  // no system timer outside a working period
    }
    void StartWaitTimer() override {
        // Outside a working period no programme may start.
        if (DisplayThreadRunning()) Change([] { tmWaitTimer.Start(); });
    }
    void SetTimerIntervals(double afterSaleTimeOut, double waitTimeOut) override {
        const uint32_t afterSale = TimeOutToMs(afterSaleTimeOut), wait = TimeOutToMs(waitTimeOut);
        auto set = [afterSale, wait] {
            tmAfterSale.SetInterval(afterSale);
            tmWaitTimer.SetInterval(wait);
        };
        if (DisplayThreadRunning())
            Change(set);
        else
            set();  // stopped timers: nothing is armed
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
