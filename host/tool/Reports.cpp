/*
 * Builds the text reports of the technician's commands from the library file's version resource,
 * its signature, the Windows registration of the component, the cnf.ini settings and the system's
 * COM ports. Every report returns its lines instead of printing them, converting texts from code
 * page 1251 to UTF-8 on the way. VersionReport picks its path by the build the version resource
 * names, and the settings reports evaluate cnf.ini through ReadSettings or Evaluate with the user
 * locale's decimal separator.
 */
#include "Reports.h"

#include "CnfAndRegistry.h"
#include "Format.h"
#include "FormatSettings.h"
#include "ScreenView.h"
#include "SystemInfo.h"
#include "TillSettings.h"
#include "Win32.h"

namespace cdhost {

namespace {

const char kComponentProgId[] = "DrvDspl.v1_2";

// Keeps the trailing slash, so a file name can be appended directly; a path without any slash
// yields an empty folder, and the appended name then stands alone.
std::string Folder(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Pads to the width but never cuts a longer text.
std::string Padded(std::string text, size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

std::string ShownValue(const SettingValue& v) {
    const bool text = v.rule->row->kind == config::KeyKind::Text;
    // Text-kind settings are shown in quotes, other kinds bare.
    return HostToUtf8(text ? "\"" + v.used + "\"" : v.used);
}

}  // namespace

std::string BuildOf(const FileVersion& resource) {
    // "direct build" is tested first, so a description naming both builds counts as direct.
    if (resource.description.find("direct build") != std::string::npos) return "direct";
    if (resource.description.find("component build") != std::string::npos) return "component";
    return std::string();
}

std::string VersionText(int32_t version) {
    // The cents take two digits: 205 gives "2.05", 1234 gives "12.34".
    const std::string cents = rtl::ZeroPadded(version % 100 < 0 ? -(version % 100) : version % 100, 2);
    return rtl::ZeroPadded(version / 100) + "." + cents;
}

std::vector<std::string> VersionReport(const std::string& dllPath, testhost::TestHost* host) {
    std::vector<std::string> lines;
    lines.push_back("CustomerDisplay.dll  " + HostToUtf8(dllPath));
    // GetVersion is called only through a loaded host; the file's resource is read either way.
    if (host && host->Loaded()) {
        const int32_t version = host->GetVersion();
        lines.push_back("  version       " + VersionText(version) + " (GetVersion " + rtl::ZeroPadded(version) + ")");
    }
    const FileVersion resource = ReadFileVersion(dllPath);
    const std::string build = BuildOf(resource);
    if (resource.present) {
        lines.push_back("  file version  " + HostToUtf8(resource.fileVersion));
        if (!resource.productVersion.empty() && resource.productVersion != resource.fileVersion)
            lines.push_back("  product       " + HostToUtf8(resource.productVersion));
        lines.push_back("  build         " + (build.empty() ? std::string("unknown") : build));
        lines.push_back("  commit        " + (resource.commit.empty() ? std::string("unknown") : resource.commit));
        lines.push_back("  description   " + HostToUtf8(resource.description));
    } else {
        lines.push_back("  back-end      unknown (the file has no version resource)");
    }
    // A direct build configured for the screen returns before the port and the component are
    // looked at.
    if (build == "direct" && LineCommandsOf(CnfIniReader()).screen) {
        lines.push_back("  the direct build draws on the customer's screen: a window on the monitor CustDisplayMonitor "
                        "names, no port (CdHost.exe config)");
        return lines;
    }
    if (build == "direct") {
        lines.push_back("  the direct build drives the display itself on the COM port CustDisplayPortNum names "
                        "(CdHost.exe config, CdHost.exe ports)");
        return lines;
    }
    // Builds other than direct, including an unknown one, go on to the component registered under
    // the ProgID.
    const ComponentRegistration component = FindComponent(kComponentProgId);
    const std::string beside = Folder(dllPath) + "DrvDspl.dll";
    if (!component.registered) {
        lines.push_back(std::string("Component ") + kComponentProgId +
                        "  not registered (the component build registers the DrvDspl.dll beside it at its first "
                        "start, or: regsvr32 DrvDspl.dll as an administrator)");
        return lines;
    }
    lines.push_back(std::string("Component ") + kComponentProgId + "  " + HostToUtf8(component.path));
    // A registration that points to a deleted file ends the report here, with no version read.
    if (!FileExists(component.path)) {
        lines.push_back("  the registered file does not exist: register the DrvDspl.dll of this till again");
        return lines;
    }
    const FileVersion componentVersion = ReadFileVersion(component.path);
    if (componentVersion.present) lines.push_back("  file version  " + HostToUtf8(componentVersion.fileVersion));
    // Only a registered file that differs from the DrvDspl.dll next to the library gets this
    // warning.
    if (!SameFile(component.path, beside))
        lines.push_back("  not the DrvDspl.dll beside the library (" + HostToUtf8(beside) +
                        "): the component build uses the registered one");
    return lines;
}

std::vector<std::string> VerifyReport(const std::string& dllPath, bool& broken) {
    std::vector<std::string> lines;
    broken = false;
    lines.push_back("CustomerDisplay.dll  " + HostToUtf8(dllPath));
    // A missing file ends the report and marks it broken without reading any resource.
    if (!FileExists(dllPath)) {
        lines.push_back("  no such file");
        broken = true;
        return lines;
    }
    const FileVersion resource = ReadFileVersion(dllPath);
    const std::string build = BuildOf(resource);
    // Empty texts print as "unknown" rather than a blank column.
    auto known = [](const std::string& text) { return text.empty() ? std::string("unknown") : HostToUtf8(text); };
    lines.push_back("  build         " + known(build));
    lines.push_back("  version       " + known(resource.fileVersion));
    lines.push_back("  commit        " + known(resource.commit));
    lines.push_back("  SHA-256       " + known(Sha256OfFile(dllPath)));
    const Signature signature = ReadSignature(dllPath);
    const std::string signer = signature.signer.empty() ? std::string("unknown signer") : signature.signer;
    // Only a signature that does not match the bytes sets broken; unsigned, untrusted and
    // unchecked files are reported but pass.
    switch (signature.state) {
    case Signature::State::Unsigned: lines.push_back("  signer        none: the file is not signed"); break;
    case Signature::State::Valid: lines.push_back("  signer        " + signer + " (signature valid)"); break;
    case Signature::State::Untrusted:
        lines.push_back("  signer        " + signer + " (the signature matches the file; its certificate is not "
                        "trusted on this machine: " + HostToUtf8(signature.detail) + ")");
        break;
    case Signature::State::Broken:
        lines.push_back("  signer        " + signer + " (THE SIGNATURE DOES NOT MATCH THE FILE: it was changed after "
                        "signing)");
        broken = true;
        break;
    case Signature::State::Unknown:
        lines.push_back("  signer        " + signer + " (not checked: " + HostToUtf8(signature.detail) + ")");
        break;
    }
    return lines;
}

std::vector<std::string> ConfigReport() {
    std::vector<std::string> lines;
    // The separator of the user's locale is both printed in the legend and passed to ReadSettings,
    // so delays are read and shown the same way.
    const char separator = rtl::FormatSettings::UserLocale().decimalSeparator;
    const std::string file = config::CnfFileName();
    const bool exists = FileExists(file);
    lines.push_back("cnf.ini  " + HostToUtf8(file) + ", section [Port]" +
                    (exists ? "" : "  (no such file: every setting is at its default)"));
    lines.push_back("  * = default (the key is missing or its text cannot be used); delays are fractions of a day "
                    "written with \"" + std::string(1, separator) + "\"");
    const std::vector<SettingValue> values = ReadSettings(CnfIniReader(), separator);
    bool programmes = false;
    for (const SettingValue& v : values) {
        // The Programmes heading goes out once, before the first setting of that group; the
        // Display heading goes out before CustDisplayPortNum; both come ahead of the setting's own
        // line.
        if (v.rule->row->group == config::KeyGroup::Programme && !programmes) {
            lines.push_back("Programmes (both builds):");
            programmes = true;
        } else if (v.rule->key == "CustDisplayPortNum") {
            lines.push_back("Display (the direct build uses CustDisplayPortNum, CustDisplayCommandSet, CustDisplayCharTable, "
                            "with ESCPOS and SCREEN CustDisplayBrightness, with SCREEN CustDisplayMonitor and "
                            "CustDisplayWindowWidth/Height):");
        }
        // Key padded to 36 characters, then the value used, then "*" when that value is the
        // default.
        std::string line = "  " + Padded(v.rule->key, 36) + " " + ShownValue(v) + (v.isDefault ? " *" : "");
        if (!v.note.empty()) line += "  (" + v.note + ")";
        lines.push_back(line);
        // An unusable text gets its reason on a line of its own under the value that replaced it.
        if (!v.problem.empty()) lines.push_back("      cannot be used: " + HostToUtf8(v.problem));
    }
    // Windows Vista and later redirect writes of programs without administrator rights
    // (and without a manifest saying otherwise) to a per-user copy.
    char localAppData[MAX_PATH] = {};
    // Only the current user's VirtualStore copy is looked for, under the LOCALAPPDATA folder;
    // without that variable no note is given.
    if (GetEnvironmentVariableA("LOCALAPPDATA", localAppData, MAX_PATH)) {
        const std::string copy = std::string(localAppData) + "\\VirtualStore\\Windows\\cnf.ini";
        if (FileExists(copy))
            lines.push_back("Note: " + HostToUtf8(copy) +
                            " exists: programs without administrator rights read and write that copy instead");
    }
    return lines;
}

std::vector<std::string> SettingProblems() {
    std::vector<std::string> lines;
    const char separator = rtl::FormatSettings::UserLocale().decimalSeparator;
    for (const SettingValue& v : ReadSettings(CnfIniReader(), separator))
        if (!v.problem.empty())
            lines.push_back(v.rule->key + ": " + HostToUtf8(v.problem) + "; " + ShownValue(v) + " is used");
    return lines;
}

std::vector<std::string> PortsReport() {
    std::vector<std::string> lines;
    const std::vector<SerialPort> ports = ListSerialPorts();
    // With no ports listed, cnf.ini is not read at all.
    if (ports.empty()) {
        lines.push_back("The system lists no COM ports.");
        return lines;
    }
    // The configured port is evaluated the same way ConfigReport does, so the marker follows the
    // value actually used, default included.
    const SettingValue port = Evaluate(*FindSetting("CustDisplayPortNum"), CnfIniReader()("CustDisplayPortNum"),
                                       rtl::FormatSettings::UserLocale().decimalSeparator);
    for (const SerialPort& p : ports) {
        std::string line = Padded("COM" + rtl::ZeroPadded(p.number), 6) + " " + p.state;
        for (const std::string& source : p.sources) line += "; " + HostToUtf8(source);
        // Only the port whose number text equals the setting's used text gets the marker.
        if (port.used == rtl::ZeroPadded(p.number)) line += "  <- CustDisplayPortNum";
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> LibraryMissingReport(const std::string& dllPath, DWORD error, bool named) {
    std::vector<std::string> lines;
    const std::string folder = Folder(dllPath);
    if (!FileExists(dllPath)) {
        lines.push_back("CustomerDisplay.dll not found: looked for " + HostToUtf8(dllPath) + ".");
        // When the path was named, only the not-found line is given; the copying advice is for the
        // library expected beside CdHost.exe.
        if (named) return lines;
        lines.push_back("Copy one build of the library into " + HostToUtf8(folder) + " (CdHost.exe loads it from its "
                        "own folder, as the till program does):");
        lines.push_back("  the component build: CustomerDisplay.dll from the top folder of the package, with the "
                        "display vendor's DrvDspl.dll beside it;");
        lines.push_back("  the direct build: direct\\CustomerDisplay.dll of the package.");
        lines.push_back("In a build tree they are build/library/CustomerDisplay.dll and "
                        "build/library/direct/CustomerDisplay.dll. Or name the file with --dll PATH.");
        return lines;
    }
    std::string why;
    // ERROR_SUCCESS is read as a file that loaded but lacks the library's exports; any other
    // unlisted code gets the system's message.
    if (error == ERROR_BAD_EXE_FORMAT)
        why = "it is not a 32-bit Windows DLL";
    else if (error == ERROR_MOD_NOT_FOUND || error == ERROR_PROC_NOT_FOUND)
        why = "a DLL it needs is missing or too old (" + HostToUtf8(rtl::SysErrorMessage(error)) + ")";
    else if (error == ERROR_SUCCESS)
        why = "it lacks the exports of CustomerDisplay.dll";
    else
        why = HostToUtf8(rtl::SysErrorMessage(error));
    lines.push_back("Cannot load " + HostToUtf8(dllPath) + ": " + why + ".");
    return lines;
}

}  // namespace cdhost
