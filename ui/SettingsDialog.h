// TSettingsDialog, the settings dialog: the operator edits the four display programmes,
// chooses the brightness and tries each programme on the display. One instance lives
// as long as the library; its working copies of the programmes and the line tags of
// the two line lists persist between showings, the window does not.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "Dialog.h"
#include "SettingsDialogHost.h"

namespace ui {

class TSettingsDialog : public Dialog {
public:
    // Tags of a line list: which line its controls show.
    static constexpr int kLineNone = 0;
    static constexpr int kLine1 = 101;
    static constexpr int kLine2 = 102;

    explicit TSettingsDialog(SettingsDialogHost& host);

    // Shows the dialog modally on the calling thread, owned by the host's window.
    // True when it was closed with OK. Raises EOSError when it cannot be shown.
    bool ShowModal();

    // The working copies FPowerOn, FTimeOut, FOnSale, FOnExit.
    Programmes WorkingCopies() const;
    // The command set chosen when the dialog last closed ("CD5220", "ESCPOS"); empty in
    // the component build.
    const std::string& ChosenCommandSet() const { return commandSet_; }
    void SetWorkingCopies(const Programmes& programmes);

    int PowerOnLineTag() const noexcept { return powerOnLineTag_; }
    int TimeOutLineTag() const noexcept { return timeOutLineTag_; }

    // One set of controls that serves both lines of a programme.
    struct LineGroup {
        int list, text, circle, count, distance, delay;
        int timeOutPicker;  // 0: the group has none
    };

private:

    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void HandleError() noexcept override;

    void InitControls();
    void PlaceControls(int dx, int dy, bool initial);
    void CloseWith(int result);

    // Handlers.
    void FormShow();
    void cbPowerOnSelectLineSelect();
    void cbSelectLineSelect();
    void OKBtnClick();
    void Button1Click(int tag);
    void Button5Click();
    void btnShowVisualClick();

    void SwitchLine(const LineGroup& group, config::TDisplayInfo& info, int& tag);
    void StoreShownLine(const LineGroup& group, config::TDisplayInfo& info, int& tag);
    void ShowNoDriverMessage();

    // Control access in the host's code page.
    std::string Text(int id) const;
    void SetText(int id, const std::string& text);
    int32_t SpinValue(int id) const;
    void SetSpinValue(int id, int32_t value);
    bool Checked(int id) const;
    void SetChecked(int id, bool checked);
    double PickerTime(int id) const;
    void SetPickerTime(int id, double time);
    int ListIndex(int id) const;
    void SetListIndex(int id, int index);

    SettingsDialogHost& host_;
    config::TDisplayInfo FPowerOn;
    config::TDisplayInfo FTimeOut;
    config::TDisplayInfo FOnSale;
    config::TDisplayInfo FOnExit;
    int powerOnLineTag_ = kLineNone;
    int timeOutLineTag_ = kLineNone;
    int brightnessIndex_ = 3;  // the choice of cbBrightness, kept between showings
    std::string commandSet_;   // the direct build's choice at the last closing; empty: none

    // Window state of one showing.
    UniqueFont boldFont_;
    SIZE designClient_{};
    SIZE minTrack_{};
    bool placed_ = false;
};

// The export SetUp: with the driver object, copy the programmes in, show the dialog,
// and after OK copy them back, set the timer intervals and store the settings (the
// display settings only while a component is there to read them from); with the direct
// back-end only show the dialog. A call while the dialog is open does nothing but log.
// Failures are shown in a message box owned by the host's window, never raised.
void SetUp(TSettingsDialog& form, SettingsDialogHost& host) noexcept;

// Time of day of a date-time (a fraction of a day, whole days dropped) in whole
// milliseconds; 0 for values that are not numbers.
uint32_t TimeOfDayMs(double dateTime) noexcept;

}  // namespace ui
