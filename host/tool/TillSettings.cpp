#include "TillSettings.h"

#include <cmath>

#include "CnfAndRegistry.h"
#include "CommandSet.h"
#include "Format.h"
#include "SafeIniFiles.h"

namespace cdhost {

const char* const kProgrammeNames[4] = {"PowerOn", "TimeOut", "OnSale", "OnExit"};

namespace {

const char kSection[] = "Port";

std::vector<SettingRule> BuildRules() {
    std::vector<SettingRule> rules = {
        {"CustDisplayPortNum", SettingKind::Port, "0"},
        {"CustDisplayEnabled", SettingKind::Whole, "0", 0, true},
        {"CustDisplayBrightness", SettingKind::Whole, "4", 0, true},
        {"CustDisplayBrightnessTimeOut", SettingKind::Unsigned, "50", 0, true},
        {"CustDisplayCommandSet", SettingKind::CommandSet, "CD5220"},
        {"CustDisplayCharTable", SettingKind::Whole, "17"},
        {"CustDisplayMonitor", SettingKind::Whole, "2"},
        {"CustDisplayWindowWidth", SettingKind::Whole, "640"},
        {"CustDisplayWindowHeight", SettingKind::Whole, "160"},
    };
    for (const char* name : kProgrammeNames) {
        const std::string p = std::string("CustomerDisplay_") + name;
        const std::string n = name;
        // The built-in texts CreateDLl puts in place before it reads the programmes.
        const char* line1 = n == "PowerOn" ? " ДОБРО ПОЖАЛОВАТЬ!" : (n == "OnExit" ? "" : "СПАСИБО ЗА ПОКУПКУ!");
        rules.push_back({p + "Line1", SettingKind::Text, line1, 0, true});
        rules.push_back({p + "Line2", SettingKind::Text, "", 0, true});
        rules.push_back({p + "OnCyrcle1", SettingKind::Flag, "0", 0, true});
        rules.push_back({p + "OnCyrcle2", SettingKind::Flag, "0", 0, true});
        rules.push_back({p + "RoundCount1", SettingKind::Whole, "-1", 0, true});
        rules.push_back({p + "RoundCount2", SettingKind::Whole, "-1", 0, true});
        rules.push_back({p + "Distance1", SettingKind::Whole, "0", 0, true});
        rules.push_back({p + "Distance2", SettingKind::Whole, "0", 0, true});
        rules.push_back({p + "Delay", SettingKind::Whole, "0", 0, true});
        if (n == "TimeOut") rules.push_back({p + "TimeOut", SettingKind::Delay, "", 1.0 / 1440, true});
        if (n == "OnSale") rules.push_back({p + "TimeOut", SettingKind::Delay, "", 20.0 / 86400, true});
    }
    return rules;
}

bool SameKey(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string NoteFor(const SettingRule& rule, const std::string& used, double days) {
    switch (rule.kind) {
    case SettingKind::Port: return used == "0" ? "no port" : "COM" + used;
    case SettingKind::Flag: return used == "1" ? "running string" : "static";
    case SettingKind::Delay: return DelayText(days);
    case SettingKind::Unsigned: return "ms";
    case SettingKind::CommandSet:
        if (used == "SCREEN") return "a window on the customer's monitor";
        return used == "ESCPOS" ? "ESC/POS customer display, \"Epson mode\"" : "line commands, \"CD5220 mode\"";
    case SettingKind::Whole:
        if (rule.key == "CustDisplayEnabled") return used == "1" ? "on" : "off";
        if (rule.key == "CustDisplayCharTable") return "ESC/POS: the number of the code page 866 table";
        if (rule.key == "CustDisplayMonitor") return "SCREEN: the monitor by number, the last one when absent";
        if (rule.key == "CustDisplayWindowWidth" || rule.key == "CustDisplayWindowHeight")
            return "SCREEN: pixels, when the window shares the only monitor";
        if (rule.key.find("RoundCount") != std::string::npos && used == "-1") return "endless";
        return "";
    default: return "";
    }
}

}  // namespace

const std::vector<SettingRule>& SettingRules() {
    static const std::vector<SettingRule> rules = BuildRules();
    return rules;
}

const SettingRule* FindSetting(const std::string& key) {
    for (const SettingRule& rule : SettingRules())
        if (SameKey(rule.key, key)) return &rule;
    return nullptr;
}

std::string DelayText(double days) {
    if (!std::isfinite(days)) return "?";
    // The timers take the part of the day only; rounded to the millisecond here, since
    // 20 s written with 15 digits may come back a hair short of 20000 ms.
    double fraction = std::fabs(days - std::trunc(days));
    long long ms = std::llround(fraction * 86400000.0);
    if (ms == 0) return "0 s (never)";
    long long h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, rest = ms % 1000;
    std::string text;
    if (h) text += std::to_string(h) + " h";
    if (m) text += (text.empty() ? "" : " ") + std::to_string(m) + " min";
    if (s || rest) {
        text += (text.empty() ? "" : " ") + std::to_string(s);
        if (rest) {
            std::string r = std::to_string(1000 + rest).substr(1);
            while (r.back() == '0') r.pop_back();
            text += "." + r;
        }
        text += " s";
    }
    return text;
}

SettingValue Evaluate(const SettingRule& rule, const std::optional<std::string>& found, char decimalSeparator) {
    SettingValue v;
    v.rule = &rule;
    v.found = found;
    double days = rule.defaultDays;
    v.used = rule.kind == SettingKind::Delay ? rtl::FloatToStr(days, decimalSeparator) : rule.defaultText;
    if (found) {
        const std::string& text = *found;
        int32_t number = 0;
        switch (rule.kind) {
        case SettingKind::Whole:
        case SettingKind::Unsigned:
        case SettingKind::Port:
            if (!rtl::TryStrToInt(text, number)) {
                v.problem = Quoted(text) + " is not a whole number";
                if (rule.kind == SettingKind::Port && text.size() > 3 && SameKey(text.substr(0, 3), "COM"))
                    v.problem += " (write " + text.substr(3) + " for " + text + ")";
                break;
            }
            v.isDefault = false;
            if (rule.kind == SettingKind::Port) {
                const uint16_t port = static_cast<uint16_t>(number);
                v.used = std::to_string(port);
                if (port != number) v.problem = Quoted(text) + " is out of range; the library keeps its lower 16 bits";
            } else if (rule.kind == SettingKind::Unsigned) {
                v.used = std::to_string(static_cast<uint32_t>(number));
                if (number < 0) v.problem = Quoted(text) + " is negative; the library takes it as " + v.used;
            } else {
                v.used = std::to_string(number);
            }
            break;
        case SettingKind::Flag:
            if (text == "1" || text == "0") {
                v.used = text;
                v.isDefault = false;
            } else {
                v.problem = Quoted(text) + " reads as 0: only the digit 1 switches it on";
            }
            break;
        case SettingKind::Text:
            v.used = text;
            v.isDefault = false;
            break;
        case SettingKind::CommandSet:
            if (const auto set = display::ParseCommandSet(text)) {
                v.used = display::CommandSetName(*set);
                v.isDefault = false;
            } else if (!text.empty()) {
                v.problem = Quoted(text) + " names no command set (CD5220 or ESCPOS)";
            }
            break;
        case SettingKind::Delay: {
            double value = 0;
            const char other = decimalSeparator == ',' ? '.' : ',';
            if (rtl::TryStrToFloat(text, value, decimalSeparator)) {
                days = value;
                v.used = text;
                v.isDefault = false;
                if (std::fabs(value) >= 1) v.problem = Quoted(text) + " is a day or more; only the part below a day counts";
            } else if (rtl::TryStrToFloat(text, value, other)) {
                v.problem = Quoted(text) + " has the decimal separator \"" + other + "\"; this user's is \"" +
                            decimalSeparator + "\"";
            } else {
                v.problem = Quoted(text) + " is not a fraction of a day";
            }
            break;
        }
        }
    }
    v.note = NoteFor(rule, v.used, days);
    return v;
}

CnfReader CnfIniReader() {
    return [](const std::string& key) -> std::optional<std::string> {
        config::TSafeIniFile ini(config::CnfFileName());
        if (!ini.ValueExists(kSection, key)) return std::nullopt;
        return ini.ReadQuotedString(kSection, key, "", '`');
    };
}

std::vector<SettingValue> ReadSettings(const CnfReader& reader, char decimalSeparator) {
    std::vector<SettingValue> values;
    for (const SettingRule& rule : SettingRules()) values.push_back(Evaluate(rule, reader(rule.key), decimalSeparator));
    return values;
}

LineCommands LineCommandsOf(const CnfReader& reader) {
    LineCommands commands;
    if (const SettingRule* rule = FindSetting("CustDisplayCommandSet"))
    {
        const std::string set = Evaluate(*rule, reader(rule->key), '.').used;
        commands.escPos = set == "ESCPOS";
        commands.screen = set == "SCREEN";
    }
    if (const SettingRule* rule = FindSetting("CustDisplayCharTable")) {
        const int32_t table = rtl::StrToIntDef(Evaluate(*rule, reader(rule->key), '.').used, 17);
        if (table >= 0 && table <= 255) commands.table = static_cast<uint8_t>(table);
    }
    return commands;
}

config::TDisplayInfo ReadProgramme(const std::string& name, const CnfReader& reader, char decimalSeparator) {
    config::TDisplayInfo info;
    const std::string prefix = "CustomerDisplay_" + name;
    auto value = [&](const char* suffix) {
        const SettingRule* rule = FindSetting(prefix + suffix);
        return rule ? Evaluate(*rule, reader(rule->key), decimalSeparator).used : std::string();
    };
    info.Line1 = value("Line1");
    info.Line2 = value("Line2");
    info.OnCyrcle1 = value("OnCyrcle1") == "1";
    info.OnCyrcle2 = value("OnCyrcle2") == "1";
    info.RoundCount1 = rtl::StrToIntDef(value("RoundCount1"), -1);
    info.RoundCount2 = rtl::StrToIntDef(value("RoundCount2"), -1);
    info.Distance1 = rtl::StrToIntDef(value("Distance1"), 0);
    info.Distance2 = rtl::StrToIntDef(value("Distance2"), 0);
    info.Delay = rtl::StrToIntDef(value("Delay"), 0);
    const std::string timeOut = value("TimeOut");
    double days = 0;
    if (!timeOut.empty() && rtl::TryStrToFloat(timeOut, days, decimalSeparator)) info.TimeOut = days;
    return info;
}

}  // namespace cdhost
