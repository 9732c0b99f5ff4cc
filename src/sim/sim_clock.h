// Clocks for the simulated devices. The simulated library waits for its
// replies and time-outs on one of these: a virtual clock makes every wait
// instant and exact, a real clock makes the simulation feel like hardware.
#pragma once

#include <atomic>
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
// Boxes updated side by side share one, each on its own thread: time only
// ever moves forward, whoever moves it.
class VirtualClock : public SimClock {
public:
    explicit VirtualClock(std::uint32_t start = 1000, std::uint32_t stepPerReading = 1)
        : m_now(start), m_step(stepPerReading) {}
    std::uint32_t GetTickCount() override { return m_now.fetch_add(m_step); }
    std::uint32_t Now() override { return m_now.load(); }
    void WaitUntil(std::uint32_t t) override {
        std::uint32_t now = m_now.load();
        while (static_cast<std::int32_t>(t - now) > 0 && !m_now.compare_exchange_weak(now, t)) {
        }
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
    std::atomic<std::uint32_t> m_now;
    std::uint32_t m_step;
    std::atomic<std::uint32_t> m_lateEvery{0};
    std::atomic<std::uint32_t> m_lateMs{0};
    std::atomic<std::uint32_t> m_waits{0};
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
