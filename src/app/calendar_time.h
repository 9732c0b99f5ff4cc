#pragma once

#include <ctime>

namespace kalvi {

// The calendar fields of a moment, with the thread-safe conversion each
// system has (the plain ones share one buffer across threads).
inline std::tm UtcCalendar(std::time_t when) {
    std::tm fields{};
#ifdef _WIN32
    gmtime_s(&fields, &when);
#else
    gmtime_r(&when, &fields);
#endif
    return fields;
}

inline std::tm LocalCalendar(std::time_t when) {
    std::tm fields{};
#ifdef _WIN32
    localtime_s(&fields, &when);
#else
    localtime_r(&when, &fields);
#endif
    return fields;
}

}  // namespace kalvi
