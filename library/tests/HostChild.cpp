// A host program for the lifecycle tests, run as a separate process.
//
//   library_host_child session   loads CustomerDisplay.dll from its own folder, runs
//                                CreateDLl and CloseDLl, and exits 0;
//   library_host_child hang      the same with the component double next to it, but
//                                once the checker's probe is inside a brightness write
//                                that never ends, calls CloseDLl, which cannot return;
//                                the test ends the process from outside.
// Exit codes above 0 say what went wrong before the interesting part.
#include <windows.h>

#include <string>

#include "DrvDsplControl.h"
#include "TestHost.h"
#include "Win32.h"

namespace {

bool HasBrightnessSince(const DrvDsplControl& driver, size_t mark) {
    auto calls = driver.Journal();
    for (size_t i = mark; i < calls.size(); ++i)
        if (calls[i].member == "Brightness") return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::string dir = rtl::ExeDirectory();
    testhost::TestHost host(dir + "CustomerDisplay.dll");
    if (!host.Loaded()) return 2;
    void* application = reinterpret_cast<void*>(0x12345678);

    if (mode == "session") {
        host.CreateDLl(application);
        host.CloseDLl();
        return 0;
    }
    if (mode == "hang") {
        DrvDsplControl driver(dir + "DrvDspl.dll");
        if (!driver.Loaded()) return 3;
        host.CreateDLl(application);
        const size_t mark = driver.Journal().size();
        driver.SetDelay("Brightness", INFINITE);
        // The checker probes ten seconds after start-up.
        if (!testhost::TestHost::PumpUntil([&] { return HasBrightnessSince(driver, mark); }, 60000)) return 4;
        host.CloseDLl();
        return 5;
    }
    return 1;
}
