/*
 * Holds the table of cnf.ini keys and turns a key's text into a KeyValue by the row's kind and
 * rule. ReadKeyValue parses the text, and a missing key or an unusable text goes through
 * TakeDefault, which stores the fallback with a KeyProblem. The rules Low16Bits, Unsigned and
 * BelowADay instead keep a changed value and still set a problem. PutBuiltIns seeds a TDisplayInfo
 * with a programme's built-in first line and timed delay. ReadProgrammeKeys then reads through the
 * caller's KeyReader, using the record's current texts and delay as fallbacks, so the built-ins
 * become the defaults only when PutBuiltIns runs first.
 */
#include "CnfKeys.h"

#include <cmath>

#include "CommandSet.h"
#include "Format.h"
#include "Text.h"

namespace config {

const char kPortSection[] = "Port";
const char kUnusableValueWarning[] =
    "Значение \"%s\" ключа %s в cnf.ini (раздел [%s]) не может быть использовано, вместо него используется %s";

namespace {

// Short aliases that keep each table row on one line.
constexpr KeyKind Number = KeyKind::Number, Flag = KeyKind::Flag, Text = KeyKind::Text, Delay = KeyKind::Delay;
constexpr KeyRule Any = KeyRule::Any;
constexpr KeyGroup Display = KeyGroup::Display, Programme = KeyGroup::Programme;
const char* const W = kUnusableValueWarning;

// The built-in texts and delays that CreateDLl puts in place before it reads the programmes.
#define CD_GREETING " ДОБРО ПОЖАЛОВАТЬ!"
#define CD_THANKS "СПАСИБО ЗА ПОКУПКУ!"

// The ten keys of one programme, in the library's reading order.
#define CD_PROGRAMME_KEYS(name, line1, timeOutDays, timed)                                   \
    {"CustomerDisplay_" name "Line1", kPortSection, Text, line1, 0, Any, W, Programme, true, 0},  \
    {"CustomerDisplay_" name "Line2", kPortSection, Text, "", 0, Any, W, Programme, true, 0},     \
    {"CustomerDisplay_" name "OnCyrcle1", kPortSection, Flag, "0", 0, Any, W, Programme, true, 0}, \
    {"CustomerDisplay_" name "OnCyrcle2", kPortSection, Flag, "0", 0, Any, W, Programme, true, 0}, \
    {"CustomerDisplay_" name "RoundCount1", kPortSection, Number, "-1", 0, Any, W, Programme, true, 0}, \
    {"CustomerDisplay_" name "RoundCount2", kPortSection, Number, "-1", 0, Any, W, Programme, true, 0}, \
    {"CustomerDisplay_" name "Distance1", kPortSection, Number, "0", 0, Any, W, Programme, true, 0}, \
    {"CustomerDisplay_" name "Distance2", kPortSection, Number, "0", 0, Any, W, Programme, true, 0}, \
    {"CustomerDisplay_" name "Delay", kPortSection, Number, "0", 0, Any, W, Programme, true, 0},    \
    {"CustomerDisplay_" name "TimeOut", kPortSection, Delay, "", timeOutDays, KeyRule::BelowADay, W, Programme, timed, 0}

// key, section, kind, default, default delay, rule, warning, group, in effect, least
const CnfKey kCnfKeys[] = {
    {"CustDisplayPortNum", kPortSection, Number, "0", 0, KeyRule::Low16Bits, W, Display, true, 0},
    {"CustDisplayEnabled", kPortSection, Number, "0", 0, Any, W, Display, true, 0},
    {"CustDisplayBrightness", kPortSection, Number, "4", 0, Any, W, Display, true, 0},
    {"CustDisplayBrightnessTimeOut", kPortSection, Number, "50", 0, KeyRule::Unsigned, W, Display, true, 0},
    {"CustDisplayCommandSet", kPortSection, KeyKind::CommandSet, "CD5220", 0, Any, W, Display, true, 0},
    {"CustDisplayCharTable", kPortSection, Number, "17", 0, KeyRule::Byte, W, Display, true, 0},
    // The customer's screen: the monitor by number, and the window's size when it shares
    // the only monitor (twenty cells need some room: a smaller window could show no letter).
    {"CustDisplayMonitor", kPortSection, Number, "2", 0, KeyRule::AtLeast, W, Display, true, 1},
    {"CustDisplayWindowWidth", kPortSection, Number, "640", 0, KeyRule::AtLeast, W, Display, true, 100},
    {"CustDisplayWindowHeight", kPortSection, Number, "160", 0, KeyRule::AtLeast, W, Display, true, 40},
    CD_PROGRAMME_KEYS("PowerOn", CD_GREETING, 0.0, false),
    CD_PROGRAMME_KEYS("TimeOut", CD_THANKS, 1.0 / 1440, true),
    CD_PROGRAMME_KEYS("OnSale", CD_THANKS, 20.0 / 86400, true),
    CD_PROGRAMME_KEYS("OnExit", "", 0.0, false),
};

#undef CD_PROGRAMME_KEYS
#undef CD_THANKS
#undef CD_GREETING

// The default of a number or flag key as the library keeps it.
int32_t DefaultNumber(const std::string& text) { return rtl::StrToIntDef(text, 0); }

// Every rejected or missing text ends here, so value, isDefault, problem and inEffect are always
// set together.
void TakeDefault(KeyValue& v, const CnfKey& key, const std::string& fallback, char decimalSeparator,
                 KeyProblem problem) {
    v.value = fallback;
    v.isDefault = true;
    v.problem = problem;
    if (key.kind == KeyKind::Delay) {
        double days = key.defaultDays;
        // If the fallback does not parse, days is set back to the row's defaultDays, whatever the
        // failed parse left in it.
        if (!rtl::TryStrToFloat(fallback, days, decimalSeparator)) days = key.defaultDays;
        v.days = days;
    } else if (key.kind == KeyKind::Number || key.kind == KeyKind::Flag) {
        // StrToIntDef with 0: a fallback of "-1" gives -1, and text that does not parse gives 0.
        v.number = DefaultNumber(fallback);
    }
    // A default is not trimmed to the part below a day.
    v.inEffect = v.value;
}

}  // namespace

const std::vector<CnfKey>& CnfKeys() {
    // A function-local static is built once, on first use, in the array's order, which is the
    // reading order.
    static const std::vector<CnfKey> keys(std::begin(kCnfKeys), std::end(kCnfKeys));
    return keys;
}

const CnfKey* FindCnfKey(const std::string& key) {
    // A linear scan that uppercases each row on every call, and the first match wins. For example,
    // "custdisplayportnum" finds CustDisplayPortNum.
    const std::string wanted = rtl::UpperCaseAscii(key);
    for (const CnfKey& row : CnfKeys())
        if (rtl::UpperCaseAscii(row.key) == wanted) return &row;
    return nullptr;
}

std::string ProgrammeKey(const std::string& programme, const char* suffix) {
    return "CustomerDisplay_" + programme + suffix;
}

std::string DefaultText(const CnfKey& key, char decimalSeparator) {
    return key.kind == KeyKind::Delay ? rtl::FloatToStr(key.defaultDays, decimalSeparator) : key.defaultText;
}

KeyValue ReadKeyValue(const CnfKey& key, const std::optional<std::string>& found, char decimalSeparator) {
    return ReadKeyValue(key, found, decimalSeparator, DefaultText(key, decimalSeparator));
}

KeyValue ReadKeyValue(const CnfKey& key, const std::optional<std::string>& found, char decimalSeparator,
                      const std::string& fallback) {
    KeyValue v;
    // A missing key is no problem: the fallback is taken with KeyProblem::None.
    if (!found) {
        TakeDefault(v, key, fallback, decimalSeparator, KeyProblem::None);
        return v;
    }
    const std::string& text = *found;
    switch (key.kind) {
    case KeyKind::Number: {
        int32_t number = 0;
        if (!rtl::TryStrToInt(text, number)) {
            TakeDefault(v, key, fallback, decimalSeparator, KeyProblem::NotANumber);
            return v;
        }
        switch (key.rule) {
        case KeyRule::Low16Bits: {
            // Keeps the low 16 bits, so 70000 becomes 4464 and -1 becomes 65535, both marked
            // OutOf16Bits.
            const uint16_t kept = static_cast<uint16_t>(number);
            if (kept != number) v.problem = KeyProblem::OutOf16Bits;
            number = kept;
            v.value = rtl::ZeroPadded(kept);
            break;
        }
        case KeyRule::Unsigned: {
            const uint32_t kept = static_cast<uint32_t>(number);
            if (number < 0) v.problem = KeyProblem::Negative;
            v.value = rtl::ZeroPadded(kept);
            break;
        }
        case KeyRule::Byte:
            // For example, 256 or -1 gives the default with OutOfByte.
            if (number < 0 || number > 255) {
                TakeDefault(v, key, fallback, decimalSeparator, KeyProblem::OutOfByte);
                return v;
            }
            v.value = rtl::ZeroPadded(number);
            break;
        case KeyRule::AtLeast:
            // For example, a CustDisplayWindowWidth of 80 is below its least of 100, so it gives
            // "640" with BelowLeast.
            if (number < key.least) {
                TakeDefault(v, key, fallback, decimalSeparator, KeyProblem::BelowLeast);
                return v;
            }
            v.value = rtl::ZeroPadded(number);
            break;
        default:
            v.value = rtl::ZeroPadded(number);
            break;
        }
        v.number = number;
        break;
    }
    case KeyKind::Flag:
        // Only the exact texts "1" and "0" pass, so " 1" and "01" give NotAFlag.
        if (text != "1" && text != "0") {
            TakeDefault(v, key, fallback, decimalSeparator, KeyProblem::NotAFlag);
            return v;
        }
        v.value = text;
        v.number = text == "1" ? 1 : 0;
        break;
    case KeyKind::Text:
        v.value = text;
        break;
    case KeyKind::CommandSet:
        // The value kept is the parsed set's name from CommandSetName, not the text as found.
        if (const auto set = display::ParseCommandSet(text)) {
            v.value = display::CommandSetName(*set);
        } else {
            // A key without a text is the default, not a mistake.
            TakeDefault(v, key, fallback, decimalSeparator, text.empty() ? KeyProblem::None : KeyProblem::NoCommandSet);
            return v;
        }
        break;
    case KeyKind::Delay: {
        double days = 0;
        if (!rtl::TryStrToFloat(text, days, decimalSeparator)) {
            TakeDefault(v, key, fallback, decimalSeparator, KeyProblem::NotADelay);
            return v;
        }
        v.value = text;
        v.days = days;
        v.isDefault = false;
        // The timers take the part below a whole day.
        if (key.rule == KeyRule::BelowADay && std::isfinite(days) && std::fabs(days) >= 1) {
            v.problem = KeyProblem::DayOrMore;
            v.inEffect = rtl::FloatToStr(std::fmod(days, 1.0), decimalSeparator);
            return v;
        }
        v.inEffect = v.value;
        return v;
    }
    }
    // The common tail for the Number, Flag, Text and CommandSet kinds.
    v.isDefault = false;
    v.inEffect = v.value;
    return v;
}

void PutBuiltIns(TDisplayInfo& info, const std::string& programme) {
    // For a programme the table lacks, nothing changes.
    if (const CnfKey* line = FindCnfKey(ProgrammeKey(programme, "Line1"))) info.Line1 = line->defaultText;
    const CnfKey* timeOut = FindCnfKey(ProgrammeKey(programme, "TimeOut"));
    // Only TimeOut and OnSale have timed delays, of one minute (1/1440 day) and 20 seconds
    // (20/86400 day). For PowerOn and OnExit the record's TimeOut stays as it was.
    if (timeOut && timeOut->inEffect) info.TimeOut = timeOut->defaultDays;
}

void ReadProgrammeKeys(TDisplayInfo& info, const std::string& programme, char decimalSeparator, const KeyReader& read) {
    // A programme the table lacks gives an empty KeyValue for every key, so its texts become empty
    // and its numbers 0.
    auto value = [&](const char* suffix, const std::string* fallback = nullptr) {
        const CnfKey* key = FindCnfKey(ProgrammeKey(programme, suffix));
        return key ? read(*key, fallback) : KeyValue();
    };
    info.Line1 = value("Line1", &info.Line1).value;
    info.Line2 = value("Line2", &info.Line2).value;
    // Only a number of exactly 1 turns the flag on.
    info.OnCyrcle1 = value("OnCyrcle1").number == 1;
    info.OnCyrcle2 = value("OnCyrcle2").number == 1;
    info.RoundCount1 = value("RoundCount1").number;
    info.RoundCount2 = value("RoundCount2").number;
    info.Distance1 = value("Distance1").number;
    info.Distance2 = value("Distance2").number;
    info.Delay = value("Delay").number;
    // The current delay goes through text so that a missing key returns it as its own fallback,
    // parsed back with the same separator.
    const std::string current = rtl::FloatToStr(info.TimeOut, decimalSeparator);
    const KeyValue timeOut = value("TimeOut", &current);
    // A DayOrMore delay stores its whole days here (1.5 stays 1.5), not the trimmed inEffect text.
    if (timeOut.problem != KeyProblem::NotADelay) info.TimeOut = timeOut.days;
}

std::string UnusableValueText(const CnfKey& key, const std::string& found, const std::string& used) {
    // The arguments follow the four %s of the warning: the text found, the key, the section, then
    // the value used.
    return rtl::Format(key.warning, {found, std::string(key.key), std::string(key.section), used});
}

}  // namespace config
