// What to do next, for the places where a user is stuck: shown under a
// message's details in the windows and the browser, and on the next line
// by kalvi-cli. One table holds every situation's hint, worded for each
// front end (a window user has buttons, a terminal user has commands, a
// browser user has neither a command line nor the system's files) and for
// each system (the udev rule on Linux, the driver and the DLL on Windows).
#pragma once

#include <string>

#include "app/catalogue.h"

namespace kalvi {

// The udev rule that lets the logged-in user open the program box on Linux.
inline constexpr const char* UDEV_RULE_NAME = "60-kalvi-program-box.rules";

// The words a hint may use: the controls of a window, the commands of
// kalvi-cli, or a web page's.
enum class FrontEnd { Window, CommandLine, Browser };

enum class HintSystem { Linux, Windows };

enum class Hint {
    NoBox,            // no program box found, or none open
    BoxUnopened,      // a program box is attached but cannot be opened
    BoxInBootloader,  // a box update failed half way
    BoxNotReady,      // the box is not ready in its bootloader
    BoxSilent,        // the box's bootloader did not answer the request for its record
    NoTarget,         // UPDATE with neither target ready
    EscInBootloader,  // the ESC waits in its bootloader (an interrupted update)
    EscRepairSilent,  // not even the bootloader answers
    EscSilent,        // the ESC did not answer the call into its bootloader
    BoxImageForEsc,   // a program box image chosen for the ESC
    EscFileForBox,    // an ESC update file chosen for the program box
    BoxDeclined,      // the version question was answered no
    Count
};

// The system this program was built for.
HintSystem ThisSystem();

// The msgid of situation's hint, as front end and system word it.
const char* HintMsgid(Hint situation, FrontEnd frontEnd, HintSystem system);
// The same, translated, for this system.
std::string HintText(Hint situation, FrontEnd frontEnd);

// What a window shows at once when it is closed while an update runs: the
// close waits for the update's end, whose outcome is shown before the
// window goes.
inline constexpr const char* kClosingNotice = N_("Closing when the update ends...");

}  // namespace kalvi
