// Keeping a log below its size limit: cutting old lines off the front, and rotation
// into numbered backups.
#include <gtest/gtest.h>

#include "Exceptions.h"
#include "LogTestSupport.h"
#include "LogWriter.h"

using namespace logging;
using logtest::ReadAll;

namespace {

// Lines of exactly `length` bytes including CR LF, numbered so that each is distinct.
std::string Lines(int count, size_t length, char fill = 'a', int first = 0) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        std::string line = "L" + std::to_string(first + i) + " ";
        line.resize(length - 2, fill);
        out += line + "\r\n";
    }
    return out;
}

class TrimTest : public ::testing::Test {
protected:
    logtest::ScratchFolder folder;
    std::string logName = folder.File("test.log");

    // Runs TrimBySize on the given content with the given limit, returns the result.
    std::string Trim(const std::string& content, int64_t maxSize) {
        logtest::WriteAll(logName, content);
        TLDSLogger logger(logName);
        logger.MaxSize = maxSize;
        rtl::UniqueFile file = OpenLogStream(logName, LogOpenMode::ReadWrite, 0);
        logger.TrimBySize(file.get());
        file.reset();
        return ReadAll(logName);
    }
};

}  // namespace

TEST_F(TrimTest, KeepsTheTailFromTheStartOfTheLineCutByTheLimit) {
    struct Case {
        const char* name;
        std::string content;
        size_t keepFrom;
    };
    const std::string longLine = std::string(700, 'L') + "\r\n";
    std::string noBreakInStretch = "ab\r\n" + std::string(1861, 'x');  // the break lies before the last whole block
    const Case cases[] = {
        // cut at 802, 302 bytes into a 700-byte line: found only in the second block back
        {"long line across the cut survives whole", Lines(10, 50) + longLine + Lines(12, 50, 'b', 10), 500},
        {"no line break in the examined stretch: exactly MaxSize from the end", noBreakInStretch, 865},
        {"no line break at all", std::string(1500, 'y'), 500},
        {"exactly MaxSize + 255 is left alone", Lines(25, 50) + "tai\r\n", 0},
        {"one byte more is cut at a line start", Lines(25, 50) + "tail\r\n", 250},
        {"cut right after a line break", Lines(26, 50), 300},
        {"cut between CR and LF keeps no bare LF", Lines(25, 50) + Lines(1, 49, 'c', 25), 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string result = Trim(c.content, 1000);
        EXPECT_EQ(c.content.substr(c.keepFrom), result);
        EXPECT_EQ(std::vector<std::string>{"test.log"}, folder.Names()) << "the temporary copy must be gone";
    }
}

TEST_F(TrimTest, FailedTrimLeavesTheFileAndNoTemporaryCopy) {
    const std::string content = Lines(40, 50);
    logtest::WriteAll(logName, content);
    TLDSLogger logger(logName);
    logger.MaxSize = 1000;
    // Read-only access: the copy succeeds, shortening the log fails.
    rtl::UniqueFile file(CreateFileA(logName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    EXPECT_THROW(logger.TrimBySize(file.get()), rtl::Exception);
    file.reset();
    EXPECT_EQ(content, ReadAll(logName));
    EXPECT_EQ(std::vector<std::string>{"test.log"}, folder.Names());
}

// The default limit: 1048576 + 1048576 div 3 = 1398101 bytes are kept as they are, one
// byte more starts the cut, which keeps the last 1048576 bytes plus the rest of the line.
TEST_F(TrimTest, DefaultLimitBoundaryThroughLog) {
    const std::string message = "boundary";               // record line: 23 + 6 + 1 + 8 + CR LF = 40 bytes
    const std::string lines = Lines(13980, 100);          // 1398000 bytes
    for (size_t extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        const std::string prefill = lines + Lines(1, 61 + extra, 'z', 13980);
        logtest::WriteAll(logName, prefill);
        TLDSLogger logger(logName);
        logger.Log(message, llInfo);
        std::string result = ReadAll(logName);
        const std::string tail = " [инф] boundary\r\n";
        ASSERT_EQ(tail, result.substr(result.size() - tail.size()));
        if (extra == 0) {
            EXPECT_EQ(1398101u, result.size());
            EXPECT_EQ(prefill, result.substr(0, prefill.size()));
        } else {
            // cut point 1398102 - 1048576 = 349526 lies 26 bytes into the line at 349500
            EXPECT_EQ(1048576u + 26u, result.size());
            EXPECT_EQ(prefill.substr(349500), result.substr(0, prefill.size() - 349500));
        }
        EXPECT_EQ(std::vector<std::string>{"test.log"}, folder.Names());
    }
}

// A trim that fails after the record was written is reported with the full stage
// trail; the record itself stays in the file.
TEST_F(TrimTest, TrimFailureIsReportedWithTheWholeTrail) {
    logtest::WriteAll(logName, Lines(40, 50));
    // A folder in the way of the temporary copy makes the trim fail.
    const std::string blocker =
        logName + "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetCurrentThreadId());
    ASSERT_TRUE(CreateDirectoryA(blocker.c_str(), nullptr));
    auto removeBlocker = rtl::MakeScopeExit([&] { RemoveDirectoryA(blocker.c_str()); });

    const std::string errorsName = ErrorsWriter().FileName();
    const size_t before = ReadAll(errorsName).size();
    TLDSLogger logger(logName);
    logger.MaxSize = 1000;
    logger.Log("kept though the trim failed", llInfo);

    std::string report = ReadAll(errorsName).substr(before);
    EXPECT_NE(std::string::npos, report.find("(fmOpenReadWrite-OK;ProcessFile...) в лог \"" + logName + "\" строки [")) << report;
    EXPECT_NE(std::string::npos, report.find("[инф] kept though the trim failed]: ")) << report;
    EXPECT_NE(std::string::npos, report.find("<EFCreateError>")) << report;
    std::string content = ReadAll(logName);
    EXPECT_EQ(" kept though the trim failed\r\n", content.substr(content.size() - 30));
}

class RotateTest : public TrimTest {
protected:
    void Put(const std::string& name, const std::string& content) { logtest::WriteAll(folder.File(name), content); }
    std::string Get(const std::string& name) { return ReadAll(folder.File(name)); }
};

TEST_F(RotateTest, BackupsMoveUpByOneAndTheLogBecomesZero) {
    Put("test.log", "current");
    Put("test.log000", "b0");
    Put("test.log001", "b1");
    Put("test.log005", "b5");
    for (const char* other : {"test.log.bak", "test.logX", "test.log_1", "test.txt"}) Put(other, other);
    TLDSLogger logger(logName);
    logger.TruncateInPlace = false;
    logger.MaxBackups = 3;
    logger.Rotate();
    EXPECT_EQ((std::vector<std::string>{"test.log.bak", "test.log000", "test.log001", "test.log002", "test.log006",
                                        "test.logX", "test.log_1", "test.txt"}),
              folder.Names());
    EXPECT_EQ("current", Get("test.log000"));
    EXPECT_EQ("b0", Get("test.log001"));
    EXPECT_EQ("b1", Get("test.log002"));
    EXPECT_EQ("b5", Get("test.log006"));
    EXPECT_EQ("test.log.bak", Get("test.log.bak"));
}

TEST_F(RotateTest, DefaultKeepsElevenBackupsNumberedFromZero) {
    TLDSLogger logger(logName);
    logger.TruncateInPlace = false;
    for (int i = 0; i < 13; ++i) {
        Put("test.log", "r" + std::to_string(i));
        logger.Rotate();
    }
    std::vector<std::string> expected;
    for (int n = 0; n <= 10; ++n) expected.push_back(rtl::Format("test.log%.3d", {n}));
    EXPECT_EQ(expected, folder.Names());
    EXPECT_EQ("r12", Get("test.log000"));
    EXPECT_EQ("r2", Get("test.log010"));
}

TEST_F(RotateTest, LogRotatesWhenTruncateInPlaceIsOff) {
    const std::string prefill = Lines(28, 50);  // 1400 bytes: over 1000 + 333 after one record
    Put("test.log", prefill);
    TLDSLogger logger(logName);
    logger.TruncateInPlace = false;
    logger.MaxSize = 1000;
    logger.Log("pushes it over", llInfo);
    EXPECT_EQ((std::vector<std::string>{"test.log000"}), folder.Names());
    std::string backup = Get("test.log000");
    EXPECT_EQ(prefill, backup.substr(0, prefill.size()));
    logger.Log("fresh", llInfo);
    EXPECT_EQ((std::vector<std::string>{"test.log", "test.log000"}), folder.Names());
    EXPECT_EQ(" [инф] fresh\r\n", Get("test.log").substr(23));
}
