// A host program for the lifecycle tests, run as a separate process.
//
//   library_host_child session   loads CustomerDisplay.dll from its own folder, runs
//                                CreateDLl and CloseDLl, and exits 0;
//   library_host_child hang      the same with the component double next to it, but
//                                with a farewell whose component call never ends, so
//                                CloseDLl cannot return; the test ends the process
//                                from outside.
// Exit codes above 0 say what went wrong before the interesting part.
#include <windows.h>

#include <string>

#include "DrvDsplControl.h"
#include "TestHost.h"
#include "Win32.h"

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
        driver.SetDelay("EnterStr", INFINITE);
        host.CloseDLl();
        return 5;
    }
    return 1;
}
