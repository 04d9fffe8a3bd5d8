// What the exports do, behind their calling-convention shims, and the start-up and
// shut-down of the working period. Everything here runs on the host's thread and
// raises on failure; the shims catch and log.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "FormatSettings.h"

namespace library {

// --- pure helpers -------------------------------------------------------------
// A host text: pointer to the first character (null = empty), its 32-bit length in
// the four bytes before it. Copied; the host's reference count is never touched.
std::string HostText(const char* text);
// ShowLineAt's position: the low 16 bits of the register; above 40 becomes 0.
uint32_t DisplayPosition(uint32_t reg);
// True for a text that is a command ("<##" anywhere, case-sensitive).
bool IsCommand(const std::string& text);
// True for the end-of-sale command in any letter case of its ASCII letters.
bool IsEndSaleCommand(const std::string& text);
// The two ShowData lines, already cut to 20 characters.
std::string PriceLine(double litres, double price, const rtl::FormatSettings& settings);
std::string SumLine(double litres, double price, const rtl::FormatSettings& settings);

// --- the display calls ----------------------------------------------------------
// What each export does on the display, run where it is called (the display thread).
int32_t GetVersionOp();
void ShowDataOp(double litres, double price);
void ShowLineAtOp(uint32_t position, const std::string& text);
void ScrollLineOp(const std::string& text);
void ClearOp();
// The exports themselves, on the host's thread: the same work handed over to the
// display thread (DisplayThread.h), waited for only as long as the display may take
// to answer. After CloseDLl they do nothing.
void ShowDataExport(double litres, double price);
void ShowLineAtExport(uint32_t position, std::string text);
void ScrollLineExport(std::string text);
void ClearExport();

// --- the working period -----------------------------------------------------------
// At library load (under the loader lock) and unload.
void LibraryLoad(HINSTANCE instance) noexcept;
void LibraryUnload(bool processTerminating) noexcept;
void CreateDLlOp(void* hostApplication);
void CloseDLlOp();

}  // namespace library
