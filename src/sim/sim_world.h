// A ready-made simulated setup: a program box with an ESC behind it on a
// simulated library, configured from command-line style options.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/sim_clock.h"
#include "sim/sim_esc.h"
#include "sim/sim_program_box.h"
#include "sim/sim_usb_library.h"

namespace kalvi::sim {

struct SimOptions {
    BYTE deviceCode = 0x86;
    BYTE boxVersionMajor = 1;
    BYTE boxVersionMinor = 0;
    bool escInBootloader = false;
    std::vector<std::string> faults;  // e.g. "box-crc:12", "esc-no-ack:3"
};

// Parses "0x86" / "134" into a device code; false when it is no byte.
bool ParseDeviceCode(const std::string& text, BYTE* code);
// Parses "M.m" with each part 0..255.
bool ParseBoxVersion(const std::string& text, BYTE* major, BYTE* minor);
// Checks one fault's spelling; the error names what is wrong.
bool ValidateSimFault(const std::string& fault, std::string* error);

class SimWorld {
public:
    SimWorld(const SimOptions& options, SimClock& clock);

    SimClock& clock;
    SimUsbLibrary library;
    SimEsc esc;
    SimProgramBox box;
    int boxDevice = -1;

    // Writes box-flash.bin and esc-received.bin into dir.
    bool Dump(const std::string& dir, std::string* error) const;
};

}  // namespace kalvi::sim
