/*
 * Maps a bootloader device code to its chip row, and lists every row so that callers can scan
 * their signature pages.
 */
#include "box_update/chip_table.h"

namespace kalvi {

namespace {
constexpr ChipRow kRows[] = {
    {0x81, "C8051F320/1", 16, 29},  {0x82, "C8051F326/7", 16, 29}, {0x83, "C8051F34x", 32, 62},
    {0x84, "C8051F34x", 64, 124},   {0x85, "C8051F38x", 32, 62},   {0x86, "C8051F38x", 64, 124},
};
}  // namespace

std::span<const ChipRow> ChipRows() { return kRows; }

const ChipRow* ChipTable(BYTE deviceCode) {
    // Rows sit in device-code order from 0x81, so code 0x83 indexes row 2; codes outside 0x81 to
    // 0x86 get null.
    if (deviceCode < 0x81 || deviceCode > 0x86) return nullptr;
    return &kRows[deviceCode - 0x81];
}

bool IsSignaturePage(int page) {
    for (const ChipRow& row : kRows)
        if (row.signaturePage == page) return true;
    return false;
}

}  // namespace kalvi
