// Fixed-width names used across the core. The device protocol and the
// dialog state are defined in terms of bytes, 32-bit words and 0/1 flags.
#pragma once

#include <cstdint>

namespace kalvi {

using BYTE = std::uint8_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using BOOL = int;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// Handle of an open program box as handed out by the vendor library.
// All bits set means that no device is open, everywhere in the program.
using UsbHandle = std::uint32_t;
inline constexpr UsbHandle INVALID_HANDLE_VALUE = 0xFFFFFFFFu;

}  // namespace kalvi
