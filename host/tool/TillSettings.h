// The library's settings in cnf.ini, section "Port", as a technician needs to see
// them: every key the library uses, the text found, the value the library makes of it
// and why a text cannot be used. Read the way the library reads them (back-quotes
// around a value removed, numbers by the host's rules, delays with the user's decimal
// separator); nothing is written.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CnfKeys.h"
#include "DisplayProgramme.h"

namespace cdhost {

// A key of the library's table of cnf.ini keys, with its name as a string.
struct SettingRule {
    std::string key;
    const config::CnfKey* row = nullptr;
};

struct SettingValue {
    const SettingRule* rule = nullptr;
    std::optional<std::string> found;  // the text in cnf.ini, code page 1251
    std::string used;                  // what the library uses, as text
    bool isDefault = true;             // the key is missing or its text cannot be used
    std::string problem;               // why the text found cannot be used; empty when it can
    std::string note;                  // what the value means: "COM7", "1 min", "on"
};

// One value of section "Port" or nothing when the key is not there.
using CnfReader = std::function<std::optional<std::string>(const std::string& key)>;
// The installation's cnf.ini in the Windows folder, through the locked INI layer.
CnfReader CnfIniReader();

extern const char* const kProgrammeNames[4];  // "PowerOn", "TimeOut", "OnSale", "OnExit"

// The keys of the library's table in its reading order: the display settings, then the
// programmes' keys. The time-outs of the greeting and the farewell are left out: no
// timer uses them.
const std::vector<SettingRule>& SettingRules();
// Case-insensitive, as the profile functions are; null when the library uses no such key.
const SettingRule* FindSetting(const std::string& key);

SettingValue Evaluate(const SettingRule& rule, const std::optional<std::string>& found, char decimalSeparator);
std::vector<SettingValue> ReadSettings(const CnfReader& reader, char decimalSeparator);

// The direct build's command set and table number as the library reads them.
struct LineCommands {
    bool escPos = false;
    bool screen = false;  // the customer's screen: no line at all
    uint8_t table = 17;
};
LineCommands LineCommandsOf(const CnfReader& reader);

// A programme as CreateDLl reads it at the library's first start.
config::TDisplayInfo ReadProgramme(const std::string& name, const CnfReader& reader, char decimalSeparator);

// "20 s", "1 min", "1 min 30 s", "1 h 0.5 s" for a fraction of a day.
std::string DelayText(double days);

}  // namespace cdhost
