// The library's entry point. DllMain runs under the loader lock: it creates nothing
// that waits, no windows and no COM; work that needs the host's thread is done there
// on first need.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
