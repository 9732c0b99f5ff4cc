// The millisecond tick count that every wait and pause of the protocol
// measures, and the one way those waits pass time.
//
// It wraps around after 2^32 ms; callers always compare the unsigned
// difference between two readings, never the readings themselves.
// Implementations: a real monotonic clock for the window and the real USB
// layer, a virtual clock for tests and the simulated box, so that every
// time-out costs no real time.
#pragma once

#include <chrono>
#include <cstdint>

namespace kalvi {

class TickSource {
public:
    virtual ~TickSource() = default;
    virtual std::uint32_t GetTickCount() = 0;
    // Returns once the tick count has reached t (by unsigned difference: a t
    // already passed returns at once). A real clock sleeps meanwhile; a
    // virtual one jumps there.
    virtual void WaitUntil(std::uint32_t t) = 0;
};

// Milliseconds since an arbitrary start, from the system's monotonic clock.
// WaitUntil wakes on the very millisecond boundary at which the count
// becomes t, so a protocol's pauses cost neither processor time nor a
// fraction of a millisecond more than a busy loop on the count did.
class SteadyTickSource : public TickSource {
public:
    std::uint32_t GetTickCount() override;
    void WaitUntil(std::uint32_t t) override;
};

// Sleeps until the steady clock reaches when, as closely as the platform
// can wake a thread (a few microseconds where it can); may return a little
// early, never by more than it takes to wake. One implementation per
// platform.
void SleepUntil(std::chrono::steady_clock::time_point when);

// While one lives, SleepUntil wakes as closely as the platform can make it
// without the caller spinning out the rest. Where that costs the whole
// system something (Windows without high-resolution waitable timers, whose
// sleeps end on the system timer's tick, 15.6 ms by default, raises that
// tick to 1 ms meanwhile), it is held only while an update or a poll of the
// devices runs and given back when the last one ends. Nests; one thread.
class FineWaits {
public:
    FineWaits();
    ~FineWaits();
    FineWaits(const FineWaits&) = delete;
    FineWaits& operator=(const FineWaits&) = delete;
};

}  // namespace kalvi
