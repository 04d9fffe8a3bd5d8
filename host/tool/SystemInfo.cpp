#include "SystemInfo.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "Text.h"
#include "Win32.h"

namespace cdhost {

namespace {

// The text up to its first zero, at most `max` bytes (strnlen is missing from the C
// run-time of Windows XP).
std::string TextOf(const char* text, size_t max) { return std::string(text, std::find(text, text + max, '\0')); }

std::string QueryString(const std::vector<char>& block, const std::string& name) {
    struct Translation {
        WORD language, codePage;
    };
    Translation* translations = nullptr;
    UINT size = 0;
    std::vector<std::string> subBlocks;
    if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &size)) {
        for (UINT i = 0; i < size / sizeof(Translation); ++i) {
            char path[64];
            std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\", translations[i].language,
                          translations[i].codePage);
            subBlocks.push_back(path);
        }
    }
    // Resource compilers that write no translation table mostly use these.
    subBlocks.push_back("\\StringFileInfo\\040904b0\\");
    subBlocks.push_back("\\StringFileInfo\\040904e4\\");
    subBlocks.push_back("\\StringFileInfo\\041904e3\\");
    for (const std::string& sub : subBlocks) {
        char* value = nullptr;
        UINT length = 0;
        if (VerQueryValueA(block.data(), (sub + name).c_str(), reinterpret_cast<void**>(&value), &length) && value &&
            length > 0)
            return TextOf(value, length);
    }
    return std::string();
}

std::string RegString(HKEY root, const std::string& key, const char* name) {
    rtl::UniqueRegKey k;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_QUERY_VALUE, k.put()) != ERROR_SUCCESS) return std::string();
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(k.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::string();
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::string();
    std::string value(size + 1, '\0');
    if (RegQueryValueExA(k.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value[0]), &size) != ERROR_SUCCESS)
        return std::string();
    value = TextOf(value.c_str(), size);
    if (type == REG_EXPAND_SZ) {
        char expanded[MAX_PATH * 2];
        DWORD n = ExpandEnvironmentStringsA(value.c_str(), expanded, sizeof expanded);
        if (n > 0 && n <= sizeof expanded) value = expanded;
    }
    return value;
}

// Every value of a key as name and text; none when the key is missing.
std::vector<std::pair<std::string, std::string>> RegValues(HKEY root, const char* key) {
    std::vector<std::pair<std::string, std::string>> values;
    rtl::UniqueRegKey k;
    if (RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, k.put()) != ERROR_SUCCESS) return values;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD nameLength = sizeof name;
        BYTE data[1024];
        DWORD dataLength = sizeof data - 1, type = 0;
        LONG rc = RegEnumValueA(k.get(), i, name, &nameLength, nullptr, &type, data, &dataLength);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) continue;
        std::string text;
        if (type == REG_SZ || type == REG_EXPAND_SZ) text = TextOf(reinterpret_cast<char*>(data), dataLength);
        values.emplace_back(std::string(name, nameLength), text);
    }
    return values;
}

// n of "COMn" (any letter case); 0 for any other name.
unsigned ComNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 6) return 0;
    if (rtl::UpperCaseAscii(name.substr(0, 3)) != "COM") return 0;
    unsigned n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        n = n * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return n;
}

std::vector<std::string> DosDeviceNames() {
    std::vector<char> buffer(16384);
    for (;;) {
        DWORD n = QueryDosDeviceA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n > 0) {
            std::vector<std::string> names;
            for (const char* p = buffer.data(); p < buffer.data() + n && *p; p += strlen(p) + 1) names.push_back(p);
            return names;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() > (1u << 22)) return {};
        buffer.resize(buffer.size() * 4);
    }
}

std::string PortState(unsigned number) {
    const std::string path = "\\\\.\\COM" + std::to_string(number);
    rtl::UniqueFile port(
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (port) return "free";
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) return "in use by another program";
    return "cannot be opened: " + rtl::SysErrorMessage(error);
}

}  // namespace

FileVersion ReadFileVersion(const std::string& path) {
    FileVersion v;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0) return v;
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return v;
    v.present = true;
    v.fileVersion = QueryString(block, "FileVersion");
    v.description = QueryString(block, "FileDescription");
    v.productVersion = QueryString(block, "ProductVersion");
    v.commit = QueryString(block, "Commit");
    if (v.fileVersion.empty()) {
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        if (VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length) && fixed)
            v.fileVersion = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                            std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                            std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                            std::to_string(LOWORD(fixed->dwFileVersionLS));
    }
    return v;
}

ComponentRegistration FindComponent(const std::string& progId) {
    ComponentRegistration r;
    r.clsid = RegString(HKEY_CLASSES_ROOT, progId + "\\CLSID", nullptr);
    if (r.clsid.empty()) return r;
    r.registered = true;
    r.path = RegString(HKEY_CLASSES_ROOT, "CLSID\\" + r.clsid + "\\InprocServer32", nullptr);
    if (r.path.size() >= 2 && r.path.front() == '"' && r.path.back() == '"') r.path = r.path.substr(1, r.path.size() - 2);
    return r;
}

bool FileExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool SameFile(const std::string& a, const std::string& b) {
    auto normal = [](const std::string& path) {
        char full[MAX_PATH * 2];
        DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
        std::string p = n > 0 && n < sizeof full ? std::string(full, n) : path;
        char longName[MAX_PATH * 2];
        n = GetLongPathNameA(p.c_str(), longName, sizeof longName);
        if (n > 0 && n < sizeof longName) p.assign(longName, n);
        return rtl::AnsiLowerCase(p);
    };
    return normal(a) == normal(b);
}

std::vector<SerialPort> ListSerialPorts() {
    std::map<unsigned, SerialPort> ports;
    auto add = [&](unsigned n, const std::string& source) {
        if (n == 0) return;
        SerialPort& p = ports[n];
        p.number = n;
        p.sources.push_back(source);
    };
    for (const auto& [name, text] : RegValues(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM"))
        add(ComNumber(text), "SERIALCOMM " + name);
    for (const std::string& name : DosDeviceNames()) {
        const unsigned n = ComNumber(name);
        if (n == 0) continue;
        char target[1024] = {};
        std::string mapped = QueryDosDeviceA(name.c_str(), target, sizeof target) ? target : "";
        add(n, "device " + (mapped.empty() ? name : mapped));
    }
    for (const auto& [name, text] : RegValues(HKEY_LOCAL_MACHINE, "Software\\Wine\\Ports"))
        add(ComNumber(name), "Wine -> " + text);
    if (rtl::RunningOnWine()) {
        // Wine's QueryDosDevice does not report the ports mapped by links in the
        // prefix's dosdevices folder (how pseudo-terminals are usually mapped), though
        // they open: under Wine the unlisted numbers are tried one by one.
        for (unsigned n = 1; n <= 255; ++n) {
            if (ports.count(n)) continue;
            const std::string path = "\\\\.\\COM" + std::to_string(n);
            rtl::UniqueFile port(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_OVERLAPPED, nullptr));
            const DWORD error = GetLastError();
            if (port || error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
                add(n, "Wine dosdevices link");
        }
    }
    std::vector<SerialPort> list;
    for (auto& [n, port] : ports) {
        port.state = PortState(n);
        list.push_back(port);
    }
    return list;
}

std::string DevicePath(const std::string& name) {
    return ComNumber(name) ? "\\\\.\\COM" + std::to_string(ComNumber(name)) : name;
}

}  // namespace cdhost
