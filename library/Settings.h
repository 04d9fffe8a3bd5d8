// The library's settings in cnf.ini, section "Port": the four display settings and
// the ten keys of each display programme. Reads take the section at one moment (one
// hold of the file's lock), so another program's edit of several keys is seen whole
// or not at all; every write is a separate locked access through the cnf.ini helpers.
#pragma once

#include <cstdint>
#include <string>

#include "DisplayProgramme.h"
#include "SafeIniFiles.h"

namespace library {

using config::TDisplayInfo;

extern const char* const kSettingsSection;  // "Port"

struct DisplaySettings {
    uint16_t port = 0;
    int32_t enabled = 0;
    int32_t brightness = 4;
    uint32_t brightnessTimeOut = 50;
};

// What start-up reads: the whole section as it stood at one moment, and the four
// display settings from it.
struct StartupSettings {
    DisplaySettings display;
    config::TIniSectionSnapshot cnf;
};

// Reads the section under one hold of cnf.ini's lock, and in the same hold writes
// "CustDisplayBrightnessTimeOut" back so that the key is in the file after every
// start-up. The settings fall back to their defaults.
StartupSettings ReadStartupSettings();
DisplaySettings ReadDisplaySettings();  // the display part of ReadStartupSettings
void WriteDisplaySettings(uint16_t port, int32_t enabled, int32_t brightness);

// Texts and the time-out default to the record's current values. From a snapshot taken
// before, or from the file as it is now.
void ReadDisplayInfo(TDisplayInfo& info, const std::string& name, const config::TIniSectionSnapshot& cnf);
void ReadDisplayInfo(TDisplayInfo& info, const std::string& name);
void WriteDisplayInfo(const TDisplayInfo& info, const std::string& name);

// The host's FloatToStr with the user's decimal separator, and its inverse.
std::string TimeOutText(double value);
bool TryParseTimeOut(const std::string& text, double& value);

}  // namespace library
