// The library's settings in cnf.ini, section "Port": the four display settings and
// the ten keys of each display programme. Every value is a separate locked access
// through the cnf.ini helpers; nothing is cached.
#pragma once

#include <cstdint>
#include <string>

#include "DisplayProgramme.h"

namespace library {

using config::TDisplayInfo;

extern const char* const kSettingsSection;  // "Port"

struct DisplaySettings {
    uint16_t port = 0;
    int32_t enabled = 0;
    int32_t brightness = 4;
    uint32_t brightnessTimeOut = 50;
};

// Reads the four settings with their defaults, then writes "CustDisplayBrightnessTimeOut"
// back so that the key is in the file after every start-up.
DisplaySettings ReadDisplaySettings();
void WriteDisplaySettings(uint16_t port, int32_t enabled, int32_t brightness);

// Fields are stored into the record one by one, so a failure part-way leaves the earlier
// ones updated. Texts and the time-out default to the record's current values.
void ReadDisplayInfo(TDisplayInfo& info, const std::string& name);
void WriteDisplayInfo(const TDisplayInfo& info, const std::string& name);

// The host's FloatToStr with the user's decimal separator, and its inverse.
std::string TimeOutText(double value);
bool TryParseTimeOut(const std::string& text, double& value);

}  // namespace library
