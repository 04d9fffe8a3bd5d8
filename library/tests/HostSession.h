// The fixture of the host-session tests: a fresh load of CustomerDisplay.dll through
// the test host, the component double next to the test program (registered with the
// system's regsvr32), an empty log, an empty cnf.ini and no "StartUnloadTime" marker;
// cnf.ini and the marker are put back as they were afterwards.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "DisplayProgramme.h"
#include "DrvDsplControl.h"
#include "Settings.h"
#include "TestHost.h"
#include "TestSupport.h"

namespace testsupport {

constexpr DWORD kWaitMs = 10000;       // generous: waits end as soon as their condition holds
constexpr DWORD kProbeWaitMs = 30000;  // for the checker's next probe, due within ten seconds
constexpr double kSecond = 1.0 / 86400;
constexpr char kCustomerDisplayKey[] = "SOFTWARE\\Tarvolin\\Orvex\\CustomerDisplay";
constexpr char kRegistryEventsKey[] = "SOFTWARE\\Tarvolin\\Orvex\\RegistryEvents";

class HostSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(RegisterDouble()) << "regsvr32 of the component double"; }

    void SetUp() override {
        cnf_ = std::make_unique<CnfIniBackup>();
        marker_ = std::make_unique<HklmValueBackup>(kCustomerDisplayKey, "StartUnloadTime");
        DeleteLog();
        driver_ = std::make_unique<DrvDsplControl>(ExeDir() + "DrvDspl.dll");
        ASSERT_TRUE(driver_->Loaded());
        driver_->Reset();
        host_ = std::make_unique<testhost::TestHost>(ExeDir() + "CustomerDisplay.dll");
        ASSERT_TRUE(host_->Loaded());
    }

    void TearDown() override {
        if (created_) host_->CloseDLl();
        if (host_) {
            EXPECT_TRUE(host_->Violations().empty()) << Join(host_->Violations());
        }
        host_.reset();
        EXPECT_EQ(nullptr, GetModuleHandleA("CustomerDisplay.dll")) << "the library unloads completely";
        driver_.reset();
        marker_.reset();
        cnf_.reset();
    }

    void Create() {
        host_->CreateDLl(reinterpret_cast<void*>(0x12345678));
        created_ = true;
    }
    void Close() {
        host_->CloseDLl();
        created_ = false;
    }

    // Stores a programme in cnf.ini for the next CreateDLl (names "PowerOn", "TimeOut",
    // "OnSale", "OnExit"): three rounds and distance 5 for line 1, delay 10.
    static void WriteProgramme(const std::string& name, const std::string& line1, double timeOut,
                               const std::string& line2 = "", bool run1 = false) {
        config::TDisplayInfo p;
        p.Line1 = line1;
        p.Line2 = line2;
        p.OnCyrcle1 = run1;
        p.RoundCount1 = 3;
        p.RoundCount2 = -1;
        p.Distance1 = 5;
        p.Delay = 10;
        p.TimeOut = timeOut;
        library::WriteDisplayInfo(p, name);
    }
    // Port 1 and display on, so that start-up and the checker probe the brightness.
    static void EnableProbes(int brightness = 4) {
        WriteCnfRaw("CustDisplayPortNum", "1");
        WriteCnfRaw("CustDisplayEnabled", "1");
        WriteCnfRaw("CustDisplayBrightness", std::to_string(brightness));
    }

    size_t Mark() const { return driver_->Journal().size(); }
    std::vector<DrvDsplControl::Call> Since(size_t mark) const {
        auto all = driver_->Journal();
        return std::vector<DrvDsplControl::Call>(all.begin() + static_cast<long>(std::min(mark, all.size())), all.end());
    }
    static std::vector<std::string> MembersOf(const std::vector<DrvDsplControl::Call>& calls) {
        std::vector<std::string> names;
        for (const auto& c : calls) names.push_back(c.member);
        return names;
    }
    size_t CountMember(const std::string& member) const {
        auto calls = driver_->Journal();
        return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                                 [&](const DrvDsplControl::Call& c) { return c.member == member; }));
    }
    size_t CountEnterStr(const std::string& text) const {
        auto calls = driver_->Journal();
        return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const DrvDsplControl::Call& c) {
            return c.member == "EnterStr" && c.args.size() == 2 && c.args[1] == text;
        }));
    }
    static std::string Join(const std::vector<std::string>& lines) {
        std::string all;
        for (const auto& l : lines) all += l + "\n";
        return all;
    }
    static bool EndsWith(const std::string& line, const std::string& tail) {
        return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    }
    static bool Contains(const std::string& line, const std::string& part) {
        return line.find(part) != std::string::npos;
    }
    // The message of a log record of the level with `tag` ("вним", "инф", "ошиб"), after
    // the library's version prefix; "<other level>" for a record of another level.
    // The message of a record without a level tag (the exports' failures).
    static std::string UntaggedMessage(const std::string& line) {
        const std::string head = "] ";
        size_t at = line.find(" [ver 2");
        if (at == std::string::npos || line.find(" [", 0) != at) return "<tagged or no prefix>";
        size_t end = line.find(head, at);
        return end == std::string::npos ? "<no prefix>" : line.substr(end + head.size());
    }
    // Log lines that contain `part`.
    static size_t CountLogLinesWith(const std::string& part) {
        size_t n = 0;
        for (const auto& line : LogLines()) n += line.find(part) != std::string::npos;
        return n;
    }
    static std::string Message(const std::string& line, const std::string& tag) {
        const std::string head = " [" + tag + "] [ver 2";
        size_t at = line.find(head);
        if (at == std::string::npos) return "<other level>";
        size_t end = line.find("] ", at + head.size());
        return end == std::string::npos ? "<no prefix>" : line.substr(end + 2);
    }

    std::unique_ptr<CnfIniBackup> cnf_;
    std::unique_ptr<HklmValueBackup> marker_;
    std::unique_ptr<DrvDsplControl> driver_;
    std::unique_ptr<testhost::TestHost> host_;
    bool created_ = false;
};

}  // namespace testsupport
