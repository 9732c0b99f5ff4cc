// The millisecond tick count in a browser tab, and waits that give the
// browser the processor instead of blocking it.
//
// A browser clamps nested timers to 4 ms, which would make every 1 ms pause
// of the protocol cost four. A wait therefore sleeps on a timer only for
// what lies beyond the clamp, and passes the last few milliseconds in
// message-channel turns, which are not clamped: each turn lets the browser
// run its tasks, so the page stays live, at the cost of some processor
// time during the last milliseconds of a wait only. The count leaves out
// the time the page could not run at all (kalvi-page.js says why).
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
