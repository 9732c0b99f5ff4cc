/*
 * Turns Intel HEX text into a 64 KiB flash image with one flag per 512-byte page, then judges the
 * filled image against the chip table and computes page CRCs. Callers prepare the image with
 * PrepareImage and fill it through one of the read functions, which all pass the bounds APP_START
 * and APP_END to the strict reader together with the same StoreInto callback. They then hand image
 * and flags to IdentifyImageData, and IdentificationMessage and IdentificationDetails turn its
 * outcome into text. The identification block lies ID_BLOCK_OFFSET bytes into the highest flagged
 * page, which must be a signature page.
 */
#include "box_update/flash_image.h"

#include <cstdio>
#include <cstring>

#include "app/catalogue.h"
#include "app/intel_hex.h"
#include "app/whole_file.h"
#include "box_update/chip_table.h"

namespace kalvi {

// Fills only up to APP_END, so whatever the caller left in the top pages survives. The 0xFF fill
// is the erased state, so any byte a file never writes reads as erased.
void PrepareImage(FlashImage& image, PageFlags& pageUsed) {
    std::memset(image.data(), 0xFF, APP_END);
    pageUsed.fill(0);
}

namespace {

// The box's files fill its application area only: below it lies the
// bootloader, above it the bootloader's own last pages.
HexStore StoreInto(FlashImage& image, PageFlags& pageUsed) {
    // Captures image and pageUsed by reference, so the returned store must not outlive them. Each
    // stored byte also flags its page: address 0x1400 gives 0x1400 / 512 = page 10, the first
    // application page.
    return [&image, &pageUsed](DWORD at, BYTE value) {
        image[at] = value;
        pageUsed[at / FLASH_PAGE_SIZE] = 1;
    };
}

}  // namespace

HexReadResult ReadHexImage(const std::string& path, FlashImage& image, PageFlags& pageUsed) {
    return ReadStrictHexFile(path, APP_START, APP_END, StoreInto(image, pageUsed));
}

HexReadResult ParseHexImage(std::string_view text, FlashImage& image, PageFlags& pageUsed) {
    return ReadStrictHex(text, APP_START, APP_END, StoreInto(image, pageUsed));
}

HexReadResult ReadHexImageOnce(const std::string& path, FlashImage& image, PageFlags& pageUsed,
                               std::optional<std::string>* bytes) {
    // Cleared first, so that a failed whole-file read leaves bytes empty as the header promises,
    // instead of still holding an earlier file.
    bytes->reset();
    // When the whole read succeeds, the image is parsed from the kept copy. Otherwise the
    // streaming reader reopens the path and reports why it fails.
    if (std::string read; ReadFileStart(path, &read, nullptr, nullptr)) {
        *bytes = std::move(read);
        return ParseHexImage(**bytes, image, pageUsed);
    }
    return ReadHexImage(path, image, pageUsed);
}

ImageIdentification IdentifyImageData(const FlashImage& image, const PageFlags& pageUsed,
                                      BYTE boxDeviceCode, ImageIdentity* identity) {
    // Scans down from the top page and stops at the first flagged one. Page 0 is never tested, so
    // an empty image, or one with data only in page 0, keeps last at 0, which is none of the
    // signature pages 29, 62 or 124.
    int last = 0;
    for (int page = PAGE_FLAG_COUNT - 1; page >= 1; --page) {
        if (pageUsed[page]) {
            last = page;
            break;
        }
    }
    ImageIdentity found;
    // Starting from the caller's identity keeps the fields this function does not set, and lets
    // the out-parameter be written once at the end, on every outcome.
    if (identity) found = *identity;
    found.lastPage = last;

    ImageIdentification outcome;
    if (!IsSignaturePage(last)) {
        outcome = ImageNotSupported;
    } else {
        // Worked example: last page 124 gives 124 * 512 + 507 = 63995, so device code, major and
        // minor sit at 63995..63997, with two bytes of the page after them.
        const DWORD block = static_cast<DWORD>(last) * FLASH_PAGE_SIZE + ID_BLOCK_OFFSET;
        found.family = image[block];
        found.verMajor = image[block + 1];
        found.verMinor = image[block + 2];
        const ChipRow* chip = ChipTable(found.family);
        // The order matters: an unknown code is reported first, then a code whose chip ends on
        // another page, and only then the box's code. Because the table holds only 0x81..0x86, a
        // box code of 0 turns every consistent image into ImageWrongDevice.
        if (chip == nullptr)
            outcome = ImageNotRecognized;
        else if (chip->signaturePage != last)
            outcome = ImageChipMismatch;
        else if (found.family != boxDeviceCode)
            outcome = ImageWrongDevice;
        else
            outcome = ImageOk;
    }
    if (identity) *identity = found;
    return outcome;
}

// ImageOk, and any value outside the enum, give null, so callers must test the result before
// showing it.
const char* IdentificationMessage(ImageIdentification outcome) {
    switch (outcome) {
    case ImageOk:
        return nullptr;
    case ImageNotSupported:
        return Tr("The device specified by this hex file is not supported by this bootloader!");
    case ImageNotRecognized:
        return Tr("The selected hex file has a device code that is not recognized by this bootloader software!");
    case ImageWrongDevice:
        return Tr("The device code in the hex file does not match the selected device!");
    case ImageChipMismatch:
        return Tr("The hex file does not fit the chip named by its device code: its last page is not that chip's "
                  "last page!");
    }
    return nullptr;
}

std::string IdentificationDetails(ImageIdentification outcome, const ImageIdentity& identity, BYTE boxDeviceCode) {
    const ChipRow* file = ChipTable(identity.family);
    // Details exist only for a wrong-device outcome whose file code is in the table; every other
    // case returns an empty string.
    if (outcome != ImageWrongDevice || file == nullptr) return {};
    const ChipRow* box = ChipTable(boxDeviceCode);
    // snprintf is bounded by sizeof text, so overlong chip names are cut short instead of
    // overrunning the buffer.
    char text[320];
    // A box code outside the table still gets a sentence, one that names the raw code alone.
    if (box != nullptr)
        std::snprintf(text, sizeof text,
                      "The file is for device code 0x%02X (%s, %d KB); this program box has device code 0x%02X (%s, "
                      "%d KB). Choose the image made for the box's chip (kalvi-cli chips lists them).",
                      file->deviceCode, file->chip, file->flashKb, box->deviceCode, box->chip, box->flashKb);
    else
        std::snprintf(text, sizeof text,
                      "The file is for device code 0x%02X (%s, %d KB); this program box reports device code 0x%02X, "
                      "which is no chip this program knows (kalvi-cli chips lists them).",
                      file->deviceCode, file->chip, file->flashKb, boxDeviceCode);
    return text;
}

namespace {

// Reflected CRC-16 (polynomial 0x1021 bit-reversed), one table step per byte.
constexpr std::array<std::uint16_t, 256> kKermitTable = [] {
    std::array<std::uint16_t, 256> table{};
    // Entry i is the CRC of the single byte i shifted out low bit first, so Crc16Kermit needs one
    // lookup per byte instead of eight shift steps.
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408)
                            : static_cast<std::uint16_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}();

}  // namespace

std::uint16_t Crc16Kermit(const BYTE* data, std::size_t length) {
    // Starts from 0 and applies no final XOR, so an empty buffer gives 0. Each step indexes the
    // table by the low byte of crc XOR the data byte.
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kKermitTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

std::uint16_t PageCrc(int page, const FlashImage& image) {
    // 0x10000 / 512 = 128 pages, so pages 0..127 are accepted. That includes the two top pages
    // above the 126 flags, which no file fills.
    constexpr int kPages = static_cast<int>(FLASH_SIZE / FLASH_PAGE_SIZE);
    if (page < 0 || page >= kPages) return 0;
    return Crc16Kermit(image.data() + static_cast<std::size_t>(page) * FLASH_PAGE_SIZE,
                       FLASH_PAGE_SIZE);
}

}  // namespace kalvi
