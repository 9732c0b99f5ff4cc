#include <cstdio>
#include "app/catalogue.h"
#include "app/intel_hex.h"
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "box_update/chip_table.h"
#include "box_update/flash_image.h"

namespace kalvi {

bool IsBoxImage(std::string_view text, ImageIdentity* identity) {
    // What makes a box image is where its data goes, not the records that
    // carry it: address records (which many tool chains write first), start
    // records and an identification the box itself would refuse change
    // nothing of what an ESC would be sent.
    auto image = std::make_unique<FlashImage>();
    auto filled = std::make_unique<std::array<bool, FLASH_SIZE>>();
    image->fill(0xFF);
    bool inApplication = false;
    int lastPage = -1;
    std::uint64_t base = 0;
    HexLines lines(text);
    std::string_view line;
    HexRecord record;
    while (lines.Next(&line)) {
        // Leftovers of editors and DOS copies around the records.
        const std::size_t first = line.find_first_not_of(" \t\r\x1A");
        if (first == std::string_view::npos) continue;
        line = line.substr(first, line.find_last_not_of(" \t\r\x1A") + 1 - first);
        if (!ReadHexRecordLine(line, &record)) return false;
        const BYTE* data = record.Data();
        if (record.Type() == HEX_END_OF_FILE) break;
        if (record.Type() == HEX_EXTENDED_SEGMENT && record.Count() == 2)
            base = (std::uint64_t{data[0]} << 8 | data[1]) << 4;
        if (record.Type() == HEX_EXTENDED_LINEAR && record.Count() == 2)
            base = (std::uint64_t{data[0]} << 8 | data[1]) << 16;
        if (record.Type() != HEX_DATA) continue;
        for (unsigned i = 0; i < record.Count(); ++i) {
            const std::uint64_t at = base + record.Address() + i;
            // Below the application area lies the box's own bootloader, which
            // no box image writes and every ESC firmware's reset vector
            // fills; past 64 KiB lies no box's flash.
            if (at < APP_START || at >= FLASH_SIZE) return false;
            inApplication = inApplication || at < APP_END;
            (*image)[at] = data[i];
            (*filled)[at] = true;
            lastPage = std::max(lastPage, static_cast<int>(at / FLASH_PAGE_SIZE));
        }
    }
    if (!inApplication) return false;
    // The identification block: where the chip table puts it, on a
    // signature page, or where the box reads it, on the image's last page.
    auto identifiedOn = [&](int page) {
        const DWORD block = static_cast<DWORD>(page) * FLASH_PAGE_SIZE + ID_BLOCK_OFFSET;
        return (*filled)[block] && (*filled)[block + 1] && (*filled)[block + 2];
    };
    int idPage = -1;
    for (const ChipRow& row : ChipRows())
        if (row.signaturePage <= lastPage && identifiedOn(row.signaturePage)) idPage = std::max(idPage, int{row.signaturePage});
    if (idPage < 0 && identifiedOn(lastPage)) idPage = lastPage;
    if (idPage < 0) return false;
    if (identity) {
        const DWORD block = static_cast<DWORD>(idPage) * FLASH_PAGE_SIZE + ID_BLOCK_OFFSET;
        identity->lastPage = lastPage;
        identity->family = (*image)[block];
        identity->verMajor = (*image)[block + 1];
        identity->verMinor = (*image)[block + 2];
    }
    return true;
}

std::string DescribeBoxImage(const ImageIdentity& identity) {
    const ChipRow* chip = ChipTable(identity.family);
    const bool versioned = !(identity.verMajor == 0xFF && identity.verMinor == 0xFF);
    const std::string version =
        versioned ? Format(Tr("firmware version %s.%s"),
                           {std::to_string(identity.verMajor), std::to_string(identity.verMinor)})
                  : std::string(Tr("no firmware version"));
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", identity.family);
    return Format(Tr("an Intel HEX image for the program box's %s (device code %s, %s)"),
                  {chip ? chip->chip : Tr("chip"), code, version});
}

}  // namespace kalvi
