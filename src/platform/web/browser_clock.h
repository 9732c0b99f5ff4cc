// The millisecond tick count of the program's worker, and waits that block
// the worker (Atomics.wait) to the millisecond: no timer clamp, no hidden
// tab's throttling, and the page's thread is never held. The count leaves
// out the time the program could not have read an answer (worker_bridge.js
// says why).
#pragma once

#include <cstdint>

#include "sim/sim_clock.h"

namespace kalvi::web {

class BrowserClock : public sim::SimClock {
public:
    std::uint32_t GetTickCount() override;
    std::uint32_t Now() override { return GetTickCount(); }
    void WaitUntil(std::uint32_t t) override;
};

}  // namespace kalvi::web
