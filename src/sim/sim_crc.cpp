/*
 * Computes the bootloader's page CRC a bit at a time, shifting right and folding in the reflected
 * polynomial whenever the bit shifted out was set.
 */
#include "sim/sim_crc.h"

namespace kalvi::sim {

std::uint16_t KermitCrc(const BYTE* data, std::size_t length) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ data[i]);
        for (int bit = 0; bit < 8; ++bit) {
            const bool low = (crc & 1) != 0;
            crc = static_cast<std::uint16_t>(crc >> 1);
            if (low) crc = static_cast<std::uint16_t>(crc ^ 0x8408);
        }
    }
    return crc;
}

}  // namespace kalvi::sim
