// The ESC's update file: lines of ':' and hexadecimal digit pairs, each
// sent to the ESC as one binary record. Read as bytes, never decoded.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "app/types.h"

namespace kalvi {

// The longest line the ESC road accepts; the position within a line is an
// 8-bit count, so a longer line is a format error.
inline constexpr DWORD MAX_UPDATE_LINE = 255;
inline constexpr DWORD MAX_UPDATE_RECORD = 128;

// Two characters "0"-"9" or "A"-"F" (upper case only), high digit first.
// Returns 1 and the byte, or 0 at the first other character.
int HexPairToByte(const char pair[2], BYTE* out);

struct UpdateRecord {
    std::array<BYTE, MAX_UPDATE_RECORD> bytes{};
    DWORD length = 0;  // (L + 1) / 2 for a line of L characters
};

// Converts one line (without its line end). False for an invalid line:
// no leading ':', a character that is no digit, a pair missing its second
// digit, or more than MAX_UPDATE_LINE characters.
bool LineToRecord(std::string_view line, UpdateRecord* record);
// Why LineToRecord refuses a line (fullLength: its length before any cut),
// in words that follow "line N: "; empty for a line it takes.
std::string WhyNotARecord(std::string_view line, DWORD fullLength);

struct TransferCount {
    DWORD total = 0;           // bytes of every record that goes to the ESC
    DWORD lines = 0;           // lines of the file, those after the end record included
    DWORD records = 0;         // records that go to the ESC, the end record last
    DWORD lastRecordLine = 0;  // 1-based line of the end record; 0 when none
};

}  // namespace kalvi
