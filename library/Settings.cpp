#include "Settings.h"

#include <cmath>

#include "Format.h"
#include "FormatSettings.h"
#include "CnfAndRegistry.h"
#include "SharedMutex.h"
#include "State.h"

namespace library {

const char* const kSettingsSection = "Port";

namespace {

// What ReadCnfQuotedString would give, from the snapshot.
std::string Read(const config::TIniSectionSnapshot& cnf, const std::string& key, const std::string& fallback) {
    return cnf.ReadQuotedString(key, fallback, '`');
}

void Write(const std::string& key, const std::string& value) { config::WriteCnfString(kSettingsSection, key, value); }

// Notes a text that cannot be used; a missing key reads as its default text, which
// always can, so only texts that stand in the file are noted.
void Note(UnusableSettings* unusable, const std::string& key, const std::string& found, const std::string& used) {
    if (unusable) unusable->push_back({key, found, used});
}

int32_t ReadInt(const config::TIniSectionSnapshot& cnf, const std::string& key, const char* fallbackText,
                int32_t fallback, UnusableSettings* unusable) {
    const std::string text = Read(cnf, key, fallbackText);
    int32_t value = 0;
    if (rtl::TryStrToInt(text, value)) return value;
    Note(unusable, key, text, rtl::ZeroPadded(fallback));
    return fallback;
}

// A number no less than `least`; `value` holds the default and keeps it otherwise.
void ReadAtLeast(const config::TIniSectionSnapshot& cnf, const std::string& key, int32_t least, int32_t& value,
                 UnusableSettings* unusable) {
    const int32_t read = ReadInt(cnf, key, rtl::ZeroPadded(value).c_str(), value, unusable);
    if (read >= least)
        value = read;
    else
        Note(unusable, key, Read(cnf, key, ""), rtl::ZeroPadded(value));
}

// Only the digit 1 is on; any text but the two digits is taken as off.
bool ReadFlag(const config::TIniSectionSnapshot& cnf, const std::string& key, UnusableSettings* unusable) {
    const std::string text = Read(cnf, key, "0");
    if (text != "1" && text != "0") Note(unusable, key, text, "0");
    return text == "1";
}

void ReadTimeOut(const config::TIniSectionSnapshot& cnf, const std::string& key, double& timeOut,
                 UnusableSettings* unusable) {
    const std::string text = Read(cnf, key, TimeOutText(timeOut));
    double value = 0;
    if (!TryParseTimeOut(text, value)) {
        Note(unusable, key, text, TimeOutText(timeOut));
        return;
    }
    timeOut = value;
    // The timers take the part below a whole day.
    if (std::isfinite(value) && std::fabs(value) >= 1) Note(unusable, key, text, TimeOutText(std::fmod(value, 1.0)));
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
    const int32_t port = ReadInt(s.cnf, "CustDisplayPortNum", "0", 0, unusable);
    d.port = static_cast<uint16_t>(port);
    if (d.port != port) Note(unusable, "CustDisplayPortNum", Read(s.cnf, "CustDisplayPortNum", ""), rtl::ZeroPadded(d.port));
    d.enabled = ReadInt(s.cnf, "CustDisplayEnabled", "0", 0, unusable);
    d.brightness = ReadInt(s.cnf, "CustDisplayBrightness", "4", 4, unusable);
    const int32_t limit = ReadInt(s.cnf, "CustDisplayBrightnessTimeOut", "50", 50, unusable);
    d.brightnessTimeOut = static_cast<uint32_t>(limit);
    if (limit < 0)
        Note(unusable, "CustDisplayBrightnessTimeOut", Read(s.cnf, "CustDisplayBrightnessTimeOut", ""),
             rtl::ZeroPadded(d.brightnessTimeOut));
    ini.WriteString(kSettingsSection, "CustDisplayBrightnessTimeOut", rtl::ZeroPadded(d.brightnessTimeOut));
    const std::string setName = Read(s.cnf, "CustDisplayCommandSet", display::CommandSetName(d.commandSet));
    if (const auto set = display::ParseCommandSet(setName))
        d.commandSet = *set;
    else if (!setName.empty())  // a key without a text is the default
        Note(unusable, "CustDisplayCommandSet", setName, display::CommandSetName(d.commandSet));
    const int32_t table = ReadInt(s.cnf, "CustDisplayCharTable", "17", d.charTable, unusable);
    if (table >= 0 && table <= 255)
        d.charTable = static_cast<uint8_t>(table);
    else
        Note(unusable, "CustDisplayCharTable", Read(s.cnf, "CustDisplayCharTable", ""), rtl::ZeroPadded(d.charTable));
    ReadAtLeast(s.cnf, "CustDisplayMonitor", 1, d.monitor, unusable);
    // Twenty cells need some room; a smaller window could show no letter.
    ReadAtLeast(s.cnf, "CustDisplayWindowWidth", 100, d.windowWidth, unusable);
    ReadAtLeast(s.cnf, "CustDisplayWindowHeight", 40, d.windowHeight, unusable);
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
    const std::string prefix = "CustomerDisplay_" + name;
    info.Line1 = Read(cnf, prefix + "Line1", info.Line1);
    info.Line2 = Read(cnf, prefix + "Line2", info.Line2);
    info.OnCyrcle1 = ReadFlag(cnf, prefix + "OnCyrcle1", unusable);
    info.OnCyrcle2 = ReadFlag(cnf, prefix + "OnCyrcle2", unusable);
    info.RoundCount1 = ReadInt(cnf, prefix + "RoundCount1", "-1", -1, unusable);
    info.RoundCount2 = ReadInt(cnf, prefix + "RoundCount2", "-1", -1, unusable);
    info.Distance1 = ReadInt(cnf, prefix + "Distance1", "0", 0, unusable);
    info.Distance2 = ReadInt(cnf, prefix + "Distance2", "0", 0, unusable);
    info.Delay = ReadInt(cnf, prefix + "Delay", "0", 0, unusable);
    const bool timed = name == "TimeOut" || name == "OnSale";
    ReadTimeOut(cnf, prefix + "TimeOut", info.TimeOut, timed ? unusable : nullptr);
}

void ReadDisplayInfo(TDisplayInfo& info, const std::string& name) {
    ReadDisplayInfo(info, name, config::ReadCnfSection(kSettingsSection));
}

namespace {
bool g_programmesRead = false;  // host thread
}  // namespace

void ReadProgrammes(const config::TIniSectionSnapshot& cnf, UnusableSettings* unusable) {
    PowerOnInfo.Line1 = " ДОБРО ПОЖАЛОВАТЬ!";
    TimeOutInfo.Line1 = "СПАСИБО ЗА ПОКУПКУ!";
    TimeOutInfo.TimeOut = 1.0 / 1440;
    OnSaleInfo.Line1 = "СПАСИБО ЗА ПОКУПКУ!";
    OnSaleInfo.TimeOut = 20.0 / 86400;
    ReadDisplayInfo(PowerOnInfo, "PowerOn", cnf, unusable);
    ReadDisplayInfo(TimeOutInfo, "TimeOut", cnf, unusable);
    ReadDisplayInfo(OnSaleInfo, "OnSale", cnf, unusable);
    ReadDisplayInfo(OnExitInfo, "OnExit", cnf, unusable);
    g_programmesRead = true;
}

bool ProgrammesRead() { return g_programmesRead; }

std::string UnusableSettingText(const UnusableSetting& setting) {
    return rtl::Format("Значение \"%s\" ключа %s в cnf.ini (раздел [%s]) не может быть использовано, вместо него "
                       "используется %s",
                       {setting.found, setting.key, kSettingsSection, setting.used});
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
