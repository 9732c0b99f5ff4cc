#include <cerrno>
#include <ctime>

#include "app/tick_source.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace kalvi {

void SleepUntil(std::chrono::steady_clock::time_point when) {
#ifdef __linux__
    // Linux lets a sleeping thread wake up to 50 us late by default, to
    // batch wake-ups; a protocol that pauses every few milliseconds would
    // pay that on every pause.
    thread_local const bool slackSet = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)slackSet;
#endif
    // The steady clock is CLOCK_MONOTONIC here; an absolute deadline does
    // not drift when a signal interrupts the sleep.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(ns / 1000000000);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// A sleep here ends when asked, whatever else runs.
FineWaits::FineWaits() = default;
FineWaits::~FineWaits() = default;

}  // namespace kalvi
