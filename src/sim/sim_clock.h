// Clocks for the simulated devices. The simulated library waits for its
// replies and time-outs on one of these: a virtual clock makes every wait
// instant and exact, a real clock makes the simulation feel like hardware.
#pragma once

#include <cstdint>

#include "app/tick_source.h"

namespace kalvi::sim {

class SimClock : public TickSource {
public:
    // The current time without side effects.
    virtual std::uint32_t Now() = 0;
};

// Time moves only when asked: by WaitUntil, Advance, and by one step on
// every GetTickCount, so that a loop spinning on the tick count ends.
class VirtualClock : public SimClock {
public:
    explicit VirtualClock(std::uint32_t start = 1000, std::uint32_t stepPerReading = 1)
        : m_now(start), m_step(stepPerReading) {}
    std::uint32_t GetTickCount() override {
        std::uint32_t t = m_now;
        m_now += m_step;
        return t;
    }
    std::uint32_t Now() override { return m_now; }
    void WaitUntil(std::uint32_t t) override {
        if (static_cast<std::int32_t>(t - m_now) > 0) m_now = t;
        if (m_lateEvery != 0 && ++m_waits % m_lateEvery == 0) m_now += m_lateMs;
    }
    void Advance(std::uint32_t ms) { m_now += ms; }
    // A busy computer: every nth wait wakes lateMs after its time, as a
    // thread kept off the processor by other work does.
    void SetLateWakes(std::uint32_t every, std::uint32_t lateMs) {
        m_lateEvery = every;
        m_lateMs = lateMs;
        m_waits = 0;
    }

private:
    std::uint32_t m_now;
    std::uint32_t m_step;
    std::uint32_t m_lateEvery = 0;
    std::uint32_t m_lateMs = 0;
    std::uint32_t m_waits = 0;
};

class RealClock : public SimClock {
public:
    std::uint32_t GetTickCount() override { return m_ticks.GetTickCount(); }
    std::uint32_t Now() override { return m_ticks.GetTickCount(); }
    void WaitUntil(std::uint32_t t) override { m_ticks.WaitUntil(t); }

private:
    SteadyTickSource m_ticks;
};

}  // namespace kalvi::sim
