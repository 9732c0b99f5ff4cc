// Feeds arbitrary bytes to the Intel HEX reader, from memory and from a
// file, and checks what must hold for any input: both paths agree, nothing
// outside the application area is touched, an unflagged page stays erased,
// every failure carries a line and a sentence, and the page CRC equals the
// bitwise algorithm.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "box_update/flash_image.h"
#include "fuzz_support.h"
#include "crc_reference.h"

using namespace kalvi;

namespace {

constexpr BYTE kTopFill = 0xA5;  // what sits above the application area

void Prepare(FlashImage& image, PageFlags& pages) {
    std::memset(image.data() + APP_END, kTopFill, FLASH_SIZE - APP_END);
    PrepareImage(image, pages);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto fromText = std::make_unique<FlashImage>();
    static auto fromFile = std::make_unique<FlashImage>();
    PageFlags textPages, filePages;
    Prepare(*fromText, textPages);
    Prepare(*fromFile, filePages);

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const HexReadResult result = ParseHexImage(text, *fromText, textPages);

    const std::string& path = fuzz::WriteScratch(data, size);
    const HexReadResult viaFile = ReadHexImage(path, *fromFile, filePages);

    CHECK(viaFile.ok == result.ok);
    CHECK(viaFile.fault == result.fault);
    CHECK(viaFile.line == result.line);
    CHECK(viaFile.column == result.column);
    CHECK(std::memcmp(fromText->data(), fromFile->data(), FLASH_SIZE) == 0);
    CHECK(textPages == filePages);

    CHECK(result.ok == (result.fault == HexFault::None));
    CHECK(result.fault != HexFault::CannotOpen);
    std::size_t lines = 1;
    for (std::size_t i = 0; i < size; ++i) lines += data[i] == '\n';
    if (!result.ok) {
        CHECK(result.line >= 1 && result.line <= lines);
        CHECK(result.Describe().rfind("line " + std::to_string(result.line) + ": ", 0) == 0);
    }
    if (result.fault == HexFault::AddressOutOfRange)
        CHECK(result.address < APP_START || (result.address >= APP_END && result.address <= 0x100FE));
    if (result.fault == HexFault::UnsupportedType)
        CHECK(result.recordType != 0x00 && result.recordType != 0x01);

    static const auto erased = [] {
        auto page = std::make_unique<BYTE[]>(FLASH_PAGE_SIZE);
        std::memset(page.get(), 0xFF, FLASH_PAGE_SIZE);
        return page;
    }();
    static const auto top = [] {
        auto area = std::make_unique<BYTE[]>(FLASH_SIZE - APP_END);
        std::memset(area.get(), kTopFill, FLASH_SIZE - APP_END);
        return area;
    }();
    const FlashImage& image = *fromText;
    CHECK(std::memcmp(image.data() + APP_END, top.get(), FLASH_SIZE - APP_END) == 0);
    for (int page = 0; page < PAGE_FLAG_COUNT; ++page) {
        CHECK(textPages[page] <= 1);
        if (page < APP_FIRST_PAGE) CHECK(textPages[page] == 0);
        const BYTE* start = image.data() + page * FLASH_PAGE_SIZE;
        if (!textPages[page])
            CHECK(std::memcmp(start, erased.get(), FLASH_PAGE_SIZE) == 0);
        else
            CHECK(PageCrc(page, image) == test::KermitBitwise(start, FLASH_PAGE_SIZE));
    }

    ImageIdentity identity;
    const ImageIdentification outcome = IdentifyImageData(image, textPages, 0x84, &identity);
    CHECK(identity.lastPage >= 0 && identity.lastPage < PAGE_FLAG_COUNT);
    CHECK((outcome == ImageOk) == (IdentificationMessage(outcome) == nullptr));
    // Only an image that ends on its own chip's signature page may pass.
    if (outcome == ImageOk) CHECK(identity.family == 0x84 && identity.lastPage == 124);
    return 0;
}
