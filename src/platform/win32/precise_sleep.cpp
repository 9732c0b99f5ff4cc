#include <thread>

#include "app/tick_source.h"
#include "platform/win32/windows_api.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace kalvi {

// Sleep() wakes on the system's timer tick, 15.6 ms by default: a 5 ms pause
// would take three times as long. A high-resolution waitable timer wakes
// within a fraction of a millisecond (Windows 10 1803 and later). One timer
// per sleep: a thread-local one would need a destructor, and thread-local
// destructors keep a DLL from ever being unloaded.
namespace {

// Under Wine a waitable timer is a trip to its server, whose timers fire
// a millisecond or more late, where Sleep is the host's own nanosleep,
// accurate to a fraction of a millisecond: an ESC update waits thousands
// of times, and took half again as long as the protocol needs.
bool UnderWine() {
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

}  // namespace

void SleepUntil(std::chrono::steady_clock::time_point when) {
    const auto left = when - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    if (UnderWine()) {
        // Whole milliseconds; the caller's final wait takes the rest.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        if (ms > 0) Sleep(static_cast<::DWORD>(ms));
        return;
    }
    if (HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                              TIMER_ALL_ACCESS)) {
        // Relative due time, in 100 ns units, negative.
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 100);
        if (due.QuadPart < 0 && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, 0))
            WaitForSingleObject(timer, INFINITE);
        CloseHandle(timer);
        return;
    }
    // Older systems: whole timer ticks while they fit, the rest is left to
    // the caller's final wait.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    if (ms > 16) Sleep(static_cast<::DWORD>(ms - 16));
}

}  // namespace kalvi
