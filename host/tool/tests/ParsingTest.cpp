// The host tool's readers of outside text: what a technician types, and the library's
// log records, parsed and judged.
#include <gtest/gtest.h>

#include "InputParsing.h"
#include "LogRecordFormat.h"
#include "LogRecords.h"

using namespace cdhost;

namespace {

// One case for a parser: the text typed, whether the parser must accept it, and the value it must
// then produce; the value of a rejected row is never looked at.
template <typename T>
struct ParseRow {
    const char* text;
    bool ok;
    T value;
};

// Each row through `parse`: accepted or not, and the value when accepted.
template <typename T, size_t N>
void CheckParser(bool (*parse)(const std::string&, T&), const ParseRow<T> (&rows)[N]) {
    for (const ParseRow<T>& row : rows) {
        SCOPED_TRACE(row.text);
        // -99 is a value no accepted row expects, so a parser that returns true without writing
        // its output fails the comparison below.
        T value = -99;
        EXPECT_EQ(parse(row.text, value), row.ok);
        if (row.ok) {
            EXPECT_EQ(value, row.value);
        }
    }
}

TEST(InputParsing, DecimalsTakeEitherSeparator) {
    // Comma and dot both work as the decimal separator. Blanks around the number are trimmed, and
    // a leading sign is allowed. Either side of the separator may be empty, as in ",5" or "20.".
    // Two separators, an exponent, a doubled sign, a lone separator, "inf" and trailing characters
    // are all rejected.
    const ParseRow<double> rows[] = {
        {"52,30", true, 52.30}, {"52.30", true, 52.30}, {" 7 ", true, 7},    {"-1", true, -1},
        {"+2,5", true, 2.5},    {",5", true, 0.5},      {"20.", true, 20},   {"", false, 0},
        {"abc", false, 0},      {"1,2,3", false, 0},    {"1.2,3", false, 0}, {"52.3x", false, 0},
        {"1e3", false, 0},      {"--1", false, 0},      {"+-1", false, 0},   {",", false, 0},
        {"inf", false, 0},      {"5-", false, 0},
    };
    CheckParser(&ParseDecimal, rows);
}

TEST(InputParsing, WholeNumbersAndWords) {
    // 2147483647 passes and 2147483648 does not, so the range ends at the 32-bit int limit even
    // though the output is a long. Hex, a separator and trailing letters are refused.
    const ParseRow<long> rows[] = {
        {"20", true, 20},         {" +3 ", true, 3}, {"-7", true, -7},    {"2147483647", true, 2147483647},
        {"2147483648", false, 0}, {"2,5", false, 0}, {"0x10", false, 0}, {"", false, 0},
        {"+-1", false, 0},        {"12ab", false, 0}};
    CheckParser(&ParseWhole, rows);
    std::string rest;
    // Leading blanks are skipped and the first word is returned. The rest begins at the next
    // non-blank character, so "  20 PUMP  3 " gives "20" and "PUMP  3 ".
    EXPECT_EQ(FirstWord("  20 PUMP  3 ", rest), "20");
    EXPECT_EQ(rest, "PUMP  3 ");  // the display's text keeps its blanks
    // A single word leaves the rest empty rather than unchanged from the previous call.
    EXPECT_EQ(FirstWord("clear", rest), "clear");
    EXPECT_EQ(rest, "");
}

// Records made by the library's own record formatter, so the parser follows the real format.
std::string Record(const std::string& message, unsigned level) {
    // A fixed prefix, date-time format, timestamp and format settings give every row the same
    // header, so only the level and message differ between records.
    logging::RecordSwitches switches;
    switches.prefix = "[ver 2,00]";
    switches.dateTimeFormat = "dd.mm.yyyy hh:nn:ss.zzz";
    return logging::FormatRecord(message, level, switches, 46000.25, rtl::FormatSettings::Fixed(), 1, 2);
}

TEST(LogRecords, ParsedAndJudged) {
    struct Row {
        std::string message;
        unsigned level;
        Verdict verdict;
    };
    // The level alone does not decide the verdict. Two warnings are Fine and three Fail. Every
    // info record and the event are Fine, while the error, failure and llNone records Fail.
    const Row rows[] = {
        {"Библиотека запущена", logging::llInfo, Verdict::Fine},
        {"Обращение к устаревшему методу ShowData()", logging::llWarning, Verdict::Fine},
        {"При попытке загрузки драйвера дисплея покупателя произошла ошибка \"x\"", logging::llWarning, Verdict::Fine},
        {"Установка драйвера дисплея покупателя выполнена! Версия драйвера: 1.2", logging::llInfo, Verdict::Fine},
        {"Превышен таймаут обращения к дисплею покупателя", logging::llWarning, Verdict::Fail},
        {"Файл \"C:\\Till\\DrvDspl.dll\" не найден. Инициализация драйвера невозможна!", logging::llWarning,
         Verdict::Fail},
        {"CreateDLL: Can't open COM7", logging::llError, Verdict::Fail},
        {"ShowLineAt: Buffer too small for port COM7", logging::llNone, Verdict::Fail},
        {"a failure record", logging::llFailure, Verdict::Fail},
        {"an event", logging::llEvent, Verdict::Fine},
        {"Запуск: CustomerDisplay.dll версии 2.00, прямой вывод в COM-порт; порт COM7", logging::llInfo, Verdict::Fine},
        {"Значение \"COM7\" ключа CustDisplayPortNum в cnf.ini (раздел [Port]) не может быть использовано, вместо "
         "него используется 0",
         logging::llWarning, Verdict::Fail},
        {"Output error for port COM7: Not ready", logging::llError, Verdict::Fail},
        {"Вывод на дисплей покупателя через порт COM7 снова работает", logging::llInfo, Verdict::Fine},
    };
    for (const Row& row : rows) {
        const std::string line = Record(row.message, row.level);
        SCOPED_TRACE(line);
        // The round trip must give back the exact level and message, including quotes, backslashes
        // and text after a colon.
        const LogRecord record = ParseLogRecord(line);
        EXPECT_EQ(record.level, row.level);
        EXPECT_EQ(record.message, row.message);
        EXPECT_EQ(JudgeRecord(record).verdict, row.verdict);
    }
    // A line that is not a record at all still comes back whole, as a failure to look at.
    const LogRecord stray = ParseLogRecord("garbage");
    // A line without the record header is returned whole as the message.
    EXPECT_EQ(stray.message, "garbage");
    // A line that cannot be parsed is judged Fail, so it is shown rather than passed over.
    EXPECT_EQ(JudgeRecord(stray).verdict, Verdict::Fail);
}

}  // namespace
