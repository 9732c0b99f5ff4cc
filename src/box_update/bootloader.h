// The program box bootloader's command set. Every command is one library
// write of its whole frame, the shared reply wait and at most one read of
// the expected length. A reply that does not come within the wait is not
// an error; late or excess bytes stay queued for a later command, except
// before the information request, whose reply is the box's record.
#pragma once

#include <cstdint>

#include "app/types.h"
#include "box_update/flash_image.h"
#include "usb/link.h"

namespace kalvi {

inline constexpr BYTE CMD_GET_INFO = 0x00;
inline constexpr BYTE CMD_SET_PAGE = 0x01;
inline constexpr BYTE CMD_ERASE_PAGE = 0x02;
inline constexpr BYTE CMD_WRITE_HALF_PAGE = 0x03;
inline constexpr BYTE CMD_FLASH_KEYS = 0x06;
inline constexpr BYTE CMD_WRITE_SIGNATURE = 0x07;

inline constexpr BYTE FLASH_KEY1 = 0xA5;
inline constexpr BYTE FLASH_KEY2 = 0xF1;
inline constexpr DWORD BOOT_INFO_LENGTH = 9;
inline constexpr DWORD HALF_PAGE_SIZE = 256;
inline constexpr DWORD HALF_PAGE_FRAME = 2 + HALF_PAGE_SIZE;

#ifndef KALVI_VALIDATION_SIGNATURE
#define KALVI_VALIDATION_SIGNATURE 0x0000
#endif
// Agreed with the box's bootloader; set at build time.
inline constexpr std::uint16_t VALIDATION_SIGNATURE = KALVI_VALIDATION_SIGNATURE;

struct BootloaderInfo {
    BYTE verMajor = 0;
    BYTE verMinor = 0;
    std::uint16_t signature = 0;  // reported high byte first
    BYTE deviceCode = 0;
};

// The record is left as it was when the command fails or no reply comes;
// replied (optional) tells whether the block arrived. Bytes waiting before
// the request are read and dropped first.
bool GetBootloaderInfo(UsbLink& link, UsbHandle h, BootloaderInfo* info, bool* replied = nullptr);
bool SetFlashPage(UsbLink& link, UsbHandle h, BYTE page);
bool EraseFlashPage(UsbLink& link, UsbHandle h, BYTE page);
// crc receives the page CRC that the bootloader reports after the second
// half; it keeps the caller's value when that reply does not come.
bool WriteFlashPage(UsbLink& link, UsbHandle h, BYTE page, const FlashImage& image, std::uint32_t* crc);
// Does not test the handle; its callers do.
bool SetFlashKeys(UsbLink& link, UsbHandle h, BYTE key1, BYTE key2);
bool WriteValidationSignature(UsbLink& link, UsbHandle h);

}  // namespace kalvi
