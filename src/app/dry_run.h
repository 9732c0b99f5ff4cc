// What an update would do, found out by the update procedure itself up to
// the point where it would first write: the box's bootloader asked for its
// record (box) or the update file judged and the ESC's version known
// (ESC), and not a byte more. A front end hands the dialog one of these;
// the next update procedure fills it instead of writing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/types.h"
#include "box_update/bootloader.h"

namespace kalvi {

struct DryRunPlan {
    // The procedure got as far as its first write and stopped there: a
    // real run would have gone ahead (after the question, if one was asked).
    bool wouldWrite = false;
    // The question a real run asks before writing, as it asks it; empty
    // when it asks none.
    std::string question;
    bool answeredYes = false;

    // --- the program box ---
    BootloaderInfo box;               // as the box reported it for this run
    int signaturePage = 0;
    BYTE imageFamily = 0, imageVerMajor = 0, imageVerMinor = 0;
    std::vector<int> pages;           // the pages a real run writes, in order
    std::uint64_t frameBytes = 0;     // bytes of every frame a real run sends
    unsigned commands = 0;            // bootloader commands a real run sends
    unsigned longestMs = 0;           // with every reply wait running out

    // --- the ESC ---
    std::string escVersion;           // as the poll read it; empty in repair mode
    // REPAIR MODE. A real run's poll calls the ESC into its bootloader
    // (0xD6), which takes a running ESC out of its firmware: the dry run's
    // poll asks the firmware's check in its place. escRunning: the ESC
    // answered it, so it runs its firmware and a real run would call it
    // into its bootloader; false: it did not, and only that call would tell
    // whether a bootloader waits behind the box.
    bool repair = false;
    bool escRunning = false;
    DWORD records = 0;                // records a real run sends
    DWORD recordBytes = 0;            // their bytes
    unsigned pausesMs = 0;            // the protocol's pause before every record
};

}  // namespace kalvi
