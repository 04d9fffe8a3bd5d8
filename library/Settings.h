// The library's settings in cnf.ini, section "Port": the four display settings and
// the ten keys of each display programme. Reads take the section at one moment (one
// hold of the file's lock), so another program's edit of several keys is seen whole
// or not at all; every write is a separate locked access through the cnf.ini helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CommandSet.h"
#include "DisplayProgramme.h"
#include "EscPosCommands.h"
#include "SafeIniFiles.h"
#include "TimeOut.h"

namespace library {

using config::TDisplayInfo;

extern const char* const kSettingsSection;  // "Port"

struct DisplaySettings {
    uint16_t port = 0;
    int32_t enabled = 0;
    int32_t brightness = 4;
    uint32_t brightnessTimeOut = 50;
    // The direct build's command set ("CustDisplayCommandSet") and the ESC/POS set's
    // number of its Russian table ("CustDisplayCharTable").
    display::CommandSet commandSet = display::CommandSet::Cd5220;
    uint8_t charTable = display::escpos::kRussianTable;
    // The customer's screen: the monitor by number ("CustDisplayMonitor") and the
    // window's size when it shares the only monitor ("CustDisplayWindowWidth",
    // "CustDisplayWindowHeight").
    int32_t monitor = 2;
    int32_t windowWidth = 640;
    int32_t windowHeight = 160;
};

// A text found in cnf.ini that the library cannot use as it stands, and the value it
// takes instead (the fallback of the key, as text). Reading never fails on such a text;
// start-up reports each one so that a technician can see why the display does not do
// what the file seems to say.
struct UnusableSetting {
    std::string key;
    std::string found;  // code page 1251
    std::string used;
};
using UnusableSettings = std::vector<UnusableSetting>;

// What start-up reads: the whole section as it stood at one moment, the four display
// settings from it, and the texts among them that cannot be used.
struct StartupSettings {
    DisplaySettings display;
    config::TIniSectionSnapshot cnf;
    UnusableSettings unusable;
};

// Reads the section under one hold of cnf.ini's lock, and in the same hold writes
// "CustDisplayBrightnessTimeOut" back so that the key is in the file after every
// start-up. The settings fall back to their defaults.
StartupSettings ReadStartupSettings();
DisplaySettings ReadDisplaySettings();  // the display part of ReadStartupSettings
void WriteDisplaySettings(uint16_t port, int32_t enabled, int32_t brightness);

// Texts and the time-out default to the record's current values. From a snapshot taken
// before, or from the file as it is now. Texts that cannot be used are added to
// `unusable` when it is given; the time-outs of the greeting and the farewell are not
// looked at, since no timer uses them.
void ReadDisplayInfo(TDisplayInfo& info, const std::string& name, const config::TIniSectionSnapshot& cnf,
                     UnusableSettings* unusable = nullptr);
void ReadDisplayInfo(TDisplayInfo& info, const std::string& name);
void WriteDisplayInfo(const TDisplayInfo& info, const std::string& name);

// The four programmes as start-up reads them: the built-in texts and delays put in
// place, then the stored values read over them (host thread). Until the first read,
// the programmes hold nothing of the file; ProgrammesRead says whether one took place.
void ReadProgrammes(const config::TIniSectionSnapshot& cnf, UnusableSettings* unusable = nullptr);
bool ProgrammesRead();

// One warning record per entry.
void LogUnusableSettings(const UnusableSettings& unusable) noexcept;
// The record's text for one entry.
std::string UnusableSettingText(const UnusableSetting& setting);

}  // namespace library
