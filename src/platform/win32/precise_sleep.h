// How this system's sleeps are made precise, told and forced for tests.
#pragma once

#include <optional>

namespace kalvi::win32 {

enum class SleepWay {
    Wine,                 // the host's own nanosleep, accurate already
    HighResolutionTimer,  // Windows 10 1803 and later
    TimerTicks,           // older systems: Sleep, on the system timer's tick
};

// The way SleepUntil and FineWaits take here.
SleepWay CurrentSleepWay();
// For tests: takes way instead of the system's (none: the system's again).
// Only while no FineWaits lives.
void ForceSleepWay(std::optional<SleepWay> way);
// How many raises of the system timer's resolution this process holds now:
// 1 while a FineWaits lives on a system of timer ticks, else 0.
int TimerResolutionRaises();

}  // namespace kalvi::win32
