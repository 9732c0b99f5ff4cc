// Feeds arbitrary bytes to the Intel HEX parser in memory and checks what
// must hold for any input: nothing outside the application area is
// touched, an unflagged page stays erased, every failure carries a line and
// a sentence; after a good read, every page CRC equals the bitwise
// algorithm. The file reader runs this same parser over a file window;
// fuzz_file_paths holds the two to the same answers.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "box_update/flash_image.h"
#include "crc_reference.h"
#include "fuzz_support.h"

using namespace kalvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::PreparedImage image;

    PageFlags pages{};
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const HexReadResult result = ParseHexImage(text, image.image, pages);

    CHECK(result.ok == (result.fault == HexFault::None));
    CHECK(result.fault != HexFault::CannotOpen);
    if (!result.ok) {
        const std::size_t lines = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        CHECK(result.line >= 1 && result.line <= lines);
        CHECK(result.Describe().rfind("line " + std::to_string(result.line) + ": ", 0) == 0);
    }
    if (result.fault == HexFault::AddressOutOfRange)
        CHECK(result.address < APP_START || (result.address >= APP_END && result.address <= 0x100FE));
    if (result.fault == HexFault::UnsupportedType)
        CHECK(result.recordType != 0x00 && result.recordType != 0x01);

    for (int page = 0; page < PAGE_FLAG_COUNT; ++page) {
        CHECK(pages[page] <= 1);
        if (page < APP_FIRST_PAGE) CHECK(pages[page] == 0);
    }

    // The program goes on to the page CRCs and the identification only
    // after a good read; checked only then, most runs skip them.
    if (result.ok) {
        for (int page = APP_FIRST_PAGE; page < PAGE_FLAG_COUNT; ++page) {
            if (!pages[page]) continue;
            const BYTE* start = image.image.data() + page * FLASH_PAGE_SIZE;
            CHECK(PageCrc(page, image.image) == test::KermitBitwise(start, FLASH_PAGE_SIZE));
        }
        ImageIdentity identity;
        const ImageIdentification outcome = IdentifyImageData(image.image, pages, 0x84, &identity);
        CHECK(identity.lastPage >= 0 && identity.lastPage < PAGE_FLAG_COUNT);
        CHECK((outcome == ImageOk) == (IdentificationMessage(outcome) == nullptr));
        // Only an image that ends on its own chip's signature page may pass.
        if (outcome == ImageOk) CHECK(identity.family == 0x84 && identity.lastPage == 124);
    }

    // Unflagged pages still erased, the area above the application intact.
    image.EraseFlagged(pages);
    CHECK(image.Pristine());
    return 0;
}
