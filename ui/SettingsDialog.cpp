#include "SettingsDialog.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <iterator>
#include <vector>

#include "Exceptions.h"
#include "Format.h"
#include "Fpu.h"
#include "StructuredGuard.h"
#include "SettingsDialogIds.h"
#include "Text.h"
#include "Win32.h"

namespace ui {
namespace {

const char kNoDriverText[] =
    "Объект драйвера не был создан. Подробности смотрите в\r\nC:\\KORB\\LogFiles\\CustomerDisplay.log";
const char kWarningCaption[] = "Внимание!";
// "СОМ" is written in Cyrillic letters in this message, as the operators know it.
const char kTestTimeOutFormat[] =
    "Превышен таймаут обращения к дисплею покупателя (%d мс)!\r\n"
    "Вероятно, заданный СОМ-порт не работает, либо он занят!";
const char kSetTimeOutFormat[] = "При обращении к дисплею покупателя был достигнут таймаут %d мс";
const char kSetUpErrorPrefix[] = "Ошибка при установке параметров дисплея покупателя: ";
const char kErrorCaption[] = "Ошибка";
const char kSetUpAgain[] = "SetUp: окно настройки уже открыто, повторный вызов пропущен";

const char kDistanceHint[] = "Расстояние между ближайшими экземплярами бегущей строки";
const char kCountHint[] =
    "Определяет, сколько кругов, которое должна пройти бегущая строка перед остановкой.\r\n"
    "При значении \"-1\" число кругов - не ограничено!";
const char kDelayHint[] = "Задержка вывода - определяет скорость перемещения бегущей строки";

const char* const kLineItems[] = {"Строка 1", "Строка 2"};
const char* const kBrightnessItems[] = {"1 (40%)", "2 (60%)", "3 (80%)", "4 (100%)"};
// The direct build's command sets: the cnf.ini name and the item shown.
struct CommandSetItem {
    const char* name;
    const char* item;
};
const CommandSetItem kCommandSetItems[] = {{"CD5220", "Режим CD5220"}, {"ESCPOS", "Режим ESC/POS (Epson)"},
                                           {"SCREEN", "Экран покупателя (монитор)"}};

constexpr int kClientWidth = 547;
constexpr int kClientHeight = 373;
constexpr int kMinWindowWidth = 553;
constexpr int kMinWindowHeight = 398;
constexpr int kDropDownHeight = 100;  // the open list below a combo box
constexpr int kMsPerDay = 86400000;

// How a control follows the form when it is resized.
enum Anchor : unsigned {
    kFixed = 0,
    kMoveX = 1,     // keeps its distance to the right edge
    kMoveY = 2,     // keeps its distance to the bottom edge
    kStretchX = 4,  // keeps both horizontal distances
};

struct Placement {
    int id;
    int x, y, width, height;  // pixels at 96 dpi in the form's client area
    unsigned anchor;
};

// Positions inside a group box are its own offsets plus the box's. Each label, check
// box and button is as wide as its text in Wine's "MS Sans Serif" 8, which is wider
// than Windows' own, and the controls of a row follow one another with a gap of 4
// pixels after a label and 8 before the next one; Windows' font leaves room to spare.
const Placement kLayout[] = {
    {IDC_LABEL1, 255, 345, 59, 13, kFixed},
    {IDC_LABEL12, 8, 317, 192, 13, kFixed},
    {IDC_PORTEDIT, 319, 341, 49, 22, kFixed},
    {IDOK, 385, 342, 74, 23, kMoveX | kMoveY},
    {IDCANCEL, 465, 342, 74, 23, kMoveX | kMoveY},
    {IDC_GROUPBOX1, 8, 8, 529, 69, kStretchX},
    {IDC_LABEL2, 8 + 108, 8 + 18, 39, 13, kFixed},
    {IDC_LABEL4, 8 + 249, 8 + 45, 72, 13, kFixed},
    {IDC_LABEL5, 8 + 96, 8 + 45, 84, 13, kFixed},
    {IDC_LABEL6, 8 + 390, 8 + 45, 65, 13, kFixed},
    {IDC_EDLINETEXTPOWERON, 8 + 151, 8 + 15, 324, 21, kStretchX},
    {IDC_CBCYRCLEPOWERON, 8 + 12, 8 + 43, 76, 17, kFixed},
    {IDC_CBPOWERONSELECTLINE, 8 + 7, 8 + 16, 97, 21, kFixed},
    {IDC_EDDISTANCEPOWERON, 8 + 325, 8 + 42, 57, 21, kFixed},
    {IDC_CBCYRCLECOUNTPOWERON, 8 + 184, 8 + 42, 57, 21, kFixed},
    {IDC_EDDELAYPOWERON, 8 + 459, 8 + 42, 57, 21, kFixed},
    {IDC_BUTTON1, 8 + 481, 8 + 13, 41, 23, kMoveX},
    {IDC_GROUPBOX2, 8, 82, 529, 94, kStretchX},
    {IDC_LABEL3, 8 + 108, 82 + 18, 39, 13, kFixed},
    {IDC_LABEL7, 8 + 249, 82 + 45, 72, 13, kFixed},
    {IDC_LABEL8, 8 + 96, 82 + 45, 84, 13, kFixed},
    {IDC_LABEL9, 8 + 390, 82 + 45, 65, 13, kFixed},
    {IDC_LABEL10, 8 + 14, 82 + 71, 225, 13, kFixed},
    {IDC_EDLINETEXT, 8 + 151, 82 + 15, 324, 21, kStretchX},
    {IDC_CBCYRCLE, 8 + 12, 82 + 43, 76, 17, kFixed},
    {IDC_CBSELECTLINE, 8 + 7, 82 + 16, 97, 21, kFixed},
    {IDC_EDDISTANCE, 8 + 325, 82 + 42, 57, 21, kFixed},
    {IDC_CBCYRCLECOUNT, 8 + 184, 82 + 42, 57, 21, kFixed},
    {IDC_EDDELAY, 8 + 459, 82 + 42, 57, 21, kFixed},
    {IDC_DTPTIMEOUT, 8 + 243, 82 + 64, 74, 21, kFixed},
    {IDC_BUTTON2, 8 + 481, 82 + 13, 41, 23, kMoveX},
    {IDC_GROUPBOX3, 8, 182, 529, 68, kStretchX},
    {IDC_LABEL11, 8 + 14, 182 + 47, 225, 13, kFixed},
    {IDC_EDSALELINETEXT, 8 + 7, 182 + 18, 468, 21, kStretchX},
    {IDC_DTPSALETIMEOUT, 8 + 243, 182 + 42, 74, 21, kFixed},
    {IDC_BUTTON3, 8 + 481, 182 + 16, 41, 23, kMoveX},
    {IDC_BTNSHOWVISUAL, 8, 341, 172, 25, kMoveY},
    {IDC_GROUPBOX4, 8, 256, 529, 49, kStretchX},
    {IDC_EDONEXITTEXT, 8 + 7, 256 + 18, 468, 21, kStretchX},
    {IDC_BUTTON4, 8 + 481, 256 + 17, 41, 23, kMoveX},
    {IDC_CBBRIGHTNESS, 204, 314, 99, 21, kFixed},
    {IDC_BUTTON5, 308, 313, 77, 22, kFixed},
    {IDC_CBCOMMANDSET, 393, 314, 144, 21, kFixed},
};

struct Spin {
    int edit, updown;
    int32_t low, high;
    const char* hint;  // null: none
};
const Spin kSpins[] = {
    {IDC_PORTEDIT, IDC_PORTEDIT_SPIN, 0, 20, nullptr},
    {IDC_EDDISTANCEPOWERON, IDC_EDDISTANCEPOWERON_SPIN, INT32_MIN, INT32_MAX, kDistanceHint},
    {IDC_CBCYRCLECOUNTPOWERON, IDC_CBCYRCLECOUNTPOWERON_SPIN, INT32_MIN, INT32_MAX, kCountHint},
    {IDC_EDDELAYPOWERON, IDC_EDDELAYPOWERON_SPIN, INT32_MIN, INT32_MAX, kDelayHint},
    {IDC_EDDISTANCE, IDC_EDDISTANCE_SPIN, INT32_MIN, INT32_MAX, kDistanceHint},
    {IDC_CBCYRCLECOUNT, IDC_CBCYRCLECOUNT_SPIN, INT32_MIN, INT32_MAX, kCountHint},
    {IDC_EDDELAY, IDC_EDDELAY_SPIN, INT32_MIN, INT32_MAX, kDelayHint},
};

struct TestButton {
    int id, tag;
};
const TestButton kTestButtons[] = {
    {IDC_BUTTON1, 1}, {IDC_BUTTON2, 2}, {IDC_BUTTON3, 3}, {IDC_BUTTON4, 4}};

const TSettingsDialog::LineGroup kPowerOnGroup{IDC_CBPOWERONSELECTLINE, IDC_EDLINETEXTPOWERON,
                                         IDC_CBCYRCLEPOWERON,     IDC_CBCYRCLECOUNTPOWERON,
                                         IDC_EDDISTANCEPOWERON,   IDC_EDDELAYPOWERON,
                                         0};
const TSettingsDialog::LineGroup kTimeOutGroup{IDC_CBSELECTLINE, IDC_EDLINETEXT, IDC_CBCYRCLE, IDC_CBCYRCLECOUNT,
                                         IDC_EDDISTANCE,   IDC_EDDELAY,    IDC_DTPTIMEOUT};

// Labels size themselves to their text: a font wider than the one the layout was
// made with must not cut their last letters off.
int TextWidth(HWND control) {
    wchar_t text[256] = {};
    int length = GetWindowTextW(control, text, 256);
    HDC dc = GetDC(control);
    if (!dc) return 0;
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text, length, &size);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return size.cx;
}

int ShowMessage(HWND owner, const std::string& text, const std::string& caption, UINT flags) {
    rtl::HostCodeScope host;  // the box's loop dispatches the host's messages
    return MessageBoxW(owner, rtl::HostToWide(text).c_str(), rtl::HostToWide(caption).c_str(), MB_OK | flags);
}

}  // namespace

uint32_t TimeOfDayMs(double dateTime) noexcept {
    if (!std::isfinite(dateTime)) return 0;
    // Negative date-times count days back; their fraction is still the time of day.
    double fraction = std::fabs(std::fmod(dateTime, 1.0));
    auto ms = static_cast<int64_t>(std::llround(fraction * kMsPerDay));
    return ms >= kMsPerDay ? 0 : static_cast<uint32_t>(ms);
}

TSettingsDialog::TSettingsDialog(SettingsDialogHost& host) : host_(host) {}

Programmes TSettingsDialog::WorkingCopies() const { return {FPowerOn, FTimeOut, FOnSale, FOnExit}; }

void TSettingsDialog::SetWorkingCopies(const Programmes& programmes) {
    FPowerOn = programmes.PowerOn;
    FTimeOut = programmes.TimeOut;
    FOnSale = programmes.OnSale;
    FOnExit = programmes.OnExit;
}

bool TSettingsDialog::ShowModal() {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS | ICC_DATE_CLASSES |
                                              ICC_BAR_CLASSES | ICC_TAB_CLASSES};
    InitCommonControlsEx(&icc);
    return RunModal(ThisModule(), IDD_PROPFORM, host_.OwnerWindow()) == IDOK;
}

INT_PTR TSettingsDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        placed_ = false;
        InitControls();
        FormShow();
        return TRUE;
    case WM_GETMINMAXINFO:
        if (placed_) {
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            info->ptMinTrackSize = {minTrack_.cx, minTrack_.cy};
            return TRUE;
        }
        return FALSE;
    case WM_SIZE:
        if (placed_ && wParam != SIZE_MINIMIZED) {
            PlaceControls(LOWORD(lParam) - designClient_.cx, HIWORD(lParam) - designClient_.cy, false);
            InvalidateRect(Handle(), nullptr, TRUE);
        }
        return FALSE;
    case WM_COMMAND: {
        int id = LOWORD(wParam);
        int code = HIWORD(wParam);
        if (code == CBN_SELCHANGE) {
            if (id == IDC_CBPOWERONSELECTLINE) cbPowerOnSelectLineSelect();
            if (id == IDC_CBSELECTLINE) cbSelectLineSelect();
            return TRUE;
        }
        if (code != BN_CLICKED) return FALSE;
        switch (id) {
        case IDOK:
            OKBtnClick();
            CloseWith(IDOK);
            return TRUE;
        case IDCANCEL:
            CloseWith(IDCANCEL);
            return TRUE;
        case IDC_BUTTON5:
            Button5Click();
            return TRUE;
        case IDC_BTNSHOWVISUAL:
            btnShowVisualClick();
            return TRUE;
        default:
            for (const auto& button : kTestButtons) {
                if (button.id == id) {
                    Button1Click(button.tag);
                    return TRUE;
                }
            }
            return FALSE;
        }
    }
    case WM_DESTROY:
        boldFont_.reset();
        placed_ = false;
        return FALSE;
    default:
        return FALSE;
    }
}

// An error of a button's action leaves the dialog open and is shown the way the host
// shows an error of its own message loop.
void TSettingsDialog::HandleError() noexcept {
    try {
        rtl::CaughtError error = rtl::DescribeCurrentException();
        host_.LogError("TPropForm: " + error.message);
        ShowMessage(Handle(), error.message, kErrorCaption, MB_ICONERROR);
    } catch (...) {
    }
}

void TSettingsDialog::CloseWith(int result) {
    brightnessIndex_ = ListIndex(IDC_CBBRIGHTNESS);
    const int set = ListIndex(IDC_CBCOMMANDSET);
    commandSet_ = set >= 0 && set < static_cast<int>(std::size(kCommandSetItems)) ? kCommandSetItems[set].name : "";
    EndDialog(Handle(), result);
}

void TSettingsDialog::InitControls() {
    HWND dialog = Handle();

    LOGFONTW font{};
    if (GetObjectW(reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)), sizeof(font), &font)) {
        font.lfWeight = FW_BOLD;
        boldFont_.reset(CreateFontIndirectW(&font));
        for (int id : {IDC_LABEL12, IDC_BTNSHOWVISUAL})
            SendMessageW(Item(id), WM_SETFONT, reinterpret_cast<WPARAM>(boldFont_.get()), FALSE);
    }

    for (int id : {IDC_CBPOWERONSELECTLINE, IDC_CBSELECTLINE}) {
        for (const char* item : kLineItems)
            SendMessageW(Item(id), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rtl::HostToWide(item).c_str()));
    }
    for (const char* item : kBrightnessItems)
        SendMessageW(Item(IDC_CBBRIGHTNESS), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rtl::HostToWide(item).c_str()));
    SetListIndex(IDC_CBBRIGHTNESS, brightnessIndex_);

    for (int id : {IDC_EDLINETEXTPOWERON, IDC_EDLINETEXT}) SendMessageW(Item(id), EM_LIMITTEXT, 2020, 0);
    for (int id : {IDC_EDSALELINETEXT, IDC_EDONEXITTEXT}) SendMessageW(Item(id), EM_LIMITTEXT, 2048, 0);
    for (int id : {IDC_DTPTIMEOUT, IDC_DTPSALETIMEOUT})
        SendMessageW(Item(id), DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(L"HH:mm:ss"));
    SetPickerTime(IDC_DTPTIMEOUT, 1.0 / 1440);
    SetPickerTime(IDC_DTPSALETIMEOUT, 20.0 / 86400);
    SetSpinValue(IDC_CBCYRCLECOUNTPOWERON, -1);
    SetSpinValue(IDC_CBCYRCLECOUNT, -1);
    SetSpinValue(IDC_PORTEDIT, 0);

    PlaceControls(0, 0, true);

    HWND tips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr,
                                ThisModule(), nullptr);
    if (tips) SendMessageW(tips, TTM_SETMAXTIPWIDTH, 0, 600);  // lets "\r\n" break the hint
    for (const Spin& spin : kSpins) {
        SendMessageW(Item(spin.updown), UDM_SETRANGE32, static_cast<WPARAM>(spin.low), static_cast<LPARAM>(spin.high));
        // The up-down takes its place at the right end of the edit and narrows it.
        SetWindowPos(Item(spin.updown), nullptr, 0, 0, 16, 21, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT edit;
        GetWindowRect(Item(spin.edit), &edit);
        SendMessageW(Item(spin.updown), UDM_SETBUDDY, reinterpret_cast<WPARAM>(Item(spin.edit)), 0);
        // The arrows overlap the edit's border; put their right edge where the edit's was,
        // so that edit and arrows together keep the designed width.
        RECT arrows;
        GetWindowRect(Item(spin.updown), &arrows);
        LONG shift = edit.right - arrows.right;
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&arrows), 2);
        SetWindowPos(Item(spin.updown), nullptr, arrows.left + shift, arrows.top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        if (!tips || !spin.hint) continue;
        std::wstring hint = rtl::HostToWide(spin.hint);
        for (int id : {spin.edit, spin.updown}) {
            TTTOOLINFOW tool{};
            tool.cbSize = TTTOOLINFOW_V2_SIZE;
            tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            tool.hwnd = dialog;
            tool.uId = reinterpret_cast<UINT_PTR>(Item(id));
            tool.lpszText = hint.data();
            SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        }
    }

    // Client area of the design size, centred on the screen. The frame is resizable so
    // that the anchored controls can follow; the form never gets smaller than designed.
    DWORD style = static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE));
    DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE));
    RECT frame{0, 0, kClientWidth, kClientHeight};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    int width = frame.right - frame.left;
    int height = frame.bottom - frame.top;
    minTrack_ = {std::max(width, kMinWindowWidth), std::max(height, kMinWindowHeight)};
    width = std::max(width, kMinWindowWidth);
    height = std::max(height, kMinWindowHeight);
    int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    SetWindowPos(dialog, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client;
    GetClientRect(dialog, &client);
    designClient_ = {kClientWidth, kClientHeight};
    placed_ = true;
    if (client.right != kClientWidth || client.bottom != kClientHeight)
        PlaceControls(client.right - kClientWidth, client.bottom - kClientHeight, false);
}

void TSettingsDialog::PlaceControls(int dx, int dy, bool initial) {
    for (const Placement& p : kLayout) {
        if (!initial && p.anchor == kFixed) continue;
        HWND control = Item(p.id);
        int x = p.x + ((p.anchor & kMoveX) ? dx : 0);
        int y = p.y + ((p.anchor & kMoveY) ? dy : 0);
        int width = p.width + ((p.anchor & kStretchX) ? dx : 0);
        int height = p.height;
        wchar_t className[32] = {};
        GetClassNameW(control, className, 32);
        bool combo = lstrcmpiW(className, WC_COMBOBOXW) == 0;
        if (combo) height += kDropDownHeight;
        if (initial && lstrcmpiW(className, WC_STATICW) == 0) width = std::max(width, TextWidth(control));
        SetWindowPos(control, nullptr, x, y, std::max(width, 0), height, SWP_NOZORDER | SWP_NOACTIVATE);
        if (combo && initial) {
            // The closed box's height follows its item height; fit it to the layout.
            RECT r;
            GetWindowRect(control, &r);
            int closed = r.bottom - r.top;
            int item = static_cast<int>(SendMessageW(control, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
            if (closed != p.height && item > 0)
                SendMessageW(control, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), item + p.height - closed);
        }
    }
}

// ---- Handlers ---------------------------------------------------------------------

void TSettingsDialog::FormShow() {
    SetSpinValue(IDC_PORTEDIT, host_.DisplayPort());
    SetSpinValue(IDC_EDDELAYPOWERON, FPowerOn.Delay);
    SetSpinValue(IDC_EDDELAY, FTimeOut.Delay);
    SetText(IDC_EDSALELINETEXT, FOnSale.Line1);
    SetPickerTime(IDC_DTPSALETIMEOUT, FOnSale.TimeOut);
    SetPickerTime(IDC_DTPTIMEOUT, FTimeOut.TimeOut);
    SetText(IDC_EDONEXITTEXT, FOnExit.Line1);

    // The controls of an earlier showing are gone: what they held was stored by OK or
    // given up by Cancel. Storing them again would bring cancelled edits back into the
    // working copies, or overwrite a line 2 that SetUp has just copied in.
    powerOnLineTag_ = kLineNone;
    timeOutLineTag_ = kLineNone;
    SetListIndex(IDC_CBPOWERONSELECTLINE, 0);
    cbPowerOnSelectLineSelect();
    SetListIndex(IDC_CBSELECTLINE, 0);
    cbSelectLineSelect();

    host_.StopTimers();

    int32_t brightness = host_.DisplayBrightness();
    if (brightness >= 1 && brightness <= 4) brightnessIndex_ = brightness - 1;
    SetListIndex(IDC_CBBRIGHTNESS, brightnessIndex_);

    // Only the direct build speaks to the display itself and chooses its command set.
    const bool chooses = !host_.UseDriverObject();
    ShowWindow(Item(IDC_CBCOMMANDSET), chooses ? SW_SHOW : SW_HIDE);
    if (chooses) {
        SendMessageW(Item(IDC_CBCOMMANDSET), CB_RESETCONTENT, 0, 0);
        for (const CommandSetItem& set : kCommandSetItems)
            SendMessageW(Item(IDC_CBCOMMANDSET), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rtl::HostToWide(set.item).c_str()));
        const std::string current = host_.CommandSet();
        int index = 0;
        for (int i = 0; i < static_cast<int>(std::size(kCommandSetItems)); ++i)
            if (current == kCommandSetItems[i].name) index = i;
        SetListIndex(IDC_CBCOMMANDSET, index);
    }
}

void TSettingsDialog::cbPowerOnSelectLineSelect() { SwitchLine(kPowerOnGroup, FPowerOn, powerOnLineTag_); }

void TSettingsDialog::cbSelectLineSelect() { SwitchLine(kTimeOutGroup, FTimeOut, timeOutLineTag_); }

void TSettingsDialog::SwitchLine(const LineGroup& group, config::TDisplayInfo& info, int& tag) {
    int index = ListIndex(group.list);
    if (index == 0 || index == 1) {
        if (index == 0 && tag == kLine2) {
            info.Line2 = Text(group.text);
            info.OnCyrcle2 = Checked(group.circle);
            info.RoundCount2 = SpinValue(group.count);
            info.Distance2 = SpinValue(group.distance);
        } else if (index == 1 && tag == kLine1) {
            info.Line1 = Text(group.text);
            info.OnCyrcle1 = Checked(group.circle);
            info.RoundCount1 = SpinValue(group.count);
            info.Distance1 = SpinValue(group.distance);
        }
        bool first = index == 0;
        SetText(group.text, first ? info.Line1 : info.Line2);
        SetChecked(group.circle, first ? info.OnCyrcle1 : info.OnCyrcle2);
        SetSpinValue(group.count, first ? info.RoundCount1 : info.RoundCount2);
        SetSpinValue(group.distance, first ? info.Distance1 : info.Distance2);
        tag = first ? kLine1 : kLine2;
    }
    info.Delay = SpinValue(group.delay);
    if (group.timeOutPicker) info.TimeOut = PickerTime(group.timeOutPicker);
}

// Switching away and back stores the shown line and leaves it on screen.
void TSettingsDialog::StoreShownLine(const LineGroup& group, config::TDisplayInfo& info, int& tag) {
    int shown = ListIndex(group.list);
    SetListIndex(group.list, shown == 0 ? 1 : 0);
    SwitchLine(group, info, tag);
    SetListIndex(group.list, shown);
    SwitchLine(group, info, tag);
}

void TSettingsDialog::OKBtnClick() {
    StoreShownLine(kPowerOnGroup, FPowerOn, powerOnLineTag_);
    StoreShownLine(kTimeOutGroup, FTimeOut, timeOutLineTag_);
    FOnSale.Line1 = Text(IDC_EDSALELINETEXT);
    FOnSale.TimeOut = PickerTime(IDC_DTPSALETIMEOUT);
    FTimeOut.TimeOut = PickerTime(IDC_DTPTIMEOUT);
    FOnExit.Line1 = Text(IDC_EDONEXITTEXT);
    host_.StartWaitTimer();
    host_.SetDisplayBrightness(ListIndex(IDC_CBBRIGHTNESS) + 1);
    try {
        host_.SetDisplayPort(static_cast<uint16_t>(host_.DriverPortNumber()));
    } catch (const rtl::EConvertError& e) {
        // An answer that is not a port number would be stored as port 0, the display
        // switched off for good: the port stays as it was, and the operator is told.
        host_.LogWarning(e.Message());
        ShowMessage(Handle(), e.Message(), kWarningCaption, MB_ICONWARNING);
    } catch (...) {
        // No driver object, or it cannot tell its port: the port stays as it was.
    }
}

void TSettingsDialog::Button1Click(int tag) {
    if (!host_.CanShowProgrammes()) {
        ShowNoDriverMessage();
        return;
    }
    OKBtnClick();
    bool answered = host_.ApplyBrightness();
    host_.SetDisplayReady(answered);
    if (answered) {
        switch (tag) {
        case 1: host_.ShowProgramme(FPowerOn); break;
        case 2: host_.ShowProgramme(FTimeOut); break;
        case 3: host_.ShowProgramme(FOnSale); break;
        case 4: host_.ShowProgramme(FOnExit); break;
        default: break;
        }
        return;
    }
    std::string text = rtl::Format(kTestTimeOutFormat, {host_.BrightnessTimeOut()});
    host_.LogWarning(text);
    ShowMessage(Handle(), text, kWarningCaption, MB_ICONWARNING);
}

void TSettingsDialog::Button5Click() {
    if (!host_.CanSetBrightness()) {
        ShowNoDriverMessage();
        return;
    }
    host_.SetDisplayBrightness(ListIndex(IDC_CBBRIGHTNESS) + 1);
    if (!host_.ApplyBrightness())
        ShowMessage(Handle(), rtl::Format(kSetTimeOutFormat, {host_.BrightnessTimeOut()}), kWarningCaption,
                    MB_ICONWARNING);
}

void TSettingsDialog::btnShowVisualClick() {
    if (host_.DriverCreated())
        host_.DriverShowVisual();
    else
        ShowNoDriverMessage();
}

// Owned by the dialog, so that it stays modal over it.
void TSettingsDialog::ShowNoDriverMessage() { ShowMessage(Handle(), kNoDriverText, kWarningCaption, MB_ICONWARNING); }

// ---- Controls -----------------------------------------------------------------------

std::string TSettingsDialog::Text(int id) const {
    HWND control = Item(id);
    int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), length + 1)));
    return rtl::WideToHost(text);
}

void TSettingsDialog::SetText(int id, const std::string& text) {
    SetWindowTextW(Item(id), rtl::HostToWide(text).c_str());
}

// Text that is not a number reads as 0, the spin edit's lower limit.
int32_t TSettingsDialog::SpinValue(int id) const { return rtl::StrToIntDef(Text(id), 0); }

void TSettingsDialog::SetSpinValue(int id, int32_t value) { SetText(id, rtl::ZeroPadded(value)); }

bool TSettingsDialog::Checked(int id) const { return IsDlgButtonChecked(Handle(), id) == BST_CHECKED; }

void TSettingsDialog::SetChecked(int id, bool checked) { CheckDlgButton(Handle(), id, checked ? BST_CHECKED : BST_UNCHECKED); }

double TSettingsDialog::PickerTime(int id) const {
    SYSTEMTIME time{};
    if (SendMessageW(Item(id), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&time)) != GDT_VALID) return 0;
    int ms = ((time.wHour * 60 + time.wMinute) * 60 + time.wSecond) * 1000 + time.wMilliseconds;
    return static_cast<double>(ms) / kMsPerDay;
}

void TSettingsDialog::SetPickerTime(int id, double value) {
    uint32_t ms = TimeOfDayMs(value);
    SYSTEMTIME time;
    GetLocalTime(&time);  // only the time part is shown and read back
    time.wHour = static_cast<WORD>(ms / 3600000);
    time.wMinute = static_cast<WORD>(ms / 60000 % 60);
    time.wSecond = static_cast<WORD>(ms / 1000 % 60);
    time.wMilliseconds = static_cast<WORD>(ms % 1000);
    SendMessageW(Item(id), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&time));
}

int TSettingsDialog::ListIndex(int id) const { return static_cast<int>(SendMessageW(Item(id), CB_GETCURSEL, 0, 0)); }

void TSettingsDialog::SetListIndex(int id, int index) { SendMessageW(Item(id), CB_SETCURSEL, static_cast<WPARAM>(index), 0); }

// ---- SetUp --------------------------------------------------------------------------

void SetUp(TSettingsDialog& form, SettingsDialogHost& host) noexcept {
    rtl::FpuGuard fpu;
    try {
        if (form.Showing()) {
            // The host's windows stay usable while the dialog has no owner; a second
            // showing would take over the open dialog's working copies and controls.
            host.LogWarning(kSetUpAgain);
            return;
        }
        form.SetWorkingCopies(host.GetProgrammes());
        bool accepted = false;
        {
            // The modal loop dispatches the host's messages too: that code runs as the
            // host's own, with its control word; the dialog's handlers guard themselves.
            rtl::HostCodeScope hostCode;
            accepted = form.ShowModal();
        }
        if (!accepted) return;
        Programmes programmes = form.WorkingCopies();
        host.SetProgrammes(programmes);
        host.SetTimerIntervals(programmes.OnSale.TimeOut, programmes.TimeOut.TimeOut);
        // Port and switch state come from the component; without one (before CreateDLl,
        // after CloseDLl) they are not known, and the stored ones stay as they are.
        std::exception_ptr enableError;
        if (host.ComponentPresent()) {
            int32_t enabled = 0;
            try {
                enabled = host.DriverEnable();
            } catch (const rtl::EConvertError&) {
                enableError = std::current_exception();  // reported once the programmes are stored
            } catch (...) {
                enabled = 0;  // a driver that cannot tell counts as switched off
            }
            if (!enableError) {
                host.SetDisplayEnabled(enabled);
                host.SaveSettings(host.DisplayPort(), enabled, host.DisplayBrightness());
            }
            host.ApplyBrightness();
        }
        host.SaveProgrammes(programmes);
        if (!host.UseDriverObject() && !form.ChosenCommandSet().empty() && form.ChosenCommandSet() != host.CommandSet())
            host.SaveCommandSet(form.ChosenCommandSet());
        if (enableError) std::rethrow_exception(enableError);
    } catch (...) {
        try {
            rtl::CaughtError error = rtl::DescribeCurrentException();
            ShowMessage(host.OwnerWindow(), kSetUpErrorPrefix + error.message, kErrorCaption, MB_ICONERROR);
        } catch (...) {
        }
    }
}

}  // namespace ui
