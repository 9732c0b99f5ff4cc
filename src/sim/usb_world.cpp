/*
 * Chooses, once, between the simulated world on a real or virtual clock and the system USB library
 * on the steady tick source. Only the simulated branch keeps a dump folder.
 */
#include "sim/usb_world.h"

#include "usb/system_library.h"

namespace kalvi::sim {

UsbWorld::UsbWorld(bool simulate, const SimOptions& options, SimClockKind clock) {
    if (simulate) {
        m_dumpDir = options.dumpDir;
        std::unique_ptr<SimClock> simClock;
        if (clock == SimClockKind::Real) simClock = std::make_unique<RealClock>();
        else simClock = std::make_unique<VirtualClock>();
        // The world takes the clock by reference before the move. The move keeps the same object,
        // so that reference stays valid.
        m_world = std::make_unique<SimWorld>(options, *simClock);
        m_clock = std::move(simClock);
    } else {
        m_clock = std::make_unique<SteadyTickSource>();
        m_systemLibrary = CreateSystemUsbLibrary();
    }
}

bool UsbWorld::DumpAsAsked(std::string* error) const {
    // There is nothing to write, which counts as success.
    if (!m_world || m_dumpDir.empty()) return true;
    return m_world->Dump(m_dumpDir, error);
}

}  // namespace kalvi::sim
