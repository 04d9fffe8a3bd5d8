// The technician's self-test: the library loaded as the till loads it goes through a
// greeting, a sale, a Russian line, a running text, a clear and the farewell. Each
// step passes or fails by the records the library wrote during it and, when the
// display can be read back (the component double's screen, or the far end of the
// direct build's serial line), by what the display shows.
//
// The expected screens are plain functions of the settings, so the steps can be
// checked without a display and new steps are one row of the table.
#pragma once

#include <string>

#include "DisplayProgramme.h"
#include "ScreenView.h"
#include "TestHost.h"

namespace cdhost {

// How the display is read back, which also tells the back-end: the component's screen,
// the direct build's command stream on a line, or the direct build's window on the
// customer's screen.
enum class DisplayKind { None, Component, Line, Screen };
// "", "none", "component", "screen", else a line
DisplayKind DisplayKindOf(const std::string& display);

// The screens a working library leaves, by back-end.
ScreenState BlankScreen();
// A programme on the component: static lines written at 0 and 20 (a long first line
// runs on into the second), running lines as running strings.
ScreenState ProgrammeScreen(const config::TDisplayInfo& programme);
// A programme on the direct display: each line on its own line (cut to 20 cells), a
// running line moved by the library and not compared.
ScreenState DirectProgrammeScreen(const config::TDisplayInfo& programme);
// Two lines of text as they are (cut or padded to 20 cells).
ScreenState TextScreen(const std::wstring& upper, const std::wstring& lower);

// Empty when `actual` holds what `expected` describes, else what differs.
std::string CompareScreens(const ScreenState& expected, const ScreenState& actual);
// The two lines for output: "|ДОБРО ПОЖАЛОВАТЬ!   |  |                    |", running
// strings as "runs: text".
std::string DescribeScreen(const ScreenState& screen);

struct SelfTestSetup {
    std::string dllPath;
    std::string display;  // --display as given; empty when the display is not read back
    std::string logPath;
    bool confirm = false;  // each screen stays until the technician answers for it
};

// The technician's answer to "does the display show this?": yes, no, or anything else
// (not looked, or the end of the input).
enum class Answer { Yes, No, None };
Answer ParseAnswer(const std::string& typed);

// Prints the steps and their verdicts; 0 when every step passed, 1 otherwise.
int RunSelfTest(testhost::TestHost& host, const SelfTestSetup& setup);

}  // namespace cdhost
