// The display programmes of the direct build. ShowProgramme and StopRunningAndClear
// (Programmes.h) come here when the library drives the display itself: a static line
// goes out as the device's upper or lower line command, and a running line is moved by
// the library, frame by frame, from a timer on the library window of the display
// thread (RunningLine.h), whatever the host's thread is doing.
//
// Only the direct build (CD_DIRECT_BACKEND) compiles DirectProgrammes.cpp; the other
// sources reach these names only inside `if constexpr (!UseDriverObject)`. Everything
// here runs on the display thread under DisplayLock.
#pragma once

#include <windows.h>

#include <string>

#include "DisplayProgramme.h"

namespace library {

// Puts the programme on the display: the display cleared (running lines stopped), then
// each line at rest, its running lines started. Nothing while the display is not
// ready. Raises what a write to the port raises.
void ShowDirectProgramme(const config::TDisplayInfo& programme);

// ScrollLine on a device without a running string of its own: the text runs along the
// lower line, where such devices run theirs, one cell every kScrollLineStepMs, with a
// line of blanks between its ends, until the next output. The screen was cleared by
// the caller. Raises what a write to the port raises.
constexpr int kScrollLineNumber = 2;
constexpr int32_t kScrollLineStepMs = 300;
void RunDirectScrollLine(const std::string& text);

// Stops the running programme lines where they are: no more frames. Never raises.
void StopProgrammeLines() noexcept;

// The frame timer's work at tick count `now`: sends the frames that are due, as far as
// the port's transmit ring has sent the ones before, and sets the timer for the next.
// Raises what a write to the port raises.
void DriveProgrammeLines(DWORD now);

// For the display going away (CloseDLl, or a new CreateDLl): a running line that shows
// a moving frame is put back at rest, since nothing will move it any more; then the
// lines and their frame timer stop. Write failures are ignored.
void SettleProgrammeLines() noexcept;

// The frame timer on the library window, beside the programme timers' identifiers.
constexpr UINT_PTR kFrameTimerId = 3;
// Its tick: the frames that are due, at the outer boundary of a window procedure.
void OnFrameTimer() noexcept;

}  // namespace library
