// The keys of cnf.ini that the library reads, in one table: for each its section, the
// kind of text it holds, the value a missing key or an unusable text gives, the rule the
// library applies to the value, and the warning start-up records for a text it cannot
// use. The library reads its settings through this table and CdHost explains them
// through it, so the two cannot disagree about a key.
//
// A new key is one row of kCnfKeys (CnfKeys.cpp), placed where the library reads it:
// the rows are in the library's reading order, and CdHost lists them in that order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DisplayProgramme.h"

namespace config {

// How a key's text is read.
enum class KeyKind {
    Number,      // a whole number by the host's StrToInt rules (decimal, "$"/"0x" hexadecimal)
    Flag,        // exactly "1" is on, "0" off; any other text gives the default
    Text,        // taken as it stands
    Delay,       // a fraction of a day, written with the user's decimal separator
    CommandSet,  // the direct build's command set by name; an empty text is the default
};

// What the library makes of a value of the kind.
enum class KeyRule {
    Any,        // every value of the kind is used as it is
    Low16Bits,  // kept in 16 bits (a port number)
    Unsigned,   // kept as its 32 bits without a sign (a time limit in milliseconds)
    Byte,       // 0 to 255; any other number gives the default
    AtLeast,    // no less than the row's `least`; a smaller number gives the default
    BelowADay,  // kept as it is, but only the part below a whole day takes effect
};

// Which part of the settings a key belongs to.
enum class KeyGroup { Display, Programme };

struct CnfKey {
    const char* key;
    const char* section;
    KeyKind kind;
    const char* defaultText;  // code page 1251; for a Delay the default is defaultDays
    double defaultDays;       // Delay only
    KeyRule rule;
    // Format of the warning for a text that cannot be used: %s the text found, the key,
    // the section, the value used instead.
    const char* warning;
    KeyGroup group;
    // False for a key that is read and written back but drives nothing (the delays of the
    // greeting and the farewell: no timer uses them): its text is never warned about,
    // and CdHost does not list it.
    bool inEffect;
    int32_t least;  // AtLeast only
};

extern const char kPortSection[];          // "Port"
extern const char kUnusableValueWarning[];  // the warning of every key today

// Every key, in the library's reading order.
const std::vector<CnfKey>& CnfKeys();
// Case-insensitive, as the profile functions are; null for a key the table lacks.
const CnfKey* FindCnfKey(const std::string& key);
// A programme's key: "CustomerDisplay_" + programme + suffix ("Line1", "TimeOut"...).
std::string ProgrammeKey(const std::string& programme, const char* suffix);

// Why a text cannot be used as it stands.
enum class KeyProblem {
    None,
    NotANumber,     // Number: not a whole number
    OutOf16Bits,    // Low16Bits: the lower 16 bits are kept
    Negative,       // Unsigned: the 32 bits are kept without the sign
    OutOfByte,      // Byte: the default is used
    BelowLeast,     // AtLeast: the default is used
    NotAFlag,       // Flag: neither "1" nor "0"
    NotADelay,      // Delay: not a number with the user's decimal separator
    DayOrMore,      // BelowADay: the whole days are dropped
    NoCommandSet,   // CommandSet: a name of no set
};

// A key's text as the library reads it.
struct KeyValue {
    std::string value;      // what the library keeps, as text (code page 1251)
    int32_t number = 0;     // Number and Flag: the value kept
    double days = 0;        // Delay: the value kept
    bool isDefault = true;  // the value kept is the key's default
    KeyProblem problem = KeyProblem::None;
    std::string inEffect;   // what takes effect, as text: the value, or its part below a day
};

// `found` is the key's text, or nothing when the key is missing. `fallback` replaces the
// row's default where the caller keeps another current value (a programme's texts and
// delays default to the record's values). A missing key always gives the fallback, which
// always can be used.
KeyValue ReadKeyValue(const CnfKey& key, const std::optional<std::string>& found, char decimalSeparator);
KeyValue ReadKeyValue(const CnfKey& key, const std::optional<std::string>& found, char decimalSeparator,
                      const std::string& fallback);
// The default as text: defaultText, or defaultDays written with the separator.
std::string DefaultText(const CnfKey& key, char decimalSeparator);

// Reads one key with a fallback (null: the table's default), for ReadProgrammeKeys.
using KeyReader = std::function<KeyValue(const CnfKey& key, const std::string* fallback)>;

// The built-in text of the first line, and the delay where it drives a timer, that
// CreateDLl puts in place before it reads a programme.
void PutBuiltIns(TDisplayInfo& info, const std::string& programme);
// Reads a programme's ten keys into `info` as the library does: the texts and the delay
// default to the record's current values, the other keys to the table's defaults, and a
// delay that cannot be used leaves the record's as it is.
void ReadProgrammeKeys(TDisplayInfo& info, const std::string& programme, char decimalSeparator, const KeyReader& read);

// The warning's text for a text that cannot be used.
std::string UnusableValueText(const CnfKey& key, const std::string& found, const std::string& used);

}  // namespace config
