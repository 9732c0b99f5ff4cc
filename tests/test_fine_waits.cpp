// Short waits on the real clock without a busy processor: where the
// system's sleeps end on its timer tick (Windows 7 and 8.1), the tick is
// made fine for an update or a poll, and given back after it, however
// the scopes nest.
#include <gtest/gtest.h>

#include <chrono>

#include "app/tick_source.h"

#ifdef _WIN32
#include "platform/win32/precise_sleep.h"
#endif

namespace kalvi {
namespace {

// The tick count is reached, whichever way the system sleeps.
void ExpectWaitsReachTheirTick() {
    SteadyTickSource ticks;
    for (std::uint32_t ms : {1u, 2u, 5u, 17u}) {
        const std::uint32_t t = ticks.GetTickCount() + ms;
        ticks.WaitUntil(t);
        EXPECT_GE(static_cast<std::int32_t>(ticks.GetTickCount() - t), 0) << ms;
    }
}

#ifdef _WIN32
using win32::SleepWay;

struct ForcedWay {
    explicit ForcedWay(SleepWay way) { win32::ForceSleepWay(way); }
    ~ForcedWay() { win32::ForceSleepWay(std::nullopt); }
};

TEST(FineWaits, TheTimerTickIsRaisedOnlyWhereSleepsEndOnItAndOnlyWhileNeeded) {
    const struct {
        const char* what;
        SleepWay way;
        int raisesInside;
    } cases[] = {
        {"Windows 7 and 8.1: no high-resolution timer", SleepWay::TimerTicks, 1},
        {"a high-resolution timer", SleepWay::HighResolutionTimer, 0},
        {"Wine", SleepWay::Wine, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ForcedWay forced(c.way);
        EXPECT_EQ(win32::CurrentSleepWay(), c.way);
        ExpectWaitsReachTheirTick();
        EXPECT_EQ(win32::TimerResolutionRaises(), 0);
        {
            const FineWaits update;
            EXPECT_EQ(win32::TimerResolutionRaises(), c.raisesInside);
            {
                // A poll inside the update's message box: raised once.
                const FineWaits poll;
                EXPECT_EQ(win32::TimerResolutionRaises(), c.raisesInside);
                ExpectWaitsReachTheirTick();
            }
            EXPECT_EQ(win32::TimerResolutionRaises(), c.raisesInside);
            ExpectWaitsReachTheirTick();
        }
        // Given back, however often it was asked for.
        EXPECT_EQ(win32::TimerResolutionRaises(), 0);
        for (int i = 0; i < 3; ++i) {
            const FineWaits again;
            EXPECT_EQ(win32::TimerResolutionRaises(), c.raisesInside);
        }
        EXPECT_EQ(win32::TimerResolutionRaises(), 0);
    }
}
#else
TEST(FineWaits, WaitsReachTheirTickInsideAndOutside) {
    ExpectWaitsReachTheirTick();
    const FineWaits update;
    ExpectWaitsReachTheirTick();
}
#endif

}  // namespace
}  // namespace kalvi
