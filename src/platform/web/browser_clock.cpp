/*
 * Reads the worker's clock as a wrapping 32-bit millisecond count, and blocks the worker until a
 * given count comes.
 */
#include "platform/web/browser_clock.h"

#include <emscripten.h>

EM_JS(void, kc_sleep, (double until), { KalviWorker.sleepUntil(until); });
EM_JS(double, kc_now, (), { return KalviWorker.clock(); });

namespace kalvi::web {

std::uint32_t BrowserClock::GetTickCount() {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(kc_now()));
}

void BrowserClock::WaitUntil(std::uint32_t t) {
    const double now = kc_now();
    // The signed difference survives wrap-around: with t = 5 and a tick of 4294967295, t minus the
    // tick is 6, so the wait lasts 6 ms.
    const auto ahead = static_cast<std::int32_t>(t - static_cast<std::uint32_t>(static_cast<std::uint64_t>(now)));
    if (ahead <= 0) return;
    // The count becomes t on this very millisecond boundary.
    kc_sleep(static_cast<double>(static_cast<std::uint64_t>(now)) + ahead);
}

}  // namespace kalvi::web
