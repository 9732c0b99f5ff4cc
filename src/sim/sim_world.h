// A ready-made simulated setup: one or more program boxes, each with an ESC
// behind it, on one simulated library, configured from command-line style
// options.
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
    int boxes = 1;                    // program boxes attached, each with its ESC
};

inline constexpr std::uint32_t MAX_SIM_LATENCY_MS = 1000;
inline constexpr int MAX_SIM_BOXES = 16;

// Parses "0x86" / "134" into a device code; false when it is no byte.
bool ParseDeviceCode(const std::string& text, BYTE* code);
// Parses "M.m" with each part 0..255.
bool ParseBoxVersion(const std::string& text, BYTE* major, BYTE* minor);
// Parses a reply latency in decimal milliseconds, 0..MAX_SIM_LATENCY_MS.
bool ParseSimLatency(const std::string& text, std::uint32_t* ms);
// Checks one fault's spelling; the error names what is wrong. A fault may
// name the box it happens to ("box-crc:40@2", boxes counted from 1);
// without a name it happens to the first.
bool ValidateSimFault(const std::string& fault, std::string* error);
// Parses the number of simulated boxes, 1..MAX_SIM_BOXES.
bool ParseSimBoxes(const std::string& text, int* boxes);
// Every fault names a box that options attach; false with *error otherwise.
bool CheckSimFaultBoxes(const SimOptions& options, std::string* error);
// A box's ID as a folder name: every character but letters, digits, '.',
// '_' and '-' becomes '_'.
std::string FolderNameOfId(const std::string& id);

class SimWorld {
public:
    SimWorld(const SimOptions& options, SimClock& clock);

    SimClock& clock;
    SimUsbLibrary library;
    // The first box.
    SimEsc esc;
    SimProgramBox box;
    int boxDevice = -1;

    // Boxes n = 1..BoxCount(), the first being the members above.
    int BoxCount() const { return 1 + static_cast<int>(m_others.size()); }
    SimProgramBox& Box(int n) { return n == 1 ? box : m_others.at(static_cast<std::size_t>(n - 2))->box; }
    SimEsc& Esc(int n) { return n == 1 ? esc : m_others.at(static_cast<std::size_t>(n - 2))->esc; }
    int Device(int n) const { return n == 1 ? boxDevice : m_others.at(static_cast<std::size_t>(n - 2))->device; }

    // Writes box-flash.bin and esc-received.bin into dir; with several
    // boxes, into a folder of dir for each box, named by its ID.
    bool Dump(const std::string& dir, std::string* error) const;

private:
    struct OtherBox {
        SimEsc esc;
        SimProgramBox box;
        int device = -1;
    };
    // Sets up box n (esc and box new) from options and plugs it in.
    void Attach(const SimOptions& options, int n, SimEsc& esc, SimProgramBox& box, int* device);
    static bool DumpBox(const SimProgramBox& box, const SimEsc& esc, const std::string& dir, std::string* error);

    std::vector<std::unique_ptr<OtherBox>> m_others;
};

}  // namespace kalvi::sim
