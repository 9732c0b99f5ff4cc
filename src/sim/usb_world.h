// The USB layer and the clock a front end runs the dialog on, chosen once
// for every front end: with --simulate the simulated program boxes and
// ESCs of the options, on a clock of the front end's choosing; otherwise
// the system's USB layer (whichever one is linked) on the steady clock.
#pragma once

#include <memory>
#include <string>

#include "app/tick_source.h"
#include "sim/sim_world.h"
#include "usb/vendor_library.h"

namespace kalvi::sim {

// What the simulated devices wait on. A window runs them on real time, so
// that they feel like hardware; the console on a virtual clock unless told
// otherwise, so that no time-out of the protocol costs anything.
enum class SimClockKind { Real, Virtual };

class UsbWorld {
public:
    UsbWorld(bool simulate, const SimOptions& options, SimClockKind clock);
    UsbWorld(const UsbWorld&) = delete;
    UsbWorld& operator=(const UsbWorld&) = delete;

    VendorUsbLibrary& Library() { return m_world ? m_world->library : *m_systemLibrary; }
    TickSource& Ticks() { return *m_clock; }
    // The simulated devices; null on the system's USB layer.
    SimWorld* Simulated() { return m_world.get(); }

    // After the run: the simulated devices' memories into the folder the
    // options named (--sim-dump), if they named one. False with *error
    // when they could not be written.
    bool DumpAsAsked(std::string* error) const;

private:
    std::string m_dumpDir;
    // Before the devices, which wait on it: it goes after them.
    std::unique_ptr<TickSource> m_clock;
    std::unique_ptr<SimWorld> m_world;
    std::unique_ptr<VendorUsbLibrary> m_systemLibrary;
};

}  // namespace kalvi::sim
