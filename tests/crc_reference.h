// CRC-16/KERMIT bit by bit, the way the bootloader computes it: the
// reference the table-driven page CRC is held to.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kalvi::test {

inline std::uint16_t KermitBitwise(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

}  // namespace kalvi::test
