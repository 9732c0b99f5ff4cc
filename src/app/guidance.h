// What to do next, for the places where a user is stuck: shown under a
// message's details in the windows and on the next line by kalvi-cli.
#pragma once

#include "app/catalogue.h"

namespace kalvi {

#ifdef _WIN32
// Windows reaches the box through the chip maker's USB library: its driver,
// installed by the program box's driver package, and the library's DLL in
// the program's folder are what can be missing.
inline constexpr const char* kHintNoBox =
    N_("Check the USB cable. Device Manager must list the program box without a warning sign; if it does not, "
    "install the program box's driver package (the driver of its USB chip). SiUSBXp.dll belongs in the program's "
    "folder, beside kalvi.exe.");
#else
inline constexpr const char* kHintNoBox =
    N_("Check the USB cable. \"kalvi-cli devices\" shows what is attached and whether Kalvi may open it; on "
    "Linux the udev rule must be installed (see \"man kalvi-cli\").");
#endif
inline constexpr const char* kHintEscInBootloader =
    N_("An ESC whose update was interrupted waits in its bootloader and does not answer as usual: tick REPAIR "
    "MODE (kalvi-cli: esc-update --repair) and update it again.");
inline constexpr const char* kHintEscRepairSilent =
    N_("The ESC did not answer in REPAIR MODE either: check its cable to the program box and its power.");
inline constexpr const char* kHintBoxInBootloader =
    N_("The program box stays in its bootloader until an update succeeds: select PROGRAM BOX, wait for its lamp "
    "and update it again.");
inline constexpr const char* kHintBoxNotReady =
    N_("Wait for the PROGRAM BOX lamp to light before pressing UPDATE. If it stays dark, unplug the program box "
    "and plug it in again.");
inline constexpr const char* kHintNoTarget =
    N_("Select PROGRAM BOX or ESC and wait for its lamp to light before pressing UPDATE.");

// What a window shows at once when it is closed while an update runs: the
// close waits for the update's end, whose outcome is shown before the
// window goes.
inline constexpr const char* kClosingNotice = N_("Closing when the update ends...");

}  // namespace kalvi
