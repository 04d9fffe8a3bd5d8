// Storms of several processes at once: writers of long multi-line cnf.ini values
// mixed with full library sessions that read their settings from the same file, and
// a log written by processes and threads of mixed record length and level. Each
// prints what was written and what was read back. RELIABILITY_FULL=1 runs them long.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "ReliabilitySupport.h"
#include "TestSupport.h"
#include "LogWriter.h"
#include "WorkerValues.h"
#include "CnfAndRegistry.h"

using namespace reliability;

namespace {

constexpr DWORD kChildLimitMs = 240000;

// Six writers of section "RelStorm" and two processes that run library sessions
// (44 settings read, one written back, per start) on the same cnf.ini at once.
TEST(Storm, CnfWritersAndLibrarySessionsShareTheFile) {
    testsupport::CnfIniBackup backup;
    ASSERT_TRUE(testsupport::RegisterDouble()) << "regsvr32 of the component double";
    testsupport::DeleteLog();
    const int writers = 6;
    const int rounds = static_cast<int>(RunSize("RELIABILITY_CNF_ROUNDS", 6, 40));
    const int sessions = static_cast<int>(RunSize("RELIABILITY_SESSIONS", 3, 20));
    NamedEvent go("cnf_go");
    std::vector<std::unique_ptr<Child>> children;
    for (int w = 0; w < writers; ++w)
        children.push_back(std::make_unique<Child>("cnf " + std::to_string(w) + " " + std::to_string(rounds) + " " +
                                                   go.Name()));
    for (int s = 0; s < 2; ++s)
        children.push_back(std::make_unique<Child>("session " + std::to_string(sessions) + " " + go.Name()));
    for (auto& c : children) ASSERT_TRUE(c->Started());
    go.Set();
    for (size_t i = 0; i < children.size(); ++i) EXPECT_EQ(0, children[i]->Wait(kChildLimitMs)) << "child " << i;

    int whole = 0;
    size_t bytes = 0;
    for (int w = 0; w < writers; ++w)
        for (int r = 0; r < rounds; ++r) {
            std::string value = config::ReadCnfQuotedString(kStormSection, StormKey(w, r), "<none>");
            EXPECT_TRUE(value == StormValue(w, r)) << StormKey(w, r) << ": " << value.size() << " bytes";
            if (value == StormValue(w, r)) {
                ++whole;
                bytes += value.size();
            }
        }
    EXPECT_EQ("50", config::ReadCnfQuotedString("Port", "CustDisplayBrightnessTimeOut", ""));
    auto log = testsupport::LogLines();
    for (const auto& line : log) EXPECT_EQ(std::string::npos, line.find("CreateDLL: ")) << line;
    std::printf("cnf storm: %d writers x %d rounds written, %d values (%u bytes) read back whole; "
                "%d library sessions beside them, %u log records\n",
                writers, rounds, whole, static_cast<unsigned>(bytes), 2 * sessions, static_cast<unsigned>(log.size()));
}

struct Parsed {
    int process = -1, thread = -1, record = -1;
    unsigned fill = 0;
};

// A whole record line of the log storm: the message with its filler of the stated
// length and its end mark; anything torn or joined fails.
bool ParseRecord(const std::string& line, Parsed& p) {
    size_t at = line.find("LS p=");
    if (at == std::string::npos) return false;
    if (std::sscanf(line.c_str() + at, "LS p=%d t=%d n=%d len=%u ", &p.process, &p.thread, &p.record, &p.fill) != 4)
        return false;
    std::string expected = LogStormMessage(p.process, p.thread, p.record, p.fill);
    return line.compare(at, std::string::npos, expected) == 0;
}

TEST(Storm, LogOfMixedProcessesThreadsLengthsAndLevels) {
    TempFolder folder;
    const int processes = 5, threads = 3;
    const int records = static_cast<int>(RunSize("RELIABILITY_LOG_RECORDS", 150, 1000));
    const unsigned seed = static_cast<unsigned>(EnvNumber("RELIABILITY_SEED", GetTickCount() % 100000));
    std::printf("log storm seed %u (RELIABILITY_SEED repeats it)\n", seed);
    const std::string file = folder.Path() + "storm.log";
    NamedEvent go("log_go");
    std::vector<std::unique_ptr<Child>> children;
    for (int p = 0; p < processes; ++p) {
        // Odd writers name the file in upper case: one lock for every spelling.
        std::string name = p % 2 ? folder.Path() + "STORM.LOG" : file;
        children.push_back(std::make_unique<Child>("log \"" + name + "\" " + std::to_string(p) + " " +
                                                   std::to_string(threads) + " " + std::to_string(records) + " " +
                                                   std::to_string(seed) + " " + go.Name()));
    }
    for (auto& c : children) ASSERT_TRUE(c->Started());
    go.Set();
    for (size_t i = 0; i < children.size(); ++i) EXPECT_EQ(0, children[i]->Wait(kChildLimitMs)) << "child " << i;

    std::set<std::tuple<int, int, int>> expected;
    for (int p = 0; p < processes; ++p)
        for (int t = 0; t < threads; ++t) {
            auto plan = LogStormPlan(seed, p, t, records);
            for (int n = 0; n < records; ++n)
                if (plan[static_cast<size_t>(n)].level <= logging::llOther) expected.insert({p, t, n});
        }
    std::set<std::tuple<int, int, int>> seen;
    auto lines = testsupport::LogLinesOf(file);
    int torn = 0, twice = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        Parsed p;
        if (!ParseRecord(lines[i], p)) {
            if (++torn <= 5) ADD_FAILURE() << "line " << i << " is not a whole record: " << lines[i].substr(0, 120);
            continue;
        }
        if (!seen.insert({p.process, p.thread, p.record}).second) ++twice;
    }
    EXPECT_EQ(0, torn);
    EXPECT_EQ(0, twice);
    EXPECT_TRUE(seen == expected) << "expected " << expected.size() << " records, found " << seen.size();
    std::printf("log storm: %d processes x %d threads x %d records, %u of levels 0-7 written, %u lines read back, "
                "%d torn, %d twice\n",
                processes, threads, records, static_cast<unsigned>(expected.size()),
                static_cast<unsigned>(lines.size()), torn, twice);
}

}  // namespace
