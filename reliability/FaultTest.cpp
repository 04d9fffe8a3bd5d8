// Faults injected around the library while a host drives it through the real
// exports: every member of the display component failing, hanging or slow; the
// registry key of the shut-down marker closed to writing; the log folder unusable
// and the log file held by another program; cnf.ini read-only or held under its lock
// by another process. In every case: no crash, nothing reaches the host, each
// failure is one record with its export's prefix, and the library works again once
// the fault is gone.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "HostSession.h"
#include "ReliabilitySupport.h"
#include "TestHost.h"
#include "TestSupport.h"
#include "Win32.h"
#include "CnfAndRegistry.h"

using testhost::TestHost;
using namespace testsupport;

namespace {

const char* const kExportPrefixes[] = {"ShowLineAt: ", "ShowData: ", "ScrollLine: ", "Clear: ", "CreateDLL: ",
                                       "CloseDLL: "};
// The members the four output exports call.
const char* const kOutputMembers[] = {"EnterStr", "CursorInBeg", "ClearDispl", "VFDRunStr", "StopRunString"};
// Every member of the component.
const char* const kAllMembers[] = {"EnterStr",       "CursorInBeg",    "ClearDispl", "VFDRunStr",
                                   "StopRunString",  "StartRunString", "GetRunStrState", "Brightness",
                                   "Enable",         "Cursor",         "Version",    "PortNumber",
                                   "ShowVisual"};
const char kSlowCall[] = "Операция ShowLineAt() заняла длительное время: ";

std::string FallbackLogPath() {
    char buffer[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, buffer);
    return std::string(buffer) + "VEZLoggerErrorsWriter.log";
}

class FaultTest : public HostSessionTest {
protected:
    // The log records that carry `text`, by the export prefix they start with
    // ("other" for a record that has none of them).
    std::map<std::string, int> RecordsWith(const std::string& text) const {
        std::map<std::string, int> found;
        for (const auto& line : LogLines()) {
            if (!Contains(line, text)) continue;
            std::string key = "other";
            for (const char* prefix : kExportPrefixes) {
                size_t at = line.find(std::string("] ") + prefix);
                if (at != std::string::npos) key = prefix;
            }
            ++found[key];
        }
        return found;
    }
    void OutputRound(const std::string& tag) {
        host_->ShowLineAt(0, "СТРОКА " + tag);
        host_->ShowData(10, 45.5);
        host_->ScrollLine("БЕГУЩАЯ " + tag);
        host_->Clear();
    }
    // The display shows a text again once the fault is gone.
    void ExpectRecovered(const std::string& tag) {
        host_->ShowLineAt(0, "ВНОВЬ " + tag);
        EXPECT_EQ("ВНОВЬ " + tag, driver_->Line1());
    }
};

// Each member of the component failing during the working period: every output
// export's failure is one record with that export's prefix and nothing else is
// logged about it; the next round, with the member working again, shows its text.
TEST_F(FaultTest, EveryMemberFailingInTheWorkingPeriod) {
    Create();
    for (const char* member : kAllMembers) {
        SCOPED_TRACE(member);
        DeleteLog();
        const std::string message = std::string("сбой ") + member;
        driver_->SetFailure(member, message);
        OutputRound(member);
        driver_->SetFailure(member, "");
        auto records = RecordsWith(message);
        EXPECT_EQ(0, records["other"]);
        for (const char* prefix : kExportPrefixes) EXPECT_LE(records[prefix], 1) << prefix;
        bool used = false;
        for (const char* m : kOutputMembers) used = used || std::string(m) == member;
        if (used) EXPECT_FALSE(records.empty()) << "a member the exports call fails them";
        // ShowLineAt calls every member that the others call, bar VFDRunStr.
        if (used && std::string(member) != "VFDRunStr") EXPECT_EQ(1, records["ShowLineAt: "]);
        if (std::string(member) == "ClearDispl") {
            EXPECT_EQ(1, records["ScrollLine: "]);
            EXPECT_EQ(1, records["Clear: "]);
        }
        ExpectRecovered(member);
    }
    EXPECT_EQ(1, driver_->ObjectCount());
}

// Each member failing from start-up on: the session still opens and closes, nothing
// reaches the host, and the library unloads completely (the fixture checks it).
TEST_F(FaultTest, EveryMemberFailingFromStartUp) {
    for (const char* member : kAllMembers) {
        SCOPED_TRACE(member);
        host_.reset();
        DeleteLog();
        driver_->Reset();
        host_ = std::make_unique<TestHost>(ExeDir() + "CustomerDisplay.dll");
        ASSERT_TRUE(host_->Loaded());
        const std::string message = std::string("отказ ") + member;
        driver_->SetFailure(member, message);
        Create();
        OutputRound(member);
        driver_->SetFailure(member, "");
        ExpectRecovered(member);
        Close();
        auto records = RecordsWith(message);
        for (const char* prefix : kExportPrefixes) EXPECT_LE(records[prefix], 1) << prefix;
        EXPECT_TRUE(host_->Violations().empty()) << Join(host_->Violations());
        EXPECT_EQ(0, driver_->ObjectCount());
    }
}

// A member that hangs for well over the half second the host tolerates: the export
// returns within the answer limit all the same, the slow call is reported once with
// its time when it has returned, and the next call, run after it, is not reported.
TEST_F(FaultTest, HangingMemberIsReportedOnceAndTheNextCallIsQuiet) {
    Create();
    for (const char* member : kOutputMembers) {
        if (std::string(member) == "VFDRunStr") continue;  // not reached by ShowLineAt
        SCOPED_TRACE(member);
        DeleteLog();
        driver_->SetDelay(member, 1200);
        const DWORD start = GetTickCount();
        host_->ShowLineAt(0, "МЕДЛЕННО");
        EXPECT_LT(GetTickCount() - start, 500u) << "the host's thread is not held";
        driver_->SetDelay(member, 0);
        host_->ShowLineAt(0, "БЫСТРО");
        EXPECT_TRUE(TestHost::PumpUntil([&] { return driver_->Line1() == "БЫСТРО" && !LogLines().empty(); }, kWaitMs));
        auto log = LogLines();
        ASSERT_EQ(1u, log.size()) << Join(log);
        std::string text = Message(log[0], "вним");
        ASSERT_EQ(0u, text.find(kSlowCall)) << log[0];
        EXPECT_GE(std::atoi(text.c_str() + std::strlen(kSlowCall)), 1000) << log[0];
    }
}

// Every member slow (20 ms each, so that an output takes longer than the answer
// limit): a run of output keeps its order, the buyer is left with the last one, and
// nothing is logged but ShowData's own warnings, since no call reaches the half second.
TEST_F(FaultTest, SlowComponentKeepsItsOutputInOrder) {
    Create();
    for (const char* member : kAllMembers) driver_->SetDelay(member, 20);
    const size_t mark = driver_->Journal().size();
    for (int n = 0; n < 10; ++n) {
        host_->ShowLineAt(20, "ЗАПИСЬ " + std::to_string(n));
        host_->ShowData(n, 50);
    }
    EXPECT_TRUE(TestHost::PumpUntil([&] { return driver_->Line2().find("450") != std::string::npos; }, kWaitMs))
        << driver_->Line2();
    for (const char* member : kAllMembers) driver_->SetDelay(member, 0);
    EXPECT_EQ("Цена", driver_->Line1().substr(0, 4));
    int previous = -1;
    const auto calls = driver_->Journal();
    for (size_t i = mark; i < calls.size(); ++i) {
        if (calls[i].member != "EnterStr" || calls[i].args.at(1).rfind("ЗАПИСЬ ", 0) != 0) continue;
        const int n = std::atoi(calls[i].args[1].c_str() + std::strlen("ЗАПИСЬ "));
        EXPECT_GT(n, previous) << "in the order of the calls";
        previous = n;
    }
    auto log = LogLines();
    EXPECT_EQ(10u, log.size()) << Join(log);
    for (const auto& line : log) EXPECT_EQ("Обращение к устаревшему методу ShowData()", Message(line, "вним"));
}

// The key of the shut-down marker with an access list that refuses writing to
// everyone. Where the registry enforces it, CloseDLl skips the marker silently.
TEST_F(FaultTest, MarkerKeyClosedToWriting) {
    rtl::UniqueRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCustomerDisplayKey, 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, key.put(), nullptr));
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    auto freeSid = rtl::MakeScopeExit([&] { FreeSid(everyone); });
    EXPLICIT_ACCESSA rules[2] = {};
    rules[0].grfAccessPermissions = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
    rules[0].grfAccessMode = DENY_ACCESS;
    rules[1].grfAccessPermissions = KEY_READ;
    rules[1].grfAccessMode = GRANT_ACCESS;
    for (auto& r : rules) {
        r.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        r.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        r.Trustee.ptstrName = static_cast<LPSTR>(everyone);
    }
    PACL acl = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, SetEntriesInAclA(2, rules, nullptr, &acl));
    auto freeAcl = rtl::MakeScopeExit([&] { LocalFree(acl); });
    ASSERT_EQ(ERROR_SUCCESS, SetSecurityInfo(key.get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, acl, nullptr));
    // Whatever happens, the key is writable again afterwards.
    auto reopen = rtl::MakeScopeExit([&] {
        SetSecurityInfo(key.get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr);
    });

    HKEY probe = nullptr;
    const bool enforced =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCustomerDisplayKey, 0, KEY_SET_VALUE, &probe) != ERROR_SUCCESS;
    if (probe) RegCloseKey(probe);
    std::printf("registry deny entry %s\n", enforced ? "enforced" : "not enforced by this registry");

    Create();
    host_->ShowLineAt(0, "ТЕКСТ");
    EXPECT_EQ("ТЕКСТ", driver_->Line1());
    Close();
    DWORD type = 0;
    std::vector<uint8_t> data;
    EXPECT_FALSE(ReadHklmValue(kCustomerDisplayKey, "StartUnloadTime", type, data)) << "no marker is left";
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
    EXPECT_EQ(0, driver_->ObjectCount());
}

// The log's place taken by a folder, or the log folder's place by a file: records
// cannot be stored, the exports still return, the fallback log says why, and once
// the place is free again the records come back.
TEST_F(FaultTest, UnusableLogPlace) {
    const std::string folder = ExeDir() + "LogFiles";
    struct Case {
        const char* name;
        bool fileForFolder;
    } cases[] = {{"folder in place of the log", false}, {"file in place of the log folder", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_.reset();
        DeleteLog();
        driver_->Reset();
        if (c.fileForFolder) {
            RemoveDirectoryA(folder.c_str());
            ASSERT_TRUE(reliability::WriteWholeFile(folder, "not a folder"));
        } else {
            ASSERT_TRUE(CreateDirectoryA(LogPath().c_str(), nullptr));
        }
        auto restore = rtl::MakeScopeExit([&] {
            RemoveDirectoryA(LogPath().c_str());
            if (c.fileForFolder) DeleteFileA(folder.c_str());
            CreateDirectoryA(folder.c_str(), nullptr);
        });
        const size_t fallbackBefore = testsupport::LogLinesOf(FallbackLogPath()).size();
        host_ = std::make_unique<TestHost>(ExeDir() + "CustomerDisplay.dll");
        ASSERT_TRUE(host_->Loaded());
        Create();
        driver_->SetFailure("ClearDispl", "нет места для записи");
        host_->Clear();
        auto fallback = testsupport::LogLinesOf(FallbackLogPath());
        ASSERT_GT(fallback.size(), fallbackBefore) << "the fallback log reports the lost record";
        EXPECT_TRUE(Contains(fallback.back(), "Ошибка при попытке записи (")) << fallback.back();
        EXPECT_TRUE(Contains(fallback.back(), "нет места для записи")) << fallback.back();

        RemoveDirectoryA(LogPath().c_str());
        if (c.fileForFolder) DeleteFileA(folder.c_str());
        CreateDirectoryA(folder.c_str(), nullptr);
        host_->Clear();
        driver_->SetFailure("ClearDispl", "");
        auto log = LogLines();
        ASSERT_EQ(1u, log.size()) << Join(log);
        EXPECT_TRUE(EndsWith(log[0], "] Clear: нет места для записи")) << log[0];
        ExpectRecovered(c.fileForFolder ? "Ф" : "П");
        Close();
    }
}

// Another program holds the log open without sharing: a record is given up after
// the writer's short wait (the export returns while the file is still held), the
// fallback log names the time-out, and after the holder lets go records are written.
TEST_F(FaultTest, LogHeldByAnotherProgram) {
    Create();
    host_->ShowLineAt(0, "ТЕКСТ");
    reliability::WriteWholeFile(LogPath(), "");
    reliability::NamedEvent ready("log_held");
    reliability::Child holder("lockfile \"" + LogPath() + "\" " + ready.Name() + " 4000");
    ASSERT_TRUE(holder.Started());
    ASSERT_TRUE(ready.WaitFor(kWaitMs));
    const size_t fallbackBefore = testsupport::LogLinesOf(FallbackLogPath()).size();
    driver_->SetFailure("ClearDispl", "занят");
    host_->Clear();
    EXPECT_TRUE(holder.Running()) << "the export did not wait for the holder";
    // The record is written on the library's display thread, after the export returned.
    EXPECT_TRUE(TestHost::PumpUntil(
        [&] { return testsupport::LogLinesOf(FallbackLogPath()).size() > fallbackBefore; }, kWaitMs));
    EXPECT_TRUE(holder.Running()) << "the writer did not wait for the holder either";
    auto fallback = testsupport::LogLinesOf(FallbackLogPath());
    ASSERT_GT(fallback.size(), fallbackBefore);
    EXPECT_TRUE(Contains(fallback.back(), "Log file open timeout")) << fallback.back();
    EXPECT_EQ(0, holder.Wait(kWaitMs));
    host_->Clear();
    driver_->SetFailure("ClearDispl", "");
    auto log = LogLines();
    ASSERT_EQ(1u, log.size()) << Join(log);
    EXPECT_TRUE(EndsWith(log[0], "Clear: занят")) << log[0];
    ExpectRecovered("после");
}

// A read-only cnf.ini: the settings are still read, the session works, and the file
// is left exactly as it was. Where the read-only mark does not stop writers (an
// administrator under Wine), the file must at least keep every value it had.
TEST_F(FaultTest, ReadOnlyCnfIni) {
    WriteCnfRaw("CustDisplayBrightness", "3");
    WriteProgramme("PowerOn", "ЗДРАВСТВУЙТЕ", 0);
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, CnfPath().c_str());
    const std::string before = reliability::FileContent(CnfPath());
    ASSERT_TRUE(SetFileAttributesA(CnfPath().c_str(), FILE_ATTRIBUTE_READONLY));
    auto writable = rtl::MakeScopeExit([&] { SetFileAttributesA(CnfPath().c_str(), FILE_ATTRIBUTE_NORMAL); });
    HANDLE probe = CreateFileA(CnfPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool enforced = probe == INVALID_HANDLE_VALUE;
    if (!enforced) CloseHandle(probe);
    std::printf("read-only cnf.ini %s\n", enforced ? "refuses writing" : "is still writable here (not enforced)");
    Create();
    EXPECT_EQ("ЗДРАВСТВУЙТЕ", driver_->Line1()) << Join(LogLines());
    host_->ShowLineAt(20, "РАБОТАЕТ");
    EXPECT_EQ("РАБОТАЕТ", driver_->Line2());
    Close();
    if (enforced) EXPECT_TRUE(before == reliability::FileContent(CnfPath())) << "cnf.ini changed";
    char value[64] = {};
    GetPrivateProfileStringA("Port", "CustDisplayBrightness", "", value, sizeof value, CnfPath().c_str());
    EXPECT_STREQ("3", value);
    EXPECT_EQ("ЗДРАВСТВУЙТЕ", config::ReadCnfQuotedString("Port", "CustomerDisplay_PowerOnLine1", ""));
    std::printf("log of the read-only start:\n%s", Join(LogLines()).c_str());
}

// Another process holds cnf.ini's lock while it rewrites the file: CreateDLl waits
// for it, then reads its settings; both programs' keys are in the file afterwards.
TEST_F(FaultTest, CnfIniHeldUnderItsLockByAnotherProcess) {
    WriteProgramme("PowerOn", "ЗДРАВСТВУЙТЕ", 0);
    reliability::NamedEvent ready("cnf_held"), releasing("cnf_releasing");
    reliability::Child holder("holdcnf " + ready.Name() + " " + releasing.Name() + " 1500");
    ASSERT_TRUE(holder.Started());
    ASSERT_TRUE(ready.WaitFor(kWaitMs));
    Create();
    EXPECT_TRUE(releasing.IsSet()) << "CreateDLl went on before the holder let go";
    EXPECT_EQ(0, holder.Wait(kWaitMs));
    EXPECT_EQ("ЗДРАВСТВУЙТЕ", driver_->Line1());
    char value[64] = {};
    GetPrivateProfileStringA("RelHolder", "Held", "", value, sizeof value, CnfPath().c_str());
    EXPECT_STREQ("yes", value);
    GetPrivateProfileStringA("RelHolder", "Released", "", value, sizeof value, CnfPath().c_str());
    EXPECT_STREQ("yes", value);
    GetPrivateProfileStringA("Port", "CustDisplayBrightnessTimeOut", "", value, sizeof value, CnfPath().c_str());
    EXPECT_STREQ("50", value);
    EXPECT_TRUE(LogLines().empty()) << Join(LogLines());
}

}  // namespace
