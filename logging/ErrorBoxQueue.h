// The error message-box queue: texts queued from any thread are shown to the operator
// one after another in message boxes on the thread that started the queue (the host's
// user-interface thread), so that no producer waits for the operator. Each box is owned
// by that thread's active window at the moment it is shown.
//
// A worker thread sleeps on an auto-reset event; when woken it hands the drain
// step to the starting thread through a message-only window and waits until that
// thread has shown every queued text. The starting thread must run a message loop,
// as the host's user-interface thread does.
#pragma once

#include <windows.h>

#include <string>

namespace logging {

// Creates the queue, its lock and event, the message-only window on the calling thread
// and the worker, once per process: later calls reuse the running set.
void StartErrorBoxQueue();

// Ends the worker and destroys the window. Call on the thread that started the queue,
// before the module that holds this code is unloaded (the window procedure lives here).
// Texts still queued are dropped. A later StartErrorBoxQueue starts a new set. Returns
// false when the worker did not end in time (it waits for a box that is still open):
// its set is then left allocated for it rather than freed under it.
bool StopErrorBoxQueue();

// The producer's side: append a text and wake the worker. Does nothing before the
// queue is started.
void QueueErrorBox(const std::string& text);

// The host program's executable name with its extension replaced by ".LOG"; set by
// StartErrorBoxQueue.
std::string DefaultLogName();

// Caption of every box.
constexpr const char* kErrorBoxCaption = "Error";

}  // namespace logging
