/*
 * Turns a situation needing advice into the words for it, chosen by front end and operating
 * system, then translated. kHints holds one row per Hint, and HintMsgid indexes it by the
 * situation's enum value, so the rows must follow Hint's order; a compile-time check enforces
 * that. The texts are marked with N_ so they are extracted for translation but translated only by
 * HintText, at lookup time. Any column left null falls back to another, so most rows spell out
 * only the Linux window and command-line wording.
 */
#include "app/guidance.h"

#include <array>

namespace kalvi {

namespace {

// One situation's words. A null entry of Windows takes the Linux one: most
// situations read the same on both.
struct HintRow {
    // Must equal the row's index; RowsInOrder checks it at compile time.
    Hint situation;
    const char* windowLinux;
    const char* windowWindows;
    const char* cliLinux;
    const char* cliWindows;
    // A null browser entry takes windowLinux, not windowWindows, whatever the system.
    const char* browser;
};

// Sized by Hint::Count: a row left out at the end would be zero-filled with situation 0, which the
// static_assert below rejects, and a row too many does not compile.
constexpr std::array<HintRow, static_cast<std::size_t>(Hint::Count)> kHints{{
    {Hint::NoBox,
     N_("Check the USB cable. If the program box is plugged in but cannot be opened, Kalvi lacks the permission: "
        "install the udev rule 60-kalvi-program-box.rules (the Kalvi package installs it) and plug the box in again."),
     // Windows reaches the box through the chip maker's USB library: its
     // driver, installed by the box's driver package, and the library's DLL
     // in the program's folder are what can be missing.
     N_("Check the USB cable. Device Manager must list the program box without a warning sign; if it does not, "
        "install the program box's driver package (the driver of its USB chip). SiUSBXp.dll belongs in the program's "
        "folder, beside kalvi.exe."),
     N_("Check the USB cable. \"kalvi-cli devices\" shows what is attached and whether Kalvi may open it; on "
        "Linux the udev rule must be installed (see \"man kalvi-cli\")."),
     N_("Check the USB cable. Device Manager must list the program box without a warning sign; if it does not, "
        "install the program box's driver package (the driver of its USB chip). SiUSBXp.dll belongs in the program's "
        "folder, beside kalvi-cli.exe; \"kalvi-cli devices\" tells whether it was found."),
     N_("Check the USB cable, then click \"Choose the program box…\" and pick the box in the browser's list. The "
        "browser must offer WebUSB (Chrome, Edge, Opera and Chromium do).")},
    {Hint::BoxUnopened,
     N_("If another program is using the program box, close it. Without the permission, install the udev rule "
        "60-kalvi-program-box.rules (the Kalvi package installs it) and plug the box in again."),
     N_("If another program is using the program box, close it; then unplug the box and plug it in again."),
     N_("\"kalvi-cli devices\" tells why it cannot be opened. Without the permission, install the udev rule "
        "60-kalvi-program-box.rules (see \"man kalvi-cli\", section USB PERMISSIONS) and plug the box in again."),
     N_("\"kalvi-cli devices\" tells why it cannot be opened. If another program is using the program box, close "
        "it; then unplug the box and plug it in again."),
     N_("If another tab or program is using the program box, close it; then unplug the box and plug it in again.")},
    {Hint::BoxInBootloader,
     N_("The program box stays in its bootloader until an update succeeds: select PROGRAM BOX, wait for its lamp "
        "and update it again."),
     nullptr,
     N_("The program box stays in its bootloader until an update succeeds: update it again with \"kalvi-cli "
        "box-update FILE\"."),
     nullptr, nullptr},
    {Hint::BoxNotReady,
     N_("Wait for the PROGRAM BOX lamp to light before pressing UPDATE. If it stays dark, unplug the program box "
        "and plug it in again."),
     nullptr,
     N_("Unplug the program box, plug it in again and run the command again; \"kalvi-cli info\" shows whether it "
        "answers."),
     nullptr, nullptr},
    {Hint::BoxSilent,
     N_("Unplug the program box, plug it in again, wait for the PROGRAM BOX lamp and press UPDATE again."), nullptr,
     N_("Unplug the program box, plug it in again and run the command again."), nullptr, nullptr},
    {Hint::NoTarget, N_("Select PROGRAM BOX or ESC and wait for its lamp to light before pressing UPDATE."), nullptr,
     N_("\"kalvi-cli info\" shows what answers: the program box, and the ESC behind it."), nullptr, nullptr},
    {Hint::EscInBootloader,
     N_("An ESC whose update was interrupted waits in its bootloader and does not answer as usual: tick REPAIR "
        "MODE and update it again."),
     nullptr,
     N_("An ESC whose update was interrupted waits in its bootloader and does not answer as usual: update it "
        "again with \"kalvi-cli esc-update --repair FILE\"."),
     nullptr, nullptr},
    {Hint::EscRepairSilent,
     N_("The ESC did not answer in REPAIR MODE either: check its cable to the program box and its power."), nullptr,
     N_("The ESC did not answer with --repair either: check its cable to the program box and its power."), nullptr,
     nullptr},
    {Hint::EscSilent,
     N_("The ESC did not answer: check its cable to the program box and its power. An ESC whose earlier update was "
        "interrupted answers only in REPAIR MODE: tick it and update again."),
     nullptr,
     N_("The ESC did not answer: check its cable to the program box and its power. An ESC whose earlier update was "
        "interrupted answers only to \"kalvi-cli esc-update --repair FILE\"."),
     nullptr, nullptr},
    {Hint::BoxImageForEsc, N_("Select PROGRAM BOX to update the program box with it."), nullptr,
     N_("Update the program box with it: \"kalvi-cli box-update FILE\"."), nullptr, nullptr},
    {Hint::EscFileForBox, N_("Select ESC to send it to the ESC."), nullptr,
     N_("Send it to the ESC with \"kalvi-cli esc-update FILE\"."), nullptr, nullptr},
    {Hint::BoxDeclined, N_("Nothing was written to the program box."), nullptr,
     N_("Nothing was written to the program box."), nullptr, nullptr},
}};

constexpr bool RowsInOrder() {
    for (std::size_t i = 0; i < kHints.size(); ++i)
        if (kHints[i].situation != static_cast<Hint>(i)) return false;
    return true;
}
static_assert(RowsInOrder(), "one row per situation, in the order of Hint");

}  // namespace

// Decided when the program is built, not at run time.
HintSystem ThisSystem() {
#ifdef _WIN32
    return HintSystem::Windows;
#else
    return HintSystem::Linux;
#endif
}

// Every row has windowLinux and cliLinux set, so a Window or CommandLine lookup always finds text.
// Example: Hint::NoTarget for CommandLine on Windows has cliWindows null and returns cliLinux.
const char* HintMsgid(Hint situation, FrontEnd frontEnd, HintSystem system) {
    const auto index = static_cast<std::size_t>(situation);
    // A value past the table, such as Hint::Count itself, yields an empty text instead of reading
    // outside kHints.
    if (index >= kHints.size()) return "";
    const HintRow& row = kHints[index];
    const bool windows = system == HintSystem::Windows;
    switch (frontEnd) {
        case FrontEnd::Window: return windows && row.windowWindows ? row.windowWindows : row.windowLinux;
        case FrontEnd::CommandLine: return windows && row.cliWindows ? row.cliWindows : row.cliLinux;
        // The browser ignores the system: Chrome on Windows gets the same words as on Linux.
        case FrontEnd::Browser: return row.browser ? row.browser : row.windowLinux;
    }
    // Reached only for a FrontEnd value outside the three cases handled above.
    return "";
}

// Always uses the building system; HintMsgid takes the system as a parameter so the other system's
// wording can still be asked for directly.
std::string HintText(Hint situation, FrontEnd frontEnd) { return Tr(HintMsgid(situation, frontEnd, ThisSystem())); }

}  // namespace kalvi
