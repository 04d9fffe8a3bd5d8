// Several processes on one log: the named mutex keeps every record whole and single,
// also while the file is being cut; a file held by another program delays or loses a
// record as the open time-out says.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "LogTestSupport.h"
#include "LogWriter.h"

using namespace logging;
using logtest::ReadAll;

namespace {

constexpr DWORD kGenerousMs = 120000;
constexpr int kProcesses = 4, kThreads = 3, kRecords = 300;

struct Record {
    int process = -1, thread = -1, number = -1;
};

// Parses one line written by the storm child; false if anything about it is off.
bool ParseStormLine(const std::string& line, Record& record) {
    static const char digitsAt[] = {0, 1, 3, 4, 6, 7, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22};
    if (line.size() < 23) return false;
    for (int i : digitsAt)
        if (line[i] < '0' || line[i] > '9') return false;
    if (line[2] != '.' || line[5] != '.' || line[10] != ' ' || line[13] != ':' || line[16] != ':' || line[19] != '.')
        return false;
    const std::string head = " [инф] <P:";
    if (line.compare(23, head.size(), head) != 0) return false;
    unsigned pid = 0, tid = 0;
    int consumed = -1;
    if (std::sscanf(line.c_str() + 23 + head.size(), "%u;T:%u> storm p=%d t=%d n=%d%n", &pid, &tid, &record.process,
                    &record.thread, &record.number, &consumed) != 5 || consumed < 0)
        return false;
    std::string rest = line.substr(23 + head.size() + static_cast<size_t>(consumed));
    size_t letters = static_cast<size_t>(record.number % 13) * 20;
    return letters == 0 ? rest.empty() : rest == " " + std::string(letters, 'x');
}

struct StormResult {
    std::string content;
    std::vector<std::string> names;
};

StormResult RunStorm(int64_t maxSize) {
    logtest::ScratchFolder folder;
    const std::string logName = folder.File("storm.log");
    logtest::NamedEvent go("storm_go");
    std::vector<std::unique_ptr<logtest::NamedEvent>> ready;
    std::vector<std::unique_ptr<logtest::ChildProcess>> children;
    for (int p = 0; p < kProcesses; ++p) {
        ready.push_back(std::make_unique<logtest::NamedEvent>("storm_ready"));
        children.push_back(std::make_unique<logtest::ChildProcess>(
            "storm \"" + logName + "\" " + std::to_string(maxSize) + " " + std::to_string(p) + " " +
            std::to_string(kThreads) + " " + std::to_string(kRecords) + " " + ready.back()->name + " " + go.name));
    }
    for (auto& event : ready) EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event->handle.get(), kGenerousMs));
    SetEvent(go.handle.get());  // all writers start together
    for (auto& child : children) EXPECT_EQ(0u, child->Wait(kGenerousMs));
    return {ReadAll(logName), folder.Names()};
}

// Checks that every line is a whole storm record, none twice, and that each writer
// thread's surviving records are its last ones in order (a cut only removes the oldest).
void CheckRecords(const std::string& content, bool complete) {
    auto lines = logtest::SplitLines(content);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("", lines.back()) << "the file ends with CR LF";
    lines.pop_back();
    std::map<std::pair<int, int>, std::vector<int>> seen;
    for (size_t i = 0; i < lines.size(); ++i) {
        Record r;
        ASSERT_TRUE(ParseStormLine(lines[i], r)) << "line " << i << ": [" << lines[i] << "]";
        ASSERT_TRUE(r.process >= 0 && r.process < kProcesses && r.thread >= 0 && r.thread < kThreads &&
                    r.number >= 0 && r.number < kRecords)
            << lines[i];
        seen[{r.process, r.thread}].push_back(r.number);
    }
    for (int p = 0; p < kProcesses; ++p)
        for (int t = 0; t < kThreads; ++t) {
            SCOPED_TRACE("process " + std::to_string(p) + " thread " + std::to_string(t));
            const std::vector<int>& numbers = seen[{p, t}];
            if (complete) {
                ASSERT_EQ(static_cast<size_t>(kRecords), numbers.size());
            }
            int first = kRecords - static_cast<int>(numbers.size());
            for (size_t k = 0; k < numbers.size(); ++k) ASSERT_EQ(first + static_cast<int>(k), numbers[k]);
        }
}

}  // namespace

TEST(CrossProcess, StormOfWritersKeepsEveryRecordOnceAndWhole) {
    StormResult result = RunStorm(0);  // no size limit: every record must be there
    CheckRecords(result.content, true);
    EXPECT_EQ(std::vector<std::string>{"storm.log"}, result.names);
}

TEST(CrossProcess, StormWithTrimmingStaysWithinTheLimit) {
    constexpr int64_t kMaxSize = 8192;
    constexpr size_t kLongestLine = 23 + 6 + 32 + 40 + 12 * 20 + 2;  // generous bound of one record line
    StormResult result = RunStorm(kMaxSize);
    EXPECT_LE(result.content.size(), static_cast<size_t>(kMaxSize + kMaxSize / 3) + kLongestLine);
    EXPECT_GE(result.content.size(), static_cast<size_t>(kMaxSize) / 2);
    CheckRecords(result.content, false);  // the first line included: the file begins with a whole line
    EXPECT_EQ(std::vector<std::string>{"storm.log"}, result.names) << "no temporary copy may be left";
}

class HeldFileTest : public ::testing::Test {
protected:
    logtest::ScratchFolder folder;
    std::string logName = folder.File("held.log");
    logtest::NamedEvent opened{"held_opened"};
    logtest::NamedEvent release{"held_release"};
    logtest::NamedEvent closed{"held_closed"};

    std::unique_ptr<logtest::ChildProcess> Hold(int ms, bool untilReleased) {
        auto child = std::make_unique<logtest::ChildProcess>("hold \"" + logName + "\" " + std::to_string(ms) + " " +
                                                             opened.name + " " + (untilReleased ? release.name : "-") +
                                                             " " + closed.name);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(opened.handle.get(), kGenerousMs));
        return child;
    }
    size_t ErrorsWriterSize() { return ReadAll(ErrorsWriter().FileName()).size(); }
    std::string ErrorsWriterSince(size_t start) { return ReadAll(ErrorsWriter().FileName()).substr(start); }
};

// Held for 150 ms, the file comes free within the 200 ms of retries: the record waits
// and is written.
TEST_F(HeldFileTest, ShortHoldDelaysTheRecord) {
    const size_t errorsBefore = ErrorsWriterSize();
    TLDSLogger logger(logName);
    auto child = Hold(150, false);
    logger.Log("waited for the file", llInfo);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(closed.handle.get(), kGenerousMs));
    EXPECT_EQ(0u, child->Wait(kGenerousMs));
    std::string content = ReadAll(logName);
    ASSERT_EQ(23u + 28u, content.size()) << content;
    EXPECT_EQ(" [инф] waited for the file\r\n", content.substr(23));
    EXPECT_EQ(std::string::npos, ErrorsWriterSince(errorsBefore).find(logName));
}

// Held for longer than the retries last, the record is lost and the fallback log says why.
TEST_F(HeldFileTest, LongHoldLosesTheRecordWithATimeoutReport) {
    const size_t errorsBefore = ErrorsWriterSize();
    TLDSLogger logger(logName);
    auto child = Hold(300, true);  // and until released, so the time-out cannot be missed
    ULONGLONG start = GetTickCount64();
    logger.Log("never written", llInfo);
    ULONGLONG elapsed = GetTickCount64() - start;
    SetEvent(release.handle.get());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(closed.handle.get(), kGenerousMs));
    EXPECT_EQ(0u, child->Wait(kGenerousMs));

    EXPECT_GE(elapsed, 190u) << "the open was retried for the whole time-out";
    EXPECT_EQ("", ReadAll(logName));
    std::string report = ErrorsWriterSince(errorsBefore);
    EXPECT_NE(std::string::npos, report.find("Ошибка при попытке записи (fmOpenReadWrite) в лог \"" + logName +
                                             "\" строки [never written]: Log file open timeout: 200 ms ("))
        << report;
    EXPECT_NE(std::string::npos, report.find(") <Exception>\r\n")) << report;
}
