// Ctrl-C, and the system's other ways of asking kalvi-cli to end, during an
// update and outside one.
//
// Stopping an update half way leaves the device without a working
// firmware, so the first Ctrl-C only says so; a second one stops the run at
// the next page or record, closing the USB device properly on the way out.
// A request no user typed at the keyboard (SIGTERM, SIGHUP; Ctrl+Break,
// the console window closed, the user logging off, the system shutting
// down) stops it there at once, as a second Ctrl-C does. Before anything
// is written a stop costs nothing and is taken at once. Outside an update
// the program ends as usual.
#pragma once

#include <span>
#include <vector>

#include "app/catalogue.h"
#include "cli/session.h"

namespace kalvi::cli {

inline constexpr int kExitStopped = 130;  // as for a process ended by Ctrl-C

// What a stop says during an update of one target.
struct StopTexts {
    const char* warning;
    const char* stopping;
    const char* nothingWritten;
};

inline constexpr StopTexts kStopBox{
    N_("stopping now leaves the program box needing a new update; press Ctrl-C again to stop anyway"),
    N_("stopping; the program box needs a new update before it can be used"),
    N_("stopped; nothing was written to the program box")};
inline constexpr StopTexts kStopEsc{
    N_("stopping now leaves the ESC needing a new update; press Ctrl-C again to stop anyway"),
    N_("stopping; the ESC needs a new update before it can be used"),
    N_("stopped; nothing was written to the ESC")};

// Takes the requests to end for the rest of the program's run. First thing
// in main, before any other thread starts.
void WatchStopRequests();

// Runs the update that UPDATE starts, stoppable as above: false when it
// was stopped.
bool RunStoppable(Session& session, const StopTexts& texts);
// The same for several sessions, each on its own box, side by side: a
// request stops them all; each element false when that run was stopped.
std::vector<bool> RunStoppableSideBySide(std::span<Session* const> sessions, const StopTexts& texts);

#ifdef _WIN32
// The console's control handler (a HandlerRoutine: BOOL WINAPI (DWORD)),
// called by Windows on a thread of its own. For the console window closed,
// a logoff or a shutdown, Windows ends the process as soon as it returns
// (and after about five seconds regardless): during an update it returns
// once the run has stopped at its safe point, or after a bound.
int __stdcall OnConsoleControl(unsigned long event);
#endif

}  // namespace kalvi::cli
