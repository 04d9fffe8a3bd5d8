#include "Settings.h"

#include "Format.h"
#include "FormatSettings.h"
#include "CnfAndRegistry.h"

namespace library {

const char* const kSettingsSection = "Port";

namespace {

std::string Read(const std::string& key, const std::string& fallback) {
    return config::ReadCnfQuotedString(kSettingsSection, key, fallback);
}

void Write(const std::string& key, const std::string& value) { config::WriteCnfString(kSettingsSection, key, value); }

int32_t ReadInt(const std::string& key, const char* fallbackText, int32_t fallback) {
    return rtl::StrToIntDef(Read(key, fallbackText), fallback);
}

}  // namespace

std::string TimeOutText(double value) {
    return rtl::FloatToStr(value, rtl::FormatSettings::UserLocale().decimalSeparator);
}

bool TryParseTimeOut(const std::string& text, double& value) {
    return rtl::TryStrToFloat(text, value, rtl::FormatSettings::UserLocale().decimalSeparator);
}

DisplaySettings ReadDisplaySettings() {
    DisplaySettings s;
    s.port = static_cast<uint16_t>(ReadInt("CustDisplayPortNum", "0", 0));
    s.enabled = ReadInt("CustDisplayEnabled", "0", 0);
    s.brightness = ReadInt("CustDisplayBrightness", "4", 4);
    s.brightnessTimeOut = static_cast<uint32_t>(ReadInt("CustDisplayBrightnessTimeOut", "50", 50));
    Write("CustDisplayBrightnessTimeOut", std::to_string(s.brightnessTimeOut));
    return s;
}

void WriteDisplaySettings(uint16_t port, int32_t enabled, int32_t brightness) {
    Write("CustDisplayPortNum", std::to_string(port));
    Write("CustDisplayEnabled", std::to_string(enabled));
    Write("CustDisplayBrightness", std::to_string(brightness));
}

void ReadDisplayInfo(TDisplayInfo& info, const std::string& name) {
    const std::string prefix = "CustomerDisplay_" + name;
    info.Line1 = Read(prefix + "Line1", info.Line1);
    info.Line2 = Read(prefix + "Line2", info.Line2);
    info.OnCyrcle1 = Read(prefix + "OnCyrcle1", "0") == "1";
    info.OnCyrcle2 = Read(prefix + "OnCyrcle2", "0") == "1";
    info.RoundCount1 = ReadInt(prefix + "RoundCount1", "-1", -1);
    info.RoundCount2 = ReadInt(prefix + "RoundCount2", "-1", -1);
    info.Distance1 = ReadInt(prefix + "Distance1", "0", 0);
    info.Distance2 = ReadInt(prefix + "Distance2", "0", 0);
    info.Delay = ReadInt(prefix + "Delay", "0", 0);
    double timeOut = info.TimeOut;
    if (TryParseTimeOut(Read(prefix + "TimeOut", TimeOutText(info.TimeOut)), timeOut)) info.TimeOut = timeOut;
}

void WriteDisplayInfo(const TDisplayInfo& info, const std::string& name) {
    const std::string prefix = "CustomerDisplay_" + name;
    Write(prefix + "Line1", info.Line1);
    Write(prefix + "Line2", info.Line2);
    Write(prefix + "OnCyrcle1", info.OnCyrcle1 ? "1" : "0");
    Write(prefix + "OnCyrcle2", info.OnCyrcle2 ? "1" : "0");
    Write(prefix + "RoundCount1", std::to_string(info.RoundCount1));
    Write(prefix + "RoundCount2", std::to_string(info.RoundCount2));
    Write(prefix + "Distance1", std::to_string(info.Distance1));
    Write(prefix + "Distance2", std::to_string(info.Distance2));
    Write(prefix + "Delay", std::to_string(info.Delay));
    Write(prefix + "TimeOut", TimeOutText(info.TimeOut));
}

}  // namespace library
