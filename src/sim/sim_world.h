// A ready-made simulated setup: a program box with an ESC behind it on a
// simulated library, configured from command-line style options.
#pragma once

#include <cstdint>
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
    std::uint32_t latencyMs = 0;      // every reply becomes readable this long after its frame
    std::vector<std::string> faults;  // e.g. "box-crc:12", "esc-no-ack:3"
    bool realClock = false;           // console: the devices on the real clock instead of a virtual one
    std::string dumpDir;              // after the run: box-flash.bin and esc-received.bin go here
};

inline constexpr std::uint32_t MAX_SIM_LATENCY_MS = 1000;

// Parses "0x86" / "134" into a device code; false when it is no byte.
bool ParseDeviceCode(const std::string& text, BYTE* code);
// Parses "M.m" with each part 0..255.
bool ParseBoxVersion(const std::string& text, BYTE* major, BYTE* minor);
// Parses a reply latency in decimal milliseconds, 0..MAX_SIM_LATENCY_MS.
bool ParseSimLatency(const std::string& text, std::uint32_t* ms);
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
