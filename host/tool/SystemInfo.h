// What the system says about a till: a file's version resource, where a component's
// ProgID leads, and the serial ports it lists. Plain Win32 that Windows XP has.
#pragma once

#include <string>
#include <vector>

#include "Win32.h"

namespace cdhost {

struct FileVersion {
    bool present = false;  // the file has a version resource
    std::string fileVersion;
    std::string description;
    std::string productVersion;
    std::string commit;  // the commit the file was built from, when it says
};
FileVersion ReadFileVersion(const std::string& path);

// The file's SHA-256 in lower-case hex; empty when it cannot be read.
std::string Sha256OfFile(const std::string& path);

struct Signature {
    enum class State { Unsigned, Valid, Untrusted, Broken, Unknown };
    State state = State::Unknown;
    std::string signer;  // the signing certificate's name (UTF-8), when the file carries one
    std::string detail;  // the system's word on it (UTF-8)
};
// The file's Authenticode signature as the system judges it (WinVerifyTrust, without a
// revocation check) and whose certificate signed it.
Signature ReadSignature(const std::string& path);

struct ComponentRegistration {
    bool registered = false;
    std::string clsid;
    std::string path;  // InprocServer32 as registered (environment strings expanded)
};
// HKEY_CLASSES_ROOT as this 32-bit process sees it (the 32-bit view on 64-bit Windows).
ComponentRegistration FindComponent(const std::string& progId);

// True when both name the same file (letter case, short names and "..\" aside).
bool SameFile(const std::string& a, const std::string& b);
// True when the path names a file (not a folder).
using rtl::FileExists;

struct SerialPort {
    unsigned number = 0;               // n of COMn
    std::vector<std::string> sources;  // where the system lists it, with what it maps to
    std::string state;                 // "free", "in use by another program" or why it cannot be opened
};
// Ports from HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, the DOS device names (QueryDosDevice)
// and, under Wine, HKLM\Software\Wine\Ports and the ports that open; each one opened
// briefly to tell whether another program holds it.
std::vector<SerialPort> ListSerialPorts();

// "\\.\COMn" for "COMn" (any letter case; COM10 and above need the device path),
// anything else unchanged.
std::string DevicePath(const std::string& name);

}  // namespace cdhost
