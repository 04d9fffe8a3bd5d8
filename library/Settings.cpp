#include "Settings.h"

#include "Format.h"
#include "FormatSettings.h"
#include "CnfAndRegistry.h"
#include "SharedMutex.h"

namespace library {

const char* const kSettingsSection = "Port";

namespace {

// What ReadCnfQuotedString would give, from the snapshot.
std::string Read(const config::TIniSectionSnapshot& cnf, const std::string& key, const std::string& fallback) {
    return cnf.ReadQuotedString(key, fallback, '`');
}

void Write(const std::string& key, const std::string& value) { config::WriteCnfString(kSettingsSection, key, value); }

int32_t ReadInt(const config::TIniSectionSnapshot& cnf, const std::string& key, const char* fallbackText,
                int32_t fallback) {
    return rtl::StrToIntDef(Read(cnf, key, fallbackText), fallback);
}

}  // namespace

std::string TimeOutText(double value) {
    return rtl::FloatToStr(value, rtl::FormatSettings::UserLocale().decimalSeparator);
}

bool TryParseTimeOut(const std::string& text, double& value) {
    return rtl::TryStrToFloat(text, value, rtl::FormatSettings::UserLocale().decimalSeparator);
}

StartupSettings ReadStartupSettings() {
    config::TSafeIniFile ini(config::CnfFileName());
    StartupSettings s;
    // One hold for the reads and the write-back; the file is flushed once, when ini goes.
    config::MutexLock hold(ini.LockHandle());
    s.cnf = ini.ReadSectionSnapshot(kSettingsSection);
    DisplaySettings& d = s.display;
    d.port = static_cast<uint16_t>(ReadInt(s.cnf, "CustDisplayPortNum", "0", 0));
    d.enabled = ReadInt(s.cnf, "CustDisplayEnabled", "0", 0);
    d.brightness = ReadInt(s.cnf, "CustDisplayBrightness", "4", 4);
    d.brightnessTimeOut = static_cast<uint32_t>(ReadInt(s.cnf, "CustDisplayBrightnessTimeOut", "50", 50));
    ini.WriteString(kSettingsSection, "CustDisplayBrightnessTimeOut", rtl::ZeroPadded(d.brightnessTimeOut));
    return s;
}

DisplaySettings ReadDisplaySettings() { return ReadStartupSettings().display; }

void WriteDisplaySettings(uint16_t port, int32_t enabled, int32_t brightness) {
    Write("CustDisplayPortNum", rtl::ZeroPadded(port));
    Write("CustDisplayEnabled", rtl::ZeroPadded(enabled));
    Write("CustDisplayBrightness", rtl::ZeroPadded(brightness));
}

void ReadDisplayInfo(TDisplayInfo& info, const std::string& name, const config::TIniSectionSnapshot& cnf) {
    const std::string prefix = "CustomerDisplay_" + name;
    info.Line1 = Read(cnf, prefix + "Line1", info.Line1);
    info.Line2 = Read(cnf, prefix + "Line2", info.Line2);
    info.OnCyrcle1 = Read(cnf, prefix + "OnCyrcle1", "0") == "1";
    info.OnCyrcle2 = Read(cnf, prefix + "OnCyrcle2", "0") == "1";
    info.RoundCount1 = ReadInt(cnf, prefix + "RoundCount1", "-1", -1);
    info.RoundCount2 = ReadInt(cnf, prefix + "RoundCount2", "-1", -1);
    info.Distance1 = ReadInt(cnf, prefix + "Distance1", "0", 0);
    info.Distance2 = ReadInt(cnf, prefix + "Distance2", "0", 0);
    info.Delay = ReadInt(cnf, prefix + "Delay", "0", 0);
    double timeOut = info.TimeOut;
    if (TryParseTimeOut(Read(cnf, prefix + "TimeOut", TimeOutText(info.TimeOut)), timeOut)) info.TimeOut = timeOut;
}

void ReadDisplayInfo(TDisplayInfo& info, const std::string& name) {
    ReadDisplayInfo(info, name, config::ReadCnfSection(kSettingsSection));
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
