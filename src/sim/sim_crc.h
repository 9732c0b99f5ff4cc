// The simulated bootloader's own page CRC, written apart from the program's
// so that a fault in the program's CRC cannot agree with itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/types.h"

namespace kalvi::sim {

// CRC-16/KERMIT bit by bit, as the bootloader computes it over a page:
// polynomial 0x1021 reflected (0x8408), initial value 0, input and output
// reflected, nothing XORed out.
std::uint16_t KermitCrc(const BYTE* data, std::size_t length);

}  // namespace kalvi::sim
