#include "app/tick_source.h"

namespace kalvi {

namespace {
using std::chrono::milliseconds;
using std::chrono::steady_clock;
}  // namespace

std::uint32_t SteadyTickSource::GetTickCount() {
    auto now = steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<milliseconds>(now).count());
}

void SteadyTickSource::WaitUntil(std::uint32_t t) {
    const steady_clock::time_point now = steady_clock::now();
    const milliseconds nowMs = std::chrono::floor<milliseconds>(now.time_since_epoch());
    const auto ahead = static_cast<std::int32_t>(t - static_cast<std::uint32_t>(nowMs.count()));
    if (ahead <= 0) return;
    // The count becomes t exactly when the clock reaches this millisecond.
    SleepUntil(steady_clock::time_point(nowMs + milliseconds(ahead)));
    // Whatever the platform's sleep left, at most the time a wake-up takes,
    // is spun out. Yielding here would hand the processor to any busy
    // process for a whole time slice, long past t.
    while (static_cast<std::int32_t>(t - GetTickCount()) > 0) {
    }
}

}  // namespace kalvi
