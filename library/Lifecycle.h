// Start-up and shut-down helpers that tests reach directly: the hung-shut-down marker
// in the registry and the registration command of the component.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace library {

// Under HKEY_LOCAL_MACHINE. "StartUnloadTime" exists only while CloseDLl waits for
// the checker: 8 raw bytes, the IEEE double of a date-time.
extern const char kCustomerDisplayKey[];
extern const char kStartUnloadTime[];

// The stored marker as a date-time: exactly 8 raw bytes holding a finite date-time
// between the years 1 and 9999. Anything else cannot be shown as a moment.
bool DecodeStartUnloadTime(DWORD type, const std::vector<uint8_t>& data, double& value);

// The first step of CreateDLl: a marker left by a shut-down that never finished is
// reported once with its date and time and deleted. A marker that cannot be read is
// reported and deleted too, so that it cannot stop every later start-up.
void ReportHungShutDown();

// The component's registration: REGSVR32.EXE /s "<HostDir>DrvDspl.dll".
std::string RegistrationCommand(const std::string& hostDir);

// Raises rtl::EOSError for the system call `call` with `message` and the thread's last
// error when `condition` is false.
void CheckOrRaise(bool condition, const char* call, const char* message);
// Starts `commandLine` as a process, waits for it without a time limit and returns
// its exit code.
DWORD RunProcessAndWait(const std::string& commandLine);

}  // namespace library
