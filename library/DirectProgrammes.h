// The display programmes of the direct build. ShowProgramme and StopRunningAndClear
// (Programmes.h) come here when the library drives the display itself: a static line
// goes out as the device's upper or lower line command, and a running line is moved by
// the library, frame by frame, from a timer on the host's thread (RunningLine.h).
//
// Only the direct build (CD_DIRECT_BACKEND) compiles DirectProgrammes.cpp; the other
// sources reach these names only inside `if constexpr (!UseDriverObject)`. Everything
// here runs on the host's thread under DisplayLock.
#pragma once

#include <windows.h>

#include "DisplayProgramme.h"

namespace library {

// Puts the programme on the display: the display cleared (running lines stopped), then
// each line at rest, its running lines started. Nothing while the display is not
// ready. Raises what a write to the port raises.
void ShowDirectProgramme(const config::TDisplayInfo& programme);

// Stops the running programme lines where they are: no more frames. Never raises.
void StopProgrammeLines() noexcept;

// The frame timer's work at tick count `now`: sends the frames that are due, as far as
// the port's transmit ring has sent the ones before, and sets the timer for the next.
// Raises what a write to the port raises.
void DriveProgrammeLines(DWORD now);

// For the display going away (CloseDLl, or a new CreateDLl): a running line that shows
// a moving frame is put back at rest, since nothing will move it any more; then the
// lines stop and the frame timer's window is destroyed. Write failures are ignored.
void SettleProgrammeLines() noexcept;

// At unload: destroys the frame timer's window if the calling thread made it.
void DestroyProgrammeLinesWindow() noexcept;

// Class of the frame timer's message-only window; tests look for it.
extern const char kProgrammeLinesWindowClass[];

}  // namespace library
