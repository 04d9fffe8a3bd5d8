// The logger within one process: what reaches the file, the name rules, the fallback
// log and the recent-lines list.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "Exceptions.h"
#include "FormatSettings.h"
#include "LogTestSupport.h"
#include "LogWriter.h"

using namespace logging;
using logtest::ReadAll;
using logtest::SplitLines;

namespace {

// Expected lines are compared from this offset on, because the timestamp changes from run to run;
// for example, " plain\r\n" starts at index 23.
constexpr size_t kTimestampLength = 23;  // "dd.mm.yyyy hh:nn:ss.zzz"

// Each test gets its own scratch folder. folder is declared before logName, so the folder already
// exists when logName is built from it.
class LoggerTest : public ::testing::Test {
protected:
    logtest::ScratchFolder folder;
    std::string logName = folder.File("test.log");
};

// Text appended to the fallback log while the object lives.
class ErrorsWriterTail {
public:
    // The fallback log's size is read when the object is created. A negative size from SizeOf is
    // raised to 0, so a fallback log that does not exist yet counts as empty.
    ErrorsWriterTail() : name_(ErrorsWriter().FileName()), start_(std::max<int64_t>(logtest::SizeOf(name_), 0)) {}
    std::string Text() const {
        std::string all = ReadAll(name_);
        // If the fallback log is now no longer than it was at the start, for example because it
        // was cut down, the result is empty rather than an out-of-range substr.
        return all.size() > static_cast<size_t>(start_) ? all.substr(static_cast<size_t>(start_)) : std::string();
    }

private:
    std::string name_;
    int64_t start_;
};

}  // namespace

TEST_F(LoggerTest, DefaultsAfterConstruction) {
    TLDSLogger logger(logName);
    EXPECT_EQ(logName, logger.FileName());
    EXPECT_EQ(1048576, logger.MaxSize);
    EXPECT_TRUE(logger.TruncateInPlace);
    EXPECT_TRUE(logger.Enabled);
    EXPECT_TRUE(logger.ShowLevelTag);
    EXPECT_FALSE(logger.ShowLevelMarker);
    EXPECT_FALSE(logger.ShowProcessId);
    EXPECT_FALSE(logger.ShowThreadId);
    EXPECT_FALSE(logger.SuppressErrorReport);
    EXPECT_EQ(10, logger.MaxBackups);
    EXPECT_EQ(0xFF, logger.Levels);
    EXPECT_EQ(1345u, logger.NotifyMessage);
    EXPECT_EQ(1024, logger.RecentLinesMax);
    // The '/' in this format takes the date separator of the settings in use. Under the fixed
    // settings the written lines show '.' there.
    EXPECT_EQ("dd/mm/yyyy hh:nn:ss.zzz", logger.DateTimeFormat);
    EXPECT_TRUE(logger.UseMutex());
    EXPECT_TRUE(logger.HoldsMutex());
    EXPECT_EQ("", logger.Prefix());
}

TEST_F(LoggerTest, RecordsAreAppendedAsLinesWithCrLf) {
    TLDSLogger logger(logName);
    logger.SetPrefix("[ver 2,00]");
    logger.Log("first", llInfo);
    logger.Log("  second  ", llWarning);
    logger.Log("third", llNone);
    auto lines = SplitLines(ReadAll(logName));
    // Three records and the empty piece after the last CR LF make four elements.
    ASSERT_EQ(4u, lines.size());
    // The prefix sits after the level tag and before the message. The next line shows that outer
    // blanks of "  second  " are trimmed.
    EXPECT_EQ(" [инф] [ver 2,00] first", lines[0].substr(kTimestampLength));
    EXPECT_EQ(" [вним] [ver 2,00] second", lines[1].substr(kTimestampLength));
    EXPECT_EQ(" [ver 2,00] third", lines[2].substr(kTimestampLength));
    EXPECT_EQ("", lines[3]);
}

TEST_F(LoggerTest, LevelZeroHasNoTagAndNoDoubleBlank) {
    TLDSLogger logger(logName);
    logger.Log("plain", llNone);
    std::string content = ReadAll(logName);
    // A level-0 line is the 23-character timestamp followed by " plain\r\n": 1 + 5 + 2 = 8 more
    // bytes, with no tag and a single blank.
    ASSERT_EQ(kTimestampLength + 8, content.size());
    EXPECT_EQ(" plain\r\n", content.substr(kTimestampLength));
}

TEST_F(LoggerTest, BlankMessageWritesLineBreakAlone) {
    TLDSLogger logger(logName);
    logger.Log(" \t\r\n ", llInfo);
    // A message that is blank after trimming writes only CR LF, with no timestamp.
    EXPECT_EQ("\r\n", ReadAll(logName));
}

TEST_F(LoggerTest, LevelsOutsideTheSetWriteNothing) {
    TLDSLogger logger(logName);
    // Levels is a bit set with one bit per level, and 0xFF covers bits 0 to 7. Levels 8 and 200
    // match no bit, so not even the file is created.
    logger.Log("eight", static_cast<LogLevel>(8));
    logger.Log("way above", static_cast<LogLevel>(200));
    EXPECT_FALSE(logtest::Exists(logName));

    // Only the debug bit is cleared, so debug records are dropped while info records still pass.
    logger.Levels = 0xFF & ~(1u << llDebug);
    logger.Log("debug", llDebug);
    EXPECT_FALSE(logtest::Exists(logName));
    logger.Enabled = false;
    logger.Log("disabled", llInfo);
    EXPECT_FALSE(logtest::Exists(logName));
    logger.Enabled = true;
    logger.Log("info", llInfo);
    EXPECT_TRUE(logtest::Exists(logName));
}

TEST_F(LoggerTest, LogFmtFormatsAndAMismatchWritesNothing) {
    TLDSLogger logger(logName);
    // The wrong argument type and the missing second argument both raise an error before anything
    // is written. This is why the file still does not exist afterwards.
    EXPECT_THROW(logger.LogFmt("%d litres", {"ten"}, llInfo), rtl::EConvertError);
    EXPECT_THROW(logger.LogFmt("%s and %s", {"one"}, llInfo), rtl::EConvertError);
    EXPECT_FALSE(logtest::Exists(logName));
    // The indexed specifiers pick arguments by position: %1:s is "b", %0:s is "a" and %2:d is 7,
    // giving "b-a 7".
    logger.LogFmt("%1:s-%0:s %2:d", {"a", "b", 7}, llInfo);
    auto lines = SplitLines(ReadAll(logName));
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(" [инф] b-a 7", lines[0].substr(kTimestampLength));
}

// The timestamp keeps "." between day, month and year even when the user's regional
// settings use another separator.
TEST_F(LoggerTest, TimestampSeparatorsAreFixedWhateverTheLocale) {
    // The user's date and time separators are saved here and put back by the scope guard. They are
    // restored even when an ASSERT ends the test early.
    char savedDate[16] = {}, savedTime[16] = {};
    ASSERT_GT(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDATE, savedDate, sizeof savedDate), 0);
    ASSERT_GT(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIME, savedTime, sizeof savedTime), 0);
    auto restore = rtl::MakeScopeExit([&] {
        SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDATE, savedDate);
        SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIME, savedTime);
    });
    for (const char* separator : {"/", "-"}) {
        SCOPED_TRACE(separator);
        ASSERT_TRUE(SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDATE, separator));
        ASSERT_TRUE(SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIME, "-"));
        // This confirms that the locale change is visible to FormatSettings, so the check below
        // really tests a changed locale.
        ASSERT_EQ(separator[0], rtl::FormatSettings::UserLocale().dateSeparator);  // the change took effect
        // The log is deleted on each pass so that the file holds one line: 23 + " m\r\n" = 27
        // bytes.
        DeleteFileA(logName.c_str());
        TLDSLogger logger(logName);
        logger.Log("m", llNone);
        std::string line = ReadAll(logName);
        ASSERT_EQ(kTimestampLength + 4, line.size());
        // In "dd.mm.yyyy hh:nn:ss.zzz" the date dots are at 2 and 5, the colons at 13 and 16, and
        // the dot before the milliseconds at 19.
        EXPECT_EQ('.', line[2]);
        EXPECT_EQ('.', line[5]);
        EXPECT_EQ(':', line[13]);
        EXPECT_EQ(':', line[16]);
        EXPECT_EQ('.', line[19]);
    }
}

TEST_F(LoggerTest, EmptyNameChangesNothing) {
    TLDSLogger logger(logName);
    // An empty name is ignored. The logger keeps its old name and its mutex.
    logger.SetFileName("");
    EXPECT_EQ(logName, logger.FileName());
    EXPECT_TRUE(logger.HoldsMutex());

    TLDSLogger unnamed("");
    EXPECT_EQ("", unnamed.FileName());
    // A logger with no name drops the record without raising an error.
    unnamed.Log("nowhere", llInfo);  // nothing to write to, nothing raised
}

TEST_F(LoggerTest, SameNameInAnotherCaseChangesNothing) {
    std::string upper = logName;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // The test only means something if the path contains letters whose case can change.
    ASSERT_NE(upper, logName);

    TLDSLogger withMutex(logName);
    ASSERT_TRUE(withMutex.HoldsMutex());
    // Names are compared without regard to case, so this counts as the same name and nothing is
    // replaced.
    withMutex.SetFileName(upper);
    EXPECT_EQ(logName, withMutex.FileName());

    TLDSLogger withoutMutex(logName);
    withoutMutex.SetUseMutex(false);
    EXPECT_FALSE(withoutMutex.HoldsMutex());
    withoutMutex.SetFileName(upper);
    EXPECT_EQ(logName, withoutMutex.FileName());
    EXPECT_FALSE(withoutMutex.HoldsMutex());

    // Switched back on, the mutex comes with the next name, even the same one.
    withoutMutex.SetUseMutex(true);
    // Switching the mutex back on does not take it at once. The next SetFileName takes it, even
    // for an unchanged name, as the next check shows.
    EXPECT_FALSE(withoutMutex.HoldsMutex());
    withoutMutex.SetFileName(logName);
    EXPECT_TRUE(withoutMutex.HoldsMutex());

    std::string other = folder.File("other.log");
    withMutex.SetFileName(other);
    EXPECT_EQ(other, withMutex.FileName());
    EXPECT_TRUE(withMutex.HoldsMutex());
}

// A bare name goes next to the process's executable, not into the current directory.
TEST_F(LoggerTest, BareNameGoesToTheExecutablesFolder) {
    // A unique name keeps this file apart from other runs. The scope guard deletes it from the
    // executable's folder.
    const std::string bare = logtest::UniqueName("bare") + ".log";
    const std::string expected = rtl::ExeDirectory() + bare;
    char savedDirectory[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, savedDirectory);
    auto cleanup = rtl::MakeScopeExit([&] {
        SetCurrentDirectoryA(savedDirectory);
        DeleteFileA(expected.c_str());
    });
    // The current directory is moved into the scratch folder. A bare name resolved against it
    // would therefore land there, and the last check would catch that.
    ASSERT_TRUE(SetCurrentDirectoryA(folder.Path().c_str()));

    TLDSLogger logger(bare);
    EXPECT_EQ(expected, logger.FileName());
    logger.Log("where am I", llInfo);
    EXPECT_TRUE(logtest::Exists(expected));
    EXPECT_FALSE(logtest::Exists(folder.File(bare)));
}

TEST(ErrorsWriterTest, LivesInTheTemporaryFolderAndReportsNothingAboutItself) {
    TLDSLogger& writer = ErrorsWriter();
    // ErrorsWriter returns the same instance on every call.
    EXPECT_EQ(&writer, &ErrorsWriter());
    EXPECT_EQ(logtest::TempFolder() + "VEZLoggerErrorsWriter.log", writer.FileName());
    EXPECT_TRUE(writer.SuppressErrorReport);
    EXPECT_TRUE(writer.TruncateInPlace);
    EXPECT_EQ(1048576, writer.MaxSize);
}

// The fallback log drops its own failures even when told to report them: reporting
// would only fail again, into itself.
TEST_F(LoggerTest, FallbackLogFailureIsDroppedSilently) {
    // This is the one shared fallback log, so its name and its suppression flag are put back
    // afterwards for later tests.
    TLDSLogger& writer = ErrorsWriter();
    const std::string original = writer.FileName();
    auto restore = rtl::MakeScopeExit([&] {
        writer.SuppressErrorReport = true;
        writer.SetFileName(original);
    });
    writer.SetFileName(folder.File("no such folder\\errors.log"));
    writer.SuppressErrorReport = false;
    // An arbitrary code is set to show that the failed write leaves the last-error code unchanged.
    SetLastError(77);
    writer.Log("goes nowhere", llNone);
    EXPECT_EQ(77u, GetLastError());
    // The missing subfolder is not created, and no other file appears in the scratch folder.
    EXPECT_EQ(std::vector<std::string>{}, folder.Names());
}

// A record that cannot be stored goes to the fallback log with its stage trail, its
// recent-lines copy is marked, and the caller's last-error code is untouched.
TEST_F(LoggerTest, FailedRecordIsReportedToTheFallbackLog) {
    // The subfolder does not exist, so creating the log fails.
    const std::string missing = folder.File("no such folder\\x.log");
    TLDSLogger logger(missing);
    // A message-only window is created so that NotifyWindow is set. Only then does the logger keep
    // recent lines, as the later test shows.
    HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    auto destroy = rtl::MakeScopeExit([&] { DestroyWindow(window); });
    logger.NotifyWindow = window;

    // The fallback log's length is taken before the failing record, so Text returns only this
    // record's report.
    ErrorsWriterTail tail;
    SetLastError(1234);
    logger.Log("  lost record  ", llError);
    EXPECT_EQ(1234u, GetLastError());

    std::string report = tail.Text();
    // The report names the open mode, the path and the trimmed message, followed by the exception
    // text.
    EXPECT_NE(std::string::npos, report.find(" Ошибка при попытке записи (fmCreate) в лог \"" + missing +
                                             "\" строки [lost record]: Cannot create file \"" + missing + "\"."))
        << report;
    EXPECT_NE(std::string::npos, report.find("<EFCreateError>\r\n")) << report;
    // The report itself is a level-0 record, so no level tag appears in it.
    EXPECT_EQ(std::string::npos, report.find("[инф]")) << "a level-0 record has no tag";

    auto recent = logger.RecentLines();
    ASSERT_EQ(1u, recent.size());
    const std::string suffix = " [ошиб] lost record <Ошибка при записи в лог>";
    ASSERT_GT(recent[0].size(), suffix.size());
    // The timestamp varies, so only the end of the line is compared: the level tag, the trimmed
    // message and the failure mark.
    EXPECT_EQ(suffix, recent[0].substr(recent[0].size() - suffix.size()));
}

TEST_F(LoggerTest, SuppressedReportLeavesTheFallbackLogAlone) {
    TLDSLogger logger(folder.File("no such folder\\y.log"));
    logger.SuppressErrorReport = true;
    ErrorsWriterTail tail;
    logger.Log("quiet loss", llError);
    EXPECT_EQ("", tail.Text());
}

TEST_F(LoggerTest, RecentLinesAreKeptAndPostedWhenAWindowIsSet) {
    TLDSLogger logger(logName);
    logger.Log("before any window", llInfo);
    // No window is set yet, so nothing is kept.
    EXPECT_TRUE(logger.RecentLines().empty());

    HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    auto destroy = rtl::MakeScopeExit([&] { DestroyWindow(window); });
    logger.NotifyWindow = window;
    logger.NotifyMessage = WM_APP + 7;
    logger.RecentLinesMax = 3;
    for (int i = 1; i <= 5; ++i) logger.Log("line " + std::to_string(i), llInfo);

    auto recent = logger.RecentLines();
    ASSERT_EQ(3u, recent.size());
    auto lines = SplitLines(ReadAll(logName));
    ASSERT_EQ(7u, lines.size());
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i + 3], recent[i]);

    int posted = 0;
    MSG msg;
    // One message is posted per record while the window is set, with zero wParam and lParam. The
    // first record, written before the window existed, posted nothing.
    while (PeekMessageA(&msg, window, WM_APP + 7, WM_APP + 7, PM_REMOVE)) {
        EXPECT_EQ(0u, msg.wParam);
        EXPECT_EQ(0, msg.lParam);
        ++posted;
    }
    EXPECT_EQ(5, posted);
}

TEST_F(LoggerTest, OpenOfAMissingFileFailsAtOnceWithItsOwnError) {
    // A missing file raises EFOpenError at once whatever the timeout, including 0 and -1, so the
    // whole 200 ms is never spent.
    for (int timeout : {0, -1, 200}) {
        SCOPED_TRACE(timeout);
        DWORD start = GetTickCount();
        EXPECT_THROW(OpenLogStream(folder.File("absent.log"), LogOpenMode::ReadWrite, timeout), rtl::EFOpenError);
        EXPECT_LT(GetTickCount() - start, 150u) << "only a busy file is retried";
    }
}

// Create mode keeps bytes already in the file rather than truncating it.
TEST_F(LoggerTest, CreateKeepsWhatAnotherWriterPutThereFirst) {
    logtest::WriteAll(logName, "earlier\r\n");
    rtl::UniqueFile file = OpenLogStream(logName, LogOpenMode::Create, 0);
    ASSERT_TRUE(file);
    file.reset();
    EXPECT_EQ("earlier\r\n", ReadAll(logName));
}

TEST_F(LoggerTest, ThreadsOfOneProcessWriteWholeLines) {
    TLDSLogger logger(logName);
    logger.SetUseMutex(false);  // the in-process lock alone must keep lines whole
    logger.SetFileName(logName);
    constexpr int kThreads = 4, kRecords = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < kRecords; ++n) logger.Log("t" + std::to_string(t) + " n" + std::to_string(n), llInfo);
        });
    for (auto& thread : threads) thread.join();
    auto lines = SplitLines(ReadAll(logName));
    // 4 × 200 records plus the empty piece after the last CR LF gives 801 elements.
    ASSERT_EQ(static_cast<size_t>(kThreads * kRecords + 1), lines.size());
    std::set<std::string> seen;
    // Each message is distinct. Any line merged or split by another thread would change the count
    // of distinct texts after the timestamp.
    for (size_t i = 0; i + 1 < lines.size(); ++i) seen.insert(lines[i].substr(kTimestampLength));
    EXPECT_EQ(static_cast<size_t>(kThreads * kRecords), seen.size());
}
