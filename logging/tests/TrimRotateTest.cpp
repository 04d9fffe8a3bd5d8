// Keeping a log below its size limit: cutting old lines off the front, and rotation
// into numbered backups.
#include <gtest/gtest.h>

#include <memory>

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
        logger.TrimBySize(file);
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
    // Write access only: the copy is created, reading the kept part fails.
    rtl::UniqueFile file(CreateFileA(logName.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    EXPECT_THROW(logger.TrimBySize(file), rtl::Exception);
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
    // A folder in the way of the trimmed copy makes the trim fail.
    const std::string blocker = logName + ".trim";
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

// A process ended at any step of a trim loses none of the records the trim keeps:
// the next writer finds the log whole, or replaced by its trimmed copy, or finishes it
// from the kept copy, and no copy stays beside the log. The next writer is a logger
// that lives through the child's end (it gets the abandoned mutex) or a new one (its
// first record looks); with a viewer holding the log open the trim rewrites it in
// place, otherwise the trimmed copy replaces it.
TEST_F(TrimTest, ProcessEndedAtAnyStepOfATrimLosesNoKeptRecord) {
    constexpr int64_t kMaxSize = 200000;
    const std::string prefill = Lines(2700, 100);  // over 200000 + 66666 already
    int steps[2] = {0, 0};
    for (bool viewer : {false, true}) {
        bool finished = false;
        for (int step = 1; !finished; ++step) {
            steps[viewer] = step;
            SCOPED_TRACE((viewer ? "rewritten in place, step " : "replaced, step ") + std::to_string(step));
            ASSERT_LT(step, 100) << "the trim never ran to its end";
            const bool survivor = step % 2 == 0;
            std::unique_ptr<TLDSLogger> next;
            if (survivor) {
                next = std::make_unique<TLDSLogger>(logName);
                next->Log("first", llInfo);  // its own look for leftovers is used up
            }
            logtest::WriteAll(logName, prefill);
            rtl::UniqueFile view;
            if (viewer)
                view.reset(CreateFileA(logName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
            logtest::NamedEvent reached("trim_step");
            logtest::ChildProcess child("trim \"" + logName + "\" " + std::to_string(kMaxSize) + " " +
                                        std::to_string(step) + " " + reached.name);
            HANDLE waits[] = {reached.handle.get(), child.Handle()};
            const DWORD which = WaitForMultipleObjects(2, waits, FALSE, 120000);
            ASSERT_TRUE(which == WAIT_OBJECT_0 || which == WAIT_OBJECT_0 + 1) << which;
            if (which == WAIT_OBJECT_0) {
                ASSERT_TRUE(TerminateProcess(child.Handle(), 9));
                ASSERT_EQ(9u, child.Wait(120000));
            } else {
                ASSERT_EQ(0u, child.Wait(120000));
                finished = true;
            }
            if (!next) next = std::make_unique<TLDSLogger>(logName);
            next->MaxSize = kMaxSize;
            next->Log("after", llInfo);
            next.reset();
            view.reset();

            const std::string content = ReadAll(logName);
            const std::string afterTail = " [инф] after\r\n";
            ASSERT_GT(content.size(), afterTail.size());
            ASSERT_EQ(afterTail, content.substr(content.size() - afterTail.size()));
            const size_t afterStart = content.rfind("\r\n", content.size() - afterTail.size() - 1) + 2;
            const std::string before = content.substr(0, afterStart);
            // The whole log: the prefill and the child's record, and what a full trim keeps of it.
            // Either way the log ends in the child's record.
            const size_t childStart = before.rfind("\r\n", before.size() - 3) + 2;
            const std::string childLine = before.substr(childStart);
            ASSERT_NE(std::string::npos, childLine.find(" child record\r\n")) << childLine;
            const std::string full = prefill + childLine;
            const size_t cut = full.size() - static_cast<size_t>(kMaxSize);
            const std::string kept = full.substr(full.rfind('\n', cut) + 1);
            EXPECT_TRUE(before == full || before == kept)
                << before.size() << " bytes before the next record; whole " << full.size() << ", kept " << kept.size();
            if (finished) {
                EXPECT_EQ(kept, before) << "a trim that ran to its end";
            }
            EXPECT_EQ(std::vector<std::string>{"test.log"}, folder.Names());
        }
    }
    // Copying 200 KB takes four chunks each way; the rewrite in place has the more steps.
    EXPECT_GT(steps[1], steps[0] + 4) << "the viewer must have made the trim rewrite the log in place";
}

// What a logger's first record does with files beside the log that are not, or no
// longer, the copies of an interrupted trim of it.
TEST_F(TrimTest, FirstRecordClearsLeftoversThatHoldNothingToFinish) {
    const std::string content = Lines(10, 50);
    const struct {
        const char* name;
        const char* suffix;
        std::string leftover;
    } cases[] = {
        {"a trimmed copy that never replaced the log", ".trim", Lines(3, 50)},
        {"a kept copy without its mark", ".kept", Lines(3, 50) + std::string(16, 'x')},
        {"a kept copy too short for its mark", ".kept", "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logtest::WriteAll(logName, content);
        logtest::WriteAll(logName + c.suffix, c.leftover);
        TLDSLogger logger(logName);
        logger.Log("next", llInfo);
        const std::string result = ReadAll(logName);
        EXPECT_EQ(content, result.substr(0, content.size()));
        EXPECT_EQ(" [инф] next\r\n", result.substr(content.size() + 23));
        EXPECT_EQ(std::vector<std::string>{"test.log"}, folder.Names());
    }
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
