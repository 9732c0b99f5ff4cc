#include "box_update/bootloader.h"

namespace kalvi {

namespace {

bool SendFrame(UsbLink& link, UsbHandle h, const BYTE* frame, DWORD length) {
    DWORD written = 0;
    return link.Write(h, frame, length, &written) == USB_SUCCESS;
}

enum class Reply { Got, Missing, QueryFailed, ReadFailed };

// Waits for and reads one reply of length bytes. A reply that does not come
// is Missing, not an error: the bootloader is allowed to stay quiet.
Reply ReadReply(UsbLink& link, UsbHandle h, BYTE* reply, DWORD length, bool stopOnQueryFailure) {
    switch (WaitForReply(link, h, length, stopOnQueryFailure)) {
        case ReplyWait::QueryFailed: return Reply::QueryFailed;
        case ReplyWait::TimedOut: return Reply::Missing;
        case ReplyWait::Ready: break;
    }
    DWORD got = 0;
    return ReadLink(link, h, reply, length, &got) == USB_SUCCESS ? Reply::Got : Reply::ReadFailed;
}

// A command whose reply is one status byte, 0x00 for done.
bool SimpleCommand(UsbLink& link, UsbHandle h, const BYTE* frame, DWORD length) {
    if (!SendFrame(link, h, frame, length)) return false;
    BYTE reply = 0;
    switch (ReadReply(link, h, &reply, 1, false)) {
        case Reply::Missing: return true;
        case Reply::Got: return reply == 0x00;
        default: return false;
    }
}

// Bytes already waiting belong to an earlier request whose answer came too
// late for its own wait. Read as the information block they would pass for
// the box's record: a device code and a version the box never gave.
void DiscardLateBytes(UsbLink& link, UsbHandle h) {
    DWORD waiting = 0, queueStatus = 0;
    if (link.CheckRXQueue(h, &waiting, &queueStatus) != USB_SUCCESS) return;
    BYTE late[LINK_BUFFER_SIZE];
    while (waiting > 0) {
        const DWORD n = waiting < LINK_BUFFER_SIZE ? waiting : LINK_BUFFER_SIZE;
        DWORD got = 0;
        if (ReadLink(link, h, late, n, &got) != USB_SUCCESS) return;
        waiting -= n;
    }
}

}  // namespace

bool GetBootloaderInfo(UsbLink& link, UsbHandle h, BootloaderInfo* info, bool* replied) {
    if (replied) *replied = false;
    if (h == INVALID_HANDLE_VALUE) return false;
    DiscardLateBytes(link, h);
    const BYTE frame[] = {CMD_GET_INFO};
    if (!SendFrame(link, h, frame, sizeof frame)) return false;
    BYTE reply[BOOT_INFO_LENGTH] = {};
    switch (ReadReply(link, h, reply, BOOT_INFO_LENGTH, true)) {
        case Reply::Missing: return true;
        case Reply::Got: break;
        default: return false;
    }
    if (replied) *replied = true;
    info->verMajor = reply[4];
    info->verMinor = reply[5];
    info->signature = static_cast<std::uint16_t>(reply[6] << 8 | reply[7]);
    info->deviceCode = reply[8];
    return true;
}

bool SetFlashPage(UsbLink& link, UsbHandle h, BYTE page) {
    if (h == INVALID_HANDLE_VALUE) return false;
    const BYTE frame[] = {CMD_SET_PAGE, page};
    return SimpleCommand(link, h, frame, sizeof frame);
}

bool EraseFlashPage(UsbLink& link, UsbHandle h, BYTE page) {
    if (h == INVALID_HANDLE_VALUE) return false;
    if (!SetFlashPage(link, h, page)) return false;
    const BYTE frame[] = {CMD_ERASE_PAGE};
    return SimpleCommand(link, h, frame, sizeof frame);
}

bool WriteFlashPage(UsbLink& link, UsbHandle h, BYTE page, const FlashImage& image, std::uint32_t* crc) {
    if (h == INVALID_HANDLE_VALUE) return false;
    if (!EraseFlashPage(link, h, page)) return false;
    bool failed = false;
    for (BYTE half = 0; half < 2; ++half) {
        BYTE frame[HALF_PAGE_FRAME];
        frame[0] = CMD_WRITE_HALF_PAGE;
        frame[1] = half;
        const std::size_t offset = static_cast<std::size_t>(page) * FLASH_PAGE_SIZE + half * HALF_PAGE_SIZE;
        for (DWORD i = 0; i < HALF_PAGE_SIZE; ++i) frame[2 + i] = image[offset + i];
        if (!SendFrame(link, h, frame, sizeof frame)) return false;
        // After a failed queue query nothing more is read, but the second
        // half still goes out.
        if (failed) continue;
        // Two acknowledgements per half, each in a fresh wait; one that does
        // not come moves on to the next half.
        bool quiet = false;
        for (int ack = 0; ack < 2 && !quiet && !failed; ++ack) {
            BYTE reply = 0;
            switch (ReadReply(link, h, &reply, 1, false)) {
                case Reply::QueryFailed: failed = true; break;
                case Reply::ReadFailed: return false;
                case Reply::Missing: quiet = true; break;
                case Reply::Got:
                    if (reply != 0x00) return false;
                    break;
            }
        }
        if (failed || quiet || half == 0) continue;
        BYTE reply[2] = {};
        switch (ReadReply(link, h, reply, 2, false)) {
            case Reply::Missing: return true;
            case Reply::Got: *crc = static_cast<std::uint32_t>(reply[0] << 8 | reply[1]); return true;
            default: return false;
        }
    }
    return !failed;
}

bool SetFlashKeys(UsbLink& link, UsbHandle h, BYTE key1, BYTE key2) {
    const BYTE frame[] = {CMD_FLASH_KEYS, key1, key2};
    return SimpleCommand(link, h, frame, sizeof frame);
}

bool WriteValidationSignature(UsbLink& link, UsbHandle h) {
    if (h == INVALID_HANDLE_VALUE) return false;
    const BYTE frame[] = {CMD_WRITE_SIGNATURE, static_cast<BYTE>(VALIDATION_SIGNATURE & 0xFF),
                          static_cast<BYTE>(VALIDATION_SIGNATURE >> 8)};
    return SimpleCommand(link, h, frame, sizeof frame);
}

}  // namespace kalvi
