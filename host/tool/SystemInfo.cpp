/*
 * Gathers facts about a till from Win32: a file's version strings, SHA-256 and Authenticode
 * verdict, the DLL a ProgID's CLSID leads to, whether two paths name one file, and the serial
 * ports the system knows of. The helpers in the anonymous namespace read registry strings and
 * value lists, parse COMn names, list DOS device names, open a port to judge whether it is free,
 * and convert text between ANSI, UTF-16 and UTF-8. The exported functions build on these helpers.
 * ListSerialPorts first merges all its sources into a map keyed by port number, and only then
 * opens each port to learn its state. Nothing is cached, so every call queries the system again.
 */
#include "SystemInfo.h"

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

// Windows XP SP3 has SHA-256 in its AES provider, though the headers for XP do not say so.
#ifndef CALG_SHA_256
#define CALG_SHA_256 (ALG_CLASS_HASH | ALG_TYPE_ANY | 12)
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "Format.h"
#include "Text.h"
#include "Win32.h"

namespace cdhost {

namespace {

// The text up to its first zero, at most `max` bytes (strnlen is missing from the C
// run-time of Windows XP).
std::string TextOf(const char* text, size_t max) { return std::string(text, std::find(text, text + max, '\0')); }

// Looks the string up under each language and code page listed in \VarFileInfo\Translation, in the
// table's order, and then under three fixed sub-blocks; the first non-empty hit wins, and a name
// found nowhere gives an empty string.
std::string QueryString(const std::vector<char>& block, const std::string& name) {
    // One entry of the translation table is two WORDs, so size / sizeof(Translation) counts the
    // entries: 8 bytes give 2.
    struct Translation {
        WORD language, codePage;
    };
    Translation* translations = nullptr;
    UINT size = 0;
    std::vector<std::string> subBlocks;
    if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &size)) {
        for (UINT i = 0; i < size / sizeof(Translation); ++i) {
            char path[64];
            // Eight hex digits, language first and then code page, name the sub-block that holds
            // that pair's strings.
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
        // length may count the terminator, so TextOf cuts at the first zero within it.
        if (VerQueryValueA(block.data(), (sub + name).c_str(), reinterpret_cast<void**>(&value), &length) && value &&
            length > 0)
            return TextOf(value, length);
    }
    return std::string();
}

// Reads one string value, where a null name means the key's default value; a missing key or value,
// a non-string type or a failed read gives an empty string.
std::string RegString(HKEY root, const std::string& key, const char* name) {
    rtl::UniqueRegKey k;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_QUERY_VALUE, k.put()) != ERROR_SUCCESS) return std::string();
    DWORD type = 0, size = 0;
    // The first query asks only for the type and the size in bytes.
    if (RegQueryValueExA(k.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::string();
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::string();
    // One spare byte keeps the text zero-ended even when the stored value lacks a terminator;
    // TextOf then trims at the first zero within size.
    std::string value(size + 1, '\0');
    if (RegQueryValueExA(k.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value[0]), &size) != ERROR_SUCCESS)
        return std::string();
    value = TextOf(value.c_str(), size);
    if (type == REG_EXPAND_SZ) {
        char expanded[MAX_PATH * 2];
        // n is the length needed including the terminator; when the call fails or n exceeds the
        // buffer, the unexpanded text is kept.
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
        // A value whose name or data does not fit makes RegEnumValueA fail, and the continue below
        // skips that index; enumeration goes on until ERROR_NO_MORE_ITEMS.
        DWORD dataLength = sizeof data - 1, type = 0;
        LONG rc = RegEnumValueA(k.get(), i, name, &nameLength, nullptr, &type, data, &dataLength);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) continue;
        std::string text;
        // Values that are not strings still appear by name, with an empty text.
        if (type == REG_SZ || type == REG_EXPAND_SZ) text = TextOf(reinterpret_cast<char*>(data), dataLength);
        values.emplace_back(std::string(name, nameLength), text);
    }
    return values;
}

// n of "COMn" (any letter case); 0 for any other name.
unsigned ComNumber(const std::string& name) {
    // Accepts three letters plus one to three digits, so "COM" alone and "COM1234" give 0; "COM0"
    // also gives 0, which means a result of 0 always says "no usable port".
    if (name.size() < 4 || name.size() > 6) return 0;
    if (rtl::UpperCaseAscii(name.substr(0, 3)) != "COM") return 0;
    unsigned n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        // The digits accumulate in base 10: for "com12" n goes 1, then 12.
        n = n * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return n;
}

// QueryDosDeviceA with a null name fills the buffer with zero-ended names, followed by one empty
// name.
std::vector<std::string> DosDeviceNames() {
    std::vector<char> buffer(16384);
    for (;;) {
        DWORD n = QueryDosDeviceA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n > 0) {
            std::vector<std::string> names;
            // The walk stops at n bytes or at the empty name that closes the list.
            for (const char* p = buffer.data(); p < buffer.data() + n && *p; p += strlen(p) + 1) names.push_back(p);
            return names;
        }
        // Only a too-small buffer is retried, and it grows fourfold from 16 KiB: 64 KiB, 256 KiB,
        // 1 MiB, 4 MiB, 16 MiB. Once the buffer is past 1 << 22 bytes, another shortfall gives an
        // empty list, as any other error does.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() > (1u << 22)) return {};
        buffer.resize(buffer.size() * 4);
    }
}

// Opens the port with share mode 0 and closes it as soon as the handle leaves scope; access denied
// or a sharing violation means another holder, and any other error is reported with the system's
// message.
std::string PortState(unsigned number) {
    // The device path form opens every number, COM10 and above included.
    const std::string path = "\\\\.\\COM" + rtl::ZeroPadded(number);
    rtl::UniqueFile port(
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (port) return "free";
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) return "in use by another program";
    return "cannot be opened: " + rtl::SysErrorMessage(error);
}

std::wstring Widened(const std::string& text) {
    // Converts ANSI text in the current code page to UTF-16; when the conversion fails, wide holds
    // only a zero and the result is empty.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? n : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], n);
    // Trims at the first zero, dropping the terminator that n counted.
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

std::string Utf8(const wchar_t* text) {
    // n includes the terminator, so a value of 1 or less means empty input or a failed conversion.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string utf8(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], n, nullptr, nullptr);
    utf8.resize(n - 1);
    return utf8;
}

// The name on the certificate that signed the file's embedded signature.
std::string SignerName(const std::wstring& path) {
    // CryptQueryObject fills store and message from the signature embedded in the file; once it
    // has succeeded, both are closed at the end on every path.
    HCERTSTORE store = nullptr;
    HCRYPTMSG message = nullptr;
    DWORD encoding = 0, contentType = 0, formatType = 0;
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &contentType, &formatType, &store, &message,
                          nullptr))
        return std::string();
    std::string name;
    DWORD size = 0;
    // The size is queried first, then the signer info is read into a buffer of that size; only the
    // first signer (index 0) is looked at.
    if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size > 0) {
        std::vector<BYTE> buffer(size);
        if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) {
            const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
            // The signer is named by issuer and serial number, and CERT_FIND_SUBJECT_CERT matches
            // these against the certificates in the embedded store.
            CERT_INFO wanted = {};
            wanted.Issuer = signer->Issuer;
            wanted.SerialNumber = signer->SerialNumber;
            PCCERT_CONTEXT certificate = CertFindCertificateInStore(
                store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
            if (certificate) {
                wchar_t text[512] = {};
                // A return of 1 counts only the terminator, meaning there is no name.
                if (CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, text, 512) > 1)
                    name = Utf8(text);
                CertFreeCertificateContext(certificate);
            }
        }
    }
    CryptMsgClose(message);
    CertCloseStore(store, 0);
    return name;
}

}  // namespace

std::string Sha256OfFile(const std::string& path) {
    // The file is opened sharing only read and delete, so a file that another process holds open
    // for writing cannot be hashed and the result is empty.
    rtl::UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return std::string();
    HCRYPTPROV provider = 0;
    // SHA-256 came to the AES provider with Windows XP SP3.
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return std::string();
    std::string hex;
    HCRYPTHASH hash = 0;
    // A failure to create the hash, to read or to hash data leaves hex empty, never a partial
    // digest.
    if (CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
        bool ok = true;
        // The file is hashed in 64 KiB reads until ReadFile returns zero bytes at the end of the
        // file.
        std::vector<BYTE> buffer(1 << 16);
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) ok = false;
            if (!ok || got == 0) break;
            if (!CryptHashData(hash, buffer.data(), got, 0)) ok = false;
        }
        BYTE digest[32];
        DWORD length = sizeof digest;
        // The digest must be exactly 32 bytes; each byte becomes two lower-case hex digits, high
        // nibble first, so 0x3a gives "3a" and the whole is 64 characters.
        if (ok && CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0) && length == sizeof digest) {
            static const char kDigits[] = "0123456789abcdef";
            for (BYTE b : digest) {
                hex += kDigits[b >> 4];
                hex += kDigits[b & 15];
            }
        }
        CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
    return hex;
}

Signature ReadSignature(const std::string& path) {
    Signature result;
    // WinVerifyTrust and CryptQueryObject both take UTF-16 paths, so the ANSI path is widened once
    // and used for both.
    const std::wstring wide = Widened(path);
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = wide.c_str();
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // The second call, with WTD_STATEACTION_CLOSE, frees the state that the verify call left in
    // data.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // The name is read whatever the verdict, so a file whose embedded signature is rejected still
    // shows who signed it.
    result.signer = SignerName(wide);
    result.detail = rtl::SysErrorMessage(static_cast<DWORD>(status));
    switch (status) {
    case ERROR_SUCCESS: result.state = Signature::State::Valid; break;
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
        // When no signer name could be read the file counts as Unsigned; otherwise it is Unknown,
        // since CryptQueryObject did find a signer.
        result.state = result.signer.empty() ? Signature::State::Unsigned : Signature::State::Unknown;
        break;
    // These statuses mean the signature does not match the file, or the certificate's own
    // signature is bad.
    case TRUST_E_BAD_DIGEST:
    case CRYPT_E_HASH_VALUE:
    case TRUST_E_CERT_SIGNATURE: result.state = Signature::State::Broken; break;
    // These statuses mean a signature that checks out, but whose chain ends at an untrusted, test
    // or distrusted root, does not chain, or has expired.
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case CERT_E_UNTRUSTEDTESTROOT:
    case CERT_E_EXPIRED:
    case TRUST_E_EXPLICIT_DISTRUST: result.state = Signature::State::Untrusted; break;
    // Any other status gets the same signer test as the no-signature cases.
    default: result.state = result.signer.empty() ? Signature::State::Unsigned : Signature::State::Unknown; break;
    }
    return result;
}

// present stays false and every field stays empty when the file has no version resource or it
// cannot be read.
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
    // Without a FileVersion string, the number comes from the fixed-size block: the high and then
    // the low 16 bits of dwFileVersionMS, then those of dwFileVersionLS, joined by dots.
    if (v.fileVersion.empty()) {
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        if (VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length) && fixed)
            v.fileVersion = rtl::ZeroPadded(HIWORD(fixed->dwFileVersionMS)) + "." +
                            rtl::ZeroPadded(LOWORD(fixed->dwFileVersionMS)) + "." +
                            rtl::ZeroPadded(HIWORD(fixed->dwFileVersionLS)) + "." +
                            rtl::ZeroPadded(LOWORD(fixed->dwFileVersionLS));
    }
    return v;
}

// Follows ProgID\CLSID to the default value of that CLSID's InprocServer32; registered turns true
// once the CLSID is found, even when no server path is registered.
ComponentRegistration FindComponent(const std::string& progId) {
    ComponentRegistration r;
    r.clsid = RegString(HKEY_CLASSES_ROOT, progId + "\\CLSID", nullptr);
    if (r.clsid.empty()) return r;
    r.registered = true;
    r.path = RegString(HKEY_CLASSES_ROOT, "CLSID\\" + r.clsid + "\\InprocServer32", nullptr);
    // Quotes around the whole path are taken off; a path quoted on one side only is left as it is.
    if (r.path.size() >= 2 && r.path.front() == '"' && r.path.back() == '"') r.path = r.path.substr(1, r.path.size() - 2);
    return r;
}

bool SameFile(const std::string& a, const std::string& b) {
    // Each path is made absolute (relative parts and ".." resolved), expanded from short names
    // when the file exists, and lower-cased in the ANSI code page; a step whose call fails or
    // overflows its buffer is skipped and the text from before it is kept.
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
    // Each source adds a line to its port's entry; the map keeps one entry per number, in
    // ascending order, so a port found in three sources carries three source lines.
    auto add = [&](unsigned n, const std::string& source) {
        if (n == 0) return;
        SerialPort& p = ports[n];
        p.number = n;
        p.sources.push_back(source);
    };
    // In SERIALCOMM the value name is the driver's device and the data is the COM name, so the
    // number comes from the data.
    for (const auto& [name, text] : RegValues(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM"))
        add(ComNumber(text), "SERIALCOMM " + name);
    for (const std::string& name : DosDeviceNames()) {
        const unsigned n = ComNumber(name);
        if (n == 0) continue;
        char target[1024] = {};
        // The name is resolved to its target for the source line; a name that does not resolve is
        // shown as itself.
        std::string mapped = QueryDosDeviceA(name.c_str(), target, sizeof target) ? target : "";
        add(n, "device " + (mapped.empty() ? name : mapped));
    }
    // Here the value name is the COM name and the data is what it maps to; the key is read on
    // every system and simply gives nothing where it is missing.
    for (const auto& [name, text] : RegValues(HKEY_LOCAL_MACHINE, "Software\\Wine\\Ports"))
        add(ComNumber(name), "Wine -> " + text);
    if (rtl::RunningOnWine()) {
        // Wine's QueryDosDevice does not report the ports mapped by links in the
        // prefix's dosdevices folder (how pseudo-terminals are usually mapped), though
        // they open: under Wine the unlisted numbers are tried one by one.
        for (unsigned n = 1; n <= 255; ++n) {
            // Numbers already listed are skipped; each probe's handle closes at the end of its
            // iteration, before PortState opens the port again.
            if (ports.count(n)) continue;
            const std::string path = "\\\\.\\COM" + rtl::ZeroPadded(n);
            rtl::UniqueFile port(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_OVERLAPPED, nullptr));
            // When the open succeeded the error is never consulted, since port is tested first.
            const DWORD error = GetLastError();
            if (port || error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
                add(n, "Wine dosdevices link");
        }
    }
    std::vector<SerialPort> list;
    // States are taken last, once every probe is closed, with one exclusive open per port.
    for (auto& [n, port] : ports) {
        port.state = PortState(n);
        list.push_back(port);
    }
    return list;
}

std::string DevicePath(const std::string& name) {
    // "com12" gives \\.\COM12; "COM0" and any path stay unchanged, since ComNumber returns 0 for
    // them.
    return ComNumber(name) ? "\\\\.\\COM" + rtl::ZeroPadded(ComNumber(name)) : name;
}

}  // namespace cdhost
