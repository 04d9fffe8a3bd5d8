// Text helpers for the host's 8-bit strings (code page 1251).
#pragma once

#include <string>

namespace rtl {

constexpr unsigned kHostCodePage = 1251;

// Explicit code page 1251, whatever the machine's ANSI code page is.
std::wstring HostToWide(const std::string& text);
std::string WideToHost(const std::wstring& text);

// Removes leading and trailing characters with codes up to 32.
std::string Trim(const std::string& text);
// ASCII letters only; other bytes stay as they are.
std::string UpperCaseAscii(std::string text);
// Locale-aware lower case of the ANSI code page (the host's AnsiLowerCase).
std::string AnsiLowerCase(std::string text);
bool SameTextAnsi(const std::string& a, const std::string& b);

}  // namespace rtl
