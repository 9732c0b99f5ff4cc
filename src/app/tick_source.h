// The millisecond tick count that every wait and pause spins on.
//
// It wraps around after 2^32 ms; callers always compare the unsigned
// difference between two readings, never the readings themselves.
// Implementations: a real monotonic clock for the window and the real USB
// layer, a virtual clock for tests and the simulated box, so that every
// time-out costs no real time.
#pragma once

#include <cstdint>

namespace kalvi {

class TickSource {
public:
    virtual ~TickSource() = default;
    virtual std::uint32_t GetTickCount() = 0;
};

// Milliseconds since an arbitrary start, from the system's monotonic clock.
class SteadyTickSource : public TickSource {
public:
    std::uint32_t GetTickCount() override;
};

}  // namespace kalvi
