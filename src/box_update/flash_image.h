// The program box's flash image, its page flags, filling them by the strict
// Intel HEX reader, the identification of an image and the page CRC. All pure:
// no dialog behind them, so they can be tested and fuzzed alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/intel_hex.h"
#include "app/types.h"

namespace kalvi {

inline constexpr DWORD FLASH_SIZE = 0x10000;
inline constexpr DWORD FLASH_PAGE_SIZE = 512;
inline constexpr int APP_FIRST_PAGE = 10;
inline constexpr int PAGE_FLAG_COUNT = 126;      // pages 0..125
inline constexpr DWORD APP_START = 0x1400;       // first address a file may fill
inline constexpr DWORD APP_END = 0xFC00;         // first address a file may not fill
inline constexpr DWORD ID_BLOCK_OFFSET = 507;    // device code, major, minor in the signature page

using FlashImage = std::array<BYTE, FLASH_SIZE>;
using PageFlags = std::array<BYTE, PAGE_FLAG_COUNT>;

// Erased flash below APP_END and no page flagged; bytes from APP_END up are
// left alone.
void PrepareImage(FlashImage& image, PageFlags& pageUsed);

// Reads an Intel HEX file into image and pageUsed (prepared by the caller),
// up to its end-of-file record. Bytes stored before a fault stay stored.
// Streams the file; never holds it whole.
HexReadResult ReadHexImage(const std::string& path, FlashImage& image, PageFlags& pageUsed);
// The same over text in memory.
HexReadResult ParseHexImage(std::string_view text, FlashImage& image, PageFlags& pageUsed);
// Reads the file at path once into bytes (at most the whole-file bound: an
// image ends at its end-of-file record, whatever follows is never looked
// at) and parses that copy, so that what is judged is what is written and
// journaled. A file that cannot be read is left to the streaming reader,
// whose complaint names the fault; bytes is then left empty.
HexReadResult ReadHexImageOnce(const std::string& path, FlashImage& image, PageFlags& pageUsed,
                               std::optional<std::string>* bytes);

// ImageChipMismatch: the image's last page is not the signature page of the
// chip its own device code names, so it would be cut short on that chip or
// leave the chip's signature page erased.
enum ImageIdentification { ImageOk, ImageNotSupported, ImageNotRecognized, ImageWrongDevice, ImageChipMismatch };

struct ImageIdentity {
    int lastPage = 0;   // highest page with data (0 when none)
    BYTE family = 0;
    BYTE verMajor = 0;
    BYTE verMinor = 0;
};

// Identification of a loaded image against the device code that the box's
// bootloader reported. identity (may be null) always gets lastPage; the
// device code and version are filled except for ImageNotSupported.
ImageIdentification IdentifyImageData(const FlashImage& image, const PageFlags& pageUsed,
                                      BYTE boxDeviceCode, ImageIdentity* identity);

// Whether text is a program box image: its data lies in the box's
// application area (none below it, none past 64 KiB) and carries an
// identification block, whatever address or start records come with it
// and whether or not the box would take it. identity (may be null) gets
// what the block says. Lets the ESC road refuse the wrong kind of file.
bool IsBoxImage(std::string_view text, ImageIdentity* identity);
// "an Intel HEX image for the program box's C8051F38x (device code 0x86,
// firmware version 1.1)"
std::string DescribeBoxImage(const ImageIdentity& identity);

// Message shown for a failing identification; null for ImageOk.
const char* IdentificationMessage(ImageIdentification outcome);
// What the message's details add: for ImageWrongDevice both chips, the
// file's and the box's; empty otherwise.
std::string IdentificationDetails(ImageIdentification outcome, const ImageIdentity& identity, BYTE boxDeviceCode);

// CRC-16/KERMIT of the 512 bytes of one page; 0 for a page outside the
// 64 KB image.
std::uint16_t PageCrc(int page, const FlashImage& image);
// The same over any bytes.
std::uint16_t Crc16Kermit(const BYTE* data, std::size_t length);

}  // namespace kalvi
