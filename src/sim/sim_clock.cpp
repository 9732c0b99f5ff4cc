#include "sim/sim_clock.h"

#include <chrono>
#include <thread>

namespace kalvi::sim {

void RealClock::WaitUntil(std::uint32_t t) {
    // The simulated device's side of a wait; the program's own waits spin.
    while (static_cast<std::int32_t>(t - Now()) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace kalvi::sim
