/*
 * Turns the cnf.ini key table into what a technician reads. For each key in effect it gives the
 * text found, the value the library uses, whether that is the default, a note on what it means
 * and, when the text is unusable, why. A CnfReader supplies raw texts by key, either from cnf.ini
 * through CnfIniReader or from any other function of that type. SettingRules builds the rule list
 * once from config::CnfKeys. Evaluate, ReadSettings, LineCommandsOf and ReadProgramme all
 * interpret texts through config::ReadKeyValue.
 */
#include "TillSettings.h"

#include <cmath>

#include "CnfAndRegistry.h"
#include "CommandSet.h"
#include "Format.h"
#include "SafeIniFiles.h"
#include "Text.h"

namespace cdhost {

const char* const kProgrammeNames[4] = {"PowerOn", "TimeOut", "OnSale", "OnExit"};

namespace {

const char* const kSection = config::kPortSection;

// Keeps only the rows in effect; each rule points at its row in the table that CnfKeys returns, so
// FindSetting can match a rule by that address.
std::vector<SettingRule> BuildRules() {
    std::vector<SettingRule> rules;
    for (const config::CnfKey& row : config::CnfKeys())
        if (row.inEffect) rules.push_back({row.key, &row});
    return rules;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// days matters only for Delay keys; the other kinds look at the text the library uses, so a
// Low16Bits key of "3" reads COM3 and "0" reads no port.
std::string NoteFor(const config::CnfKey& row, const std::string& used, double days) {
    const std::string key = row.key;
    switch (row.kind) {
    case config::KeyKind::Flag: return used == "1" ? "running string" : "static";
    case config::KeyKind::Delay: return DelayText(days);
    case config::KeyKind::CommandSet:
        if (used == "SCREEN") return "a window on the customer's monitor";
        return used == "ESCPOS" ? "ESC/POS customer display, \"Epson mode\"" : "line commands, \"CD5220 mode\"";
    case config::KeyKind::Number:
        if (row.rule == config::KeyRule::Low16Bits) return used == "0" ? "no port" : "COM" + used;
        if (row.rule == config::KeyRule::Unsigned) return "ms";
        if (key == "CustDisplayEnabled") return used == "1" ? "on" : "off";
        if (key == "CustDisplayCharTable") return "ESC/POS: the number of the code page 866 table";
        if (key == "CustDisplayMonitor") return "SCREEN: the monitor by number, the last one when absent";
        if (key == "CustDisplayWindowWidth" || key == "CustDisplayWindowHeight")
            return "SCREEN: pixels, when the window shares the only monitor";
        // A RoundCount key of -1 reads as endless.
        if (key.find("RoundCount") != std::string::npos && used == "-1") return "endless";
        return "";
    default: return "";
    }
}

// Why the library cannot use a text, in a technician's words.
std::string ProblemText(const config::CnfKey& row, const std::string& text, const config::KeyValue& v,
                        char decimalSeparator) {
    switch (v.problem) {
    case config::KeyProblem::None: return "";
    case config::KeyProblem::NotANumber: {
        std::string problem = Quoted(text) + " is not a whole number";
        // A Low16Bits text written as a port name gets a hint: "COM3" yields "is not a whole
        // number (write 3 for COM3)".
        if (row.rule == config::KeyRule::Low16Bits && text.size() > 3 && rtl::UpperCaseAscii(text.substr(0, 3)) == "COM")
            problem += " (write " + text.substr(3) + " for " + text + ")";
        return problem;
    }
    case config::KeyProblem::OutOf16Bits: return Quoted(text) + " is out of range; the library keeps its lower 16 bits";
    case config::KeyProblem::Negative: return Quoted(text) + " is negative; the library takes it as " + v.value;
    case config::KeyProblem::OutOfByte: return Quoted(text) + " is not a number from 0 to 255";
    case config::KeyProblem::BelowLeast: return Quoted(text) + " is below " + rtl::ZeroPadded(row.least);
    case config::KeyProblem::NotAFlag: return Quoted(text) + " reads as 0: only the digit 1 switches it on";
    case config::KeyProblem::NoCommandSet: return Quoted(text) + " names no command set (CD5220, ESCPOS or SCREEN)";
    case config::KeyProblem::DayOrMore: return Quoted(text) + " is a day or more; only the part below a day counts";
    case config::KeyProblem::NotADelay: {
        double value = 0;
        // The text is tried again with the other separator: when this user's separator is ',',
        // "0.5" parses with '.', so the message names the separator instead of calling the text no
        // fraction at all.
        const char other = decimalSeparator == ',' ? '.' : ',';
        if (rtl::TryStrToFloat(text, value, other))
            return Quoted(text) + " has the decimal separator \"" + other + "\"; this user's is \"" + decimalSeparator +
                   "\"";
        return Quoted(text) + " is not a fraction of a day";
    }
    }
    return "";
}

}  // namespace

const std::vector<SettingRule>& SettingRules() {
    // Built on the first call and kept for the rest of the process, so the returned reference and
    // the pointers into the list stay valid.
    static const std::vector<SettingRule> rules = BuildRules();
    return rules;
}

const SettingRule* FindSetting(const std::string& key) {
    // Returns null for a key the table lacks or whose row is not in effect, since no rule carries
    // that row.
    const config::CnfKey* row = config::FindCnfKey(key);
    for (const SettingRule& rule : SettingRules())
        if (rule.row == row) return &rule;
    return nullptr;
}

std::string DelayText(double days) {
    // Infinity and NaN give a question mark.
    if (!std::isfinite(days)) return "?";
    // The timers take the part of the day only; rounded to the millisecond here, since
    // 20 s written with 15 digits may come back a hair short of 20000 ms.
    double fraction = std::fabs(days - std::trunc(days));
    long long ms = std::llround(fraction * 86400000.0);
    // A whole number of days, or less than half a millisecond past one, rounds to 0 and reads as
    // never.
    if (ms == 0) return "0 s (never)";
    // For example, 3725500 ms splits into 1 h, 2 min, 5 s and 500 ms.
    long long h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, rest = ms % 1000;
    std::string text;
    if (h) text += rtl::ZeroPadded(h) + " h";
    if (m) text += (text.empty() ? "" : " ") + rtl::ZeroPadded(m) + " min";
    if (s || rest) {
        text += (text.empty() ? "" : " ") + rtl::ZeroPadded(s);
        if (rest) {
            // Milliseconds are written as three digits with trailing zeros dropped: 500 becomes
            // .5, so the example reads 1 h 2 min 5.5 s.
            std::string r = rtl::ZeroPadded(rest, 3);
            while (r.back() == '0') r.pop_back();
            text += "." + r;
        }
        text += " s";
    }
    return text;
}

SettingValue Evaluate(const SettingRule& rule, const std::optional<std::string>& found, char decimalSeparator) {
    const config::CnfKey& row = *rule.row;
    // config::ReadKeyValue interprets the raw text; a problem is described only when a text was
    // found, since an absent key simply takes its default.
    const config::KeyValue read = config::ReadKeyValue(row, found, decimalSeparator);
    SettingValue v;
    v.rule = &rule;
    v.found = found;
    v.used = read.value;
    v.isDefault = read.isDefault;
    if (found) v.problem = ProblemText(row, *found, read, decimalSeparator);
    // A default delay is named by the table's exact value.
    v.note = NoteFor(row, v.used, row.kind == config::KeyKind::Delay && read.isDefault ? row.defaultDays : read.days);
    return v;
}

CnfReader CnfIniReader() {
    // Each call opens cnf.ini afresh, so every key sees the file as it is at that moment; nullopt
    // marks an absent key, as opposed to one that is present but empty.
    return [](const std::string& key) -> std::optional<std::string> {
        config::TSafeIniFile ini(config::CnfFileName());
        if (!ini.ValueExists(kSection, key)) return std::nullopt;
        return ini.ReadQuotedString(kSection, key, "", '`');
    };
}

std::vector<SettingValue> ReadSettings(const CnfReader& reader, char decimalSeparator) {
    std::vector<SettingValue> values;
    // One value per rule, in the order of SettingRules.
    for (const SettingRule& rule : SettingRules()) values.push_back(Evaluate(rule, reader(rule.key), decimalSeparator));
    return values;
}

namespace {
// A key of the table as the library reads it; a name the table lacks reads as an empty text.
config::KeyValue Read(const std::string& key, const CnfReader& reader, char decimalSeparator) {
    const config::CnfKey* row = config::FindCnfKey(key);
    return row ? config::ReadKeyValue(*row, reader(row->key), decimalSeparator) : config::KeyValue();
}
}  // namespace

LineCommands LineCommandsOf(const CnfReader& reader) {
    LineCommands commands;
    // Only the command set and the character table are read; a text other than ESCPOS or SCREEN
    // leaves both flags false.
    const std::string set = Read("CustDisplayCommandSet", reader, '.').value;
    commands.escPos = set == "ESCPOS";
    commands.screen = set == "SCREEN";
    // The cast keeps the low 8 bits, so 300 would become 44.
    commands.table = static_cast<uint8_t>(Read("CustDisplayCharTable", reader, '.').number);
    return commands;
}

config::TDisplayInfo ReadProgramme(const std::string& name, const CnfReader& reader, char decimalSeparator) {
    config::TDisplayInfo info;
    // The built-in values are put into info before the programme's keys are read into it.
    config::PutBuiltIns(info, name);
    // For each key, the callback reads the raw text from the reader and evaluates it, passing on
    // the fallback text when ReadProgrammeKeys supplies one.
    config::ReadProgrammeKeys(info, name, decimalSeparator, [&](const config::CnfKey& key, const std::string* fallback) {
        const std::optional<std::string> found = reader(key.key);
        return fallback ? config::ReadKeyValue(key, found, decimalSeparator, *fallback)
                        : config::ReadKeyValue(key, found, decimalSeparator);
    });
    return info;
}

}  // namespace cdhost
