// The chips a program box can be built on, by the device code that its
// bootloader reports and that an image carries.
#pragma once

#include <span>

#include "app/types.h"

namespace kalvi {

struct ChipRow {
    BYTE deviceCode;
    const char* chip;
    int flashKb;
    BYTE signaturePage;  // validation-signature page, the last page an update writes
};

// Every row, by device code.
std::span<const ChipRow> ChipRows();

// The row of a device code, or null outside 0x81..0x86.
const ChipRow* ChipTable(BYTE deviceCode);

// Whether page is the signature page of some row (29, 62 or 124).
bool IsSignaturePage(int page);

}  // namespace kalvi
