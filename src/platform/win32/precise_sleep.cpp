#include <algorithm>

#include "app/tick_source.h"
#include "platform/win32/precise_sleep.h"
#include "platform/win32/windows_api.h"

#include <mmsystem.h>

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

bool HighResolutionTimers() {
    static const bool available = [] {
        HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        if (timer == nullptr) return false;
        CloseHandle(timer);
        return true;
    }();
    return available;
}

std::optional<win32::SleepWay> g_forcedWay;
int g_fineWaits = 0;     // FineWaits alive
int g_raises = 0;        // timeBeginPeriod(1) in force, not yet ended
constexpr UINT kFinePeriodMs = 1;

}  // namespace

namespace win32 {

SleepWay CurrentSleepWay() {
    if (g_forcedWay) return *g_forcedWay;
    if (UnderWine()) return SleepWay::Wine;
    return HighResolutionTimers() ? SleepWay::HighResolutionTimer : SleepWay::TimerTicks;
}

void ForceSleepWay(std::optional<SleepWay> way) { g_forcedWay = way; }

int TimerResolutionRaises() { return g_raises; }

}  // namespace win32

// Windows 7 and 8.1 have no high-resolution waitable timer: a Sleep there
// ends on the system timer's tick, up to 15.6 ms early or late, and the
// caller would spin out up to a whole tick on every short wait, a core
// busy for the length of an update. The tick is raised to 1 ms for as long
// as an update or a poll needs it, not for the program's life: a fine tick
// costs every process on the system power.
FineWaits::FineWaits() {
    if (g_fineWaits++ == 0 && win32::CurrentSleepWay() == win32::SleepWay::TimerTicks &&
        timeBeginPeriod(kFinePeriodMs) == TIMERR_NOERROR)
        ++g_raises;
}

FineWaits::~FineWaits() {
    if (--g_fineWaits == 0 && g_raises > 0) {
        timeEndPeriod(kFinePeriodMs);
        --g_raises;
    }
}

void SleepUntil(std::chrono::steady_clock::time_point when) {
    const auto left = when - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    switch (win32::CurrentSleepWay()) {
        case win32::SleepWay::Wine:
            // Whole milliseconds; the caller's final wait takes the rest.
            if (ms > 0) Sleep(static_cast<::DWORD>(ms));
            return;
        case win32::SleepWay::HighResolutionTimer:
            if (HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                                      TIMER_ALL_ACCESS)) {
                // Relative due time, in 100 ns units, negative.
                LARGE_INTEGER due;
                due.QuadPart =
                    -static_cast<LONGLONG>(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 100);
                if (due.QuadPart < 0 && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, 0))
                    WaitForSingleObject(timer, INFINITE);
                CloseHandle(timer);
                return;
            }
            break;
        case win32::SleepWay::TimerTicks:
            break;
    }
    if (g_raises > 0) {
        // A 1 ms tick: a sleep ends within a tick of when it was asked
        // to. Shorter by one, so that it is never late by more than a
        // tick, and at least one, so that the caller's 1 ms steps sleep
        // instead of spinning.
        Sleep(static_cast<::DWORD>(std::max<long long>(ms - 1, 1)));
        return;
    }
    // The default tick, outside an update or a poll: whole ticks while
    // they fit, the rest is left to the caller's final wait.
    if (ms > 16) Sleep(static_cast<::DWORD>(ms - 16));
}

}  // namespace kalvi
