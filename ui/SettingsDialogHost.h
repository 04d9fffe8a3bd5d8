// What the settings dialog and SetUp need from the rest of the library: the shared
// display state, the driver object, the two programme timers, cnf.ini and the log.
// The library implements it once; the dialog's tests use a recording fake. Every call
// is made on the thread that runs SetUp (the host's user-interface thread).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "DisplayProgramme.h"

namespace ui {

// The four display programmes, in the order they are read and stored.
struct Programmes {
    config::TDisplayInfo PowerOn;
    config::TDisplayInfo TimeOut;
    config::TDisplayInfo OnSale;
    config::TDisplayInfo OnExit;
};

class SettingsDialogHost {
public:
    virtual ~SettingsDialogHost() = default;

    // The host's main window: owner of the dialog and of SetUp's error box. May be null.
    virtual HWND OwnerWindow() = 0;

    // Shared state of the library.
    virtual bool UseDriverObject() = 0;   // false: the direct back-end
    virtual bool DriverCreated() = 0;
    // Whether a programme can be shown for a test: the component was created, or the
    // direct back-end's display is on its port.
    virtual bool CanShowProgrammes() { return DriverCreated(); }
    // The direct build's command set by its cnf.ini name, and storing a new choice (it
    // takes effect at the next CreateDLl, when the display's port is opened anew).
    virtual std::string CommandSet() { return "CD5220"; }
    virtual void SaveCommandSet(const std::string& name) { (void)name; }
    // A display whose brightness the dialog can set.
    virtual bool CanSetBrightness() { return DriverCreated(); }
    // A driver object is held now: false before CreateDLl, after a CreateDLl that could
    // not make one and after CloseDLl (DriverCreated stays true then).
    virtual bool ComponentPresent() = 0;
    virtual uint16_t DisplayPort() = 0;
    virtual void SetDisplayPort(uint16_t port) = 0;
    virtual void SetDisplayEnabled(int32_t enabled) = 0;
    virtual int32_t DisplayBrightness() = 0;
    virtual void SetDisplayBrightness(int32_t level) = 0;
    virtual uint32_t BrightnessTimeOut() = 0;  // milliseconds
    virtual void SetDisplayReady(bool ready) = 0;

    // PowerOnInfo, TimeOutInfo, OnSaleInfo, OnExitInfo.
    virtual Programmes GetProgrammes() = 0;
    virtual void SetProgrammes(const Programmes& programmes) = 0;

    // Writes DisplayBrightness to the driver; true when it answered within
    // BrightnessTimeOut. Raises only for a hardware fault inside the driver.
    virtual bool ApplyBrightness() = 0;
    virtual void ShowProgramme(const config::TDisplayInfo& programme) = 0;
    // The driver object's members; each raises when the call fails or there is no object,
    // PortNumber and Enable rtl::EConvertError when the answer is not a number.
    virtual int32_t DriverPortNumber() = 0;
    virtual int32_t DriverEnable() = 0;
    virtual void DriverShowVisual() = 0;

    // tmAfterSale and tmWaitTimer.
    virtual void StopTimers() = 0;
    virtual void StartWaitTimer() = 0;
    // Intervals from the programmes' time-outs (fractions of a day).
    virtual void SetTimerIntervals(double afterSaleTimeOut, double waitTimeOut) = 0;

    // "CustDisplayPortNum", "CustDisplayEnabled", "CustDisplayBrightness" of cnf.ini.
    virtual void SaveSettings(uint16_t port, int32_t enabled, int32_t brightness) = 0;
    // WriteDisplayInfo under "PowerOn", "TimeOut", "OnSale", "OnExit", in that order.
    virtual void SaveProgrammes(const Programmes& programmes) = 0;

    virtual void LogWarning(const std::string& message) = 0;
    virtual void LogError(const std::string& message) = 0;
};

}  // namespace ui
