// The text helpers that follow the system: code page conversions and the locale's
// letter case.
#include "Text.h"

#include <windows.h>

namespace rtl {

std::wstring HostToWide(const std::string& text) {
    // Empty input returns early, because a zero length would make the conversion call fail.
    if (text.empty()) return std::wstring();
    // The first call has no output buffer and only returns the length needed; the second call
    // fills a string of exactly that size.
    int n = MultiByteToWideChar(kHostCodePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(kHostCodePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

std::string WideToHost(const std::wstring& text) {
    if (text.empty()) return std::string();
    int n = WideCharToMultiByte(kHostCodePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(kHostCodePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::string AnsiLowerCase(std::string text) {
    // Lowers the bytes in place by the locale's letter case; empty text is skipped because it has
    // no bytes to pass.
    if (!text.empty()) CharLowerBuffA(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

bool SameTextAnsi(const std::string& a, const std::string& b) { return AnsiLowerCase(a) == AnsiLowerCase(b); }

}  // namespace rtl
