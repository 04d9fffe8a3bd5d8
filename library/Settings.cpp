#include "Settings.h"

#include <optional>

#include "Format.h"
#include "FormatSettings.h"
#include "CnfAndRegistry.h"
#include "CnfKeys.h"
#include "SharedMutex.h"
#include "State.h"

namespace library {

const char* const kSettingsSection = config::kPortSection;

namespace {

void Write(const std::string& key, const std::string& value) { config::WriteCnfString(kSettingsSection, key, value); }

// The key's text in the snapshot, or nothing when the key is missing; back-quotes
// around a value are removed, as ReadCnfQuotedString does. A stored text never holds
// a NUL (the store's listing ends each entry with one), so a fallback of one NUL tells
// a missing key from any text.
std::optional<std::string> Found(const config::TIniSectionSnapshot& cnf, const config::CnfKey& key) {
    const std::string missing(1, '\0');
    std::string text = cnf.ReadQuotedString(key.key, missing, '`');
    if (text == missing) return std::nullopt;
    return text;
}

const config::CnfKey& Key(const std::string& name) {
    const config::CnfKey* key = config::FindCnfKey(name);
    if (!key) throw rtl::Exception("No such cnf.ini key: " + name);
    return *key;
}

// One key as the table says the library reads it, from the snapshot. A text that
// cannot be used is noted when the key is in effect; a missing key reads as its
// default, which always can be used. `fallback` replaces the table's default.
config::KeyValue Value(const config::TIniSectionSnapshot& cnf, const std::string& name, UnusableSettings* unusable,
                       const std::string* fallback = nullptr) {
    const config::CnfKey& key = Key(name);
    const char separator = rtl::FormatSettings::UserLocale().decimalSeparator;
    const std::optional<std::string> found = Found(cnf, key);
    // A missing key gives its fallback as the reader gives a default (trailing blanks
    // and a pair of quotes taken off).
    const std::string defaultText = fallback ? *fallback : config::DefaultText(key, separator);
    const config::KeyValue v = config::ReadKeyValue(
        key, found, separator, found ? defaultText : cnf.ReadQuotedString(key.key, defaultText, '`'));
    if (unusable && key.inEffect && found && v.problem != config::KeyProblem::None)
        unusable->push_back({key.key, *found, v.inEffect});
    return v;
}

}  // namespace

StartupSettings ReadStartupSettings() {
    config::TSafeIniFile ini(config::CnfFileName());
    StartupSettings s;
    // One hold for the reads and the write-back; the file is flushed once, when ini goes.
    config::MutexLock hold(ini.LockHandle());
    s.cnf = ini.ReadSectionSnapshot(kSettingsSection);
    DisplaySettings& d = s.display;
    UnusableSettings* unusable = &s.unusable;
    d.port = static_cast<uint16_t>(Value(s.cnf, "CustDisplayPortNum", unusable).number);
    d.enabled = Value(s.cnf, "CustDisplayEnabled", unusable).number;
    d.brightness = Value(s.cnf, "CustDisplayBrightness", unusable).number;
    d.brightnessTimeOut = static_cast<uint32_t>(Value(s.cnf, "CustDisplayBrightnessTimeOut", unusable).number);
    ini.WriteString(kSettingsSection, "CustDisplayBrightnessTimeOut", rtl::ZeroPadded(d.brightnessTimeOut));
    if (const auto set = display::ParseCommandSet(Value(s.cnf, "CustDisplayCommandSet", unusable).value))
        d.commandSet = *set;
    d.charTable = static_cast<uint8_t>(Value(s.cnf, "CustDisplayCharTable", unusable).number);
    d.monitor = Value(s.cnf, "CustDisplayMonitor", unusable).number;
    d.windowWidth = Value(s.cnf, "CustDisplayWindowWidth", unusable).number;
    d.windowHeight = Value(s.cnf, "CustDisplayWindowHeight", unusable).number;
    return s;
}

DisplaySettings ReadDisplaySettings() { return ReadStartupSettings().display; }

void WriteDisplaySettings(uint16_t port, int32_t enabled, int32_t brightness) {
    Write("CustDisplayPortNum", rtl::ZeroPadded(port));
    Write("CustDisplayEnabled", rtl::ZeroPadded(enabled));
    Write("CustDisplayBrightness", rtl::ZeroPadded(brightness));
}

void ReadDisplayInfo(TDisplayInfo& info, const std::string& name, const config::TIniSectionSnapshot& cnf,
                     UnusableSettings* unusable) {
    config::ReadProgrammeKeys(info, name, rtl::FormatSettings::UserLocale().decimalSeparator,
                              [&](const config::CnfKey& key, const std::string* fallback) {
                                  return Value(cnf, key.key, unusable, fallback);
                              });
}

void ReadDisplayInfo(TDisplayInfo& info, const std::string& name) {
    ReadDisplayInfo(info, name, config::ReadCnfSection(kSettingsSection));
}

namespace {
bool g_programmesRead = false;  // host thread
}  // namespace

void ReadProgrammes(const config::TIniSectionSnapshot& cnf, UnusableSettings* unusable) {
    config::PutBuiltIns(PowerOnInfo, "PowerOn");
    config::PutBuiltIns(TimeOutInfo, "TimeOut");
    config::PutBuiltIns(OnSaleInfo, "OnSale");
    ReadDisplayInfo(PowerOnInfo, "PowerOn", cnf, unusable);
    ReadDisplayInfo(TimeOutInfo, "TimeOut", cnf, unusable);
    ReadDisplayInfo(OnSaleInfo, "OnSale", cnf, unusable);
    ReadDisplayInfo(OnExitInfo, "OnExit", cnf, unusable);
    g_programmesRead = true;
}

bool ProgrammesRead() { return g_programmesRead; }

std::string UnusableSettingText(const UnusableSetting& setting) {
    return config::UnusableValueText(Key(setting.key), setting.found, setting.used);
}

void LogUnusableSettings(const UnusableSettings& unusable) noexcept {
    for (const UnusableSetting& setting : unusable) {
        try {
            LogMessage(UnusableSettingText(setting), logging::llWarning);
        } catch (...) {
            // A record that cannot be made must not end start-up.
        }
    }
}

void WriteDisplayInfo(const TDisplayInfo& info, const std::string& name) {
    const std::string prefix = "CustomerDisplay_" + name;
    Write(prefix + "Line1", info.Line1);
    Write(prefix + "Line2", info.Line2);
    Write(prefix + "OnCyrcle1", info.OnCyrcle1 ? "1" : "0");
    Write(prefix + "OnCyrcle2", info.OnCyrcle2 ? "1" : "0");
    Write(prefix + "RoundCount1", rtl::ZeroPadded(info.RoundCount1));
    Write(prefix + "RoundCount2", rtl::ZeroPadded(info.RoundCount2));
    Write(prefix + "Distance1", rtl::ZeroPadded(info.Distance1));
    Write(prefix + "Distance2", rtl::ZeroPadded(info.Distance2));
    Write(prefix + "Delay", rtl::ZeroPadded(info.Delay));
    Write(prefix + "TimeOut", TimeOutText(info.TimeOut));
}

}  // namespace library
