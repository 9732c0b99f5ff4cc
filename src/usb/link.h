// The transport to the program box: the USB locks, the calls into the
// vendor library made under them, the reply wait, and the link bytes. Each
// library call takes its lock alone: a lock is never held across two calls
// to a box, a wait for a reply or anything that can show a window.
//
// The process-wide lock covers what every box shares: the device list and
// its indexes, opening, closing and the time-outs. A call on an open box
// (read, write, its receive queue) takes that box's own lock instead, so
// that boxes updated side by side, each on its own thread, never wait for
// one another. A discovery pass holds the process-wide lock from its count
// to its open: another thread's count in between would renumber the
// devices under it. It waits on no device's reply.
#pragma once

#include <mutex>
#include <string>

#include "app/tick_source.h"
#include "app/types.h"
#include "usb/vendor_library.h"

namespace kalvi {

// Serialises the calls on the device list. Recursive for its owner.
extern std::recursive_mutex g_usbLock;

// Link bytes.
inline constexpr BYTE CMD_ESC_CHECK = 0xD5;
inline constexpr BYTE CMD_BOOTLOADER = 0xD6;
inline constexpr BYTE CMD_ESC_VERSION = 0xD7;
inline constexpr BYTE CMD_BOX_VERSION = 0xD9;
inline constexpr BYTE CMD_05 = 0x05;
inline constexpr BYTE ESC_CHECK_REPLY = 0x26;    // '&'
inline constexpr BYTE BOX_VERSION_MARK = 0xEE;
inline constexpr BYTE BOX_PROBE_FRAME[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x15};
inline constexpr DWORD ESC_VERSION_LENGTH = 7;
inline constexpr DWORD BOX_VERSION_LENGTH = 4;

inline constexpr DWORD REPLY_TIMEOUT_MS = 100;
// The ESC's bootloader needs this rest before each update record, and this
// one between its answers while it is being asked into the bootloader.
inline constexpr DWORD ESC_RECORD_PAUSE_MS = 5;
inline constexpr DWORD ESC_ENTRY_PAUSE_MS = 100;
inline constexpr DWORD LINK_TIMEOUT_MS = 2000;

inline constexpr DWORD LINK_BUFFER_SIZE = 255;

// The library and the clock that every link call and wait uses. One link
// talks to one box at a time: its calls on that box take its own lock.
struct UsbLink {
    UsbLink(VendorUsbLibrary& l, TickSource& t) : library(l), ticks(t) {}
    UsbLink(const UsbLink&) = delete;
    UsbLink& operator=(const UsbLink&) = delete;

    VendorUsbLibrary& library;
    TickSource& ticks;
    // Set by a window, whose tick source paints it while it waits: a read
    // waits for its bytes on the tick source instead of inside the
    // library, with the library's time-out and its outcome (on time-out
    // the bytes that arrived are taken and the status is non-zero). Each
    // receive-queue call of that wait takes the lock alone.
    bool readsWaitOnTicks = false;
    DWORD readTimeoutMs = 0;  // as last set in the library; 0: not set
    std::recursive_mutex boxLock;

    // One library call each, under g_usbLock or boxLock.
    UsbStatus GetNumDevices(DWORD* count);
    UsbStatus GetDeviceString(DWORD index, char* buffer, DWORD option);
    UsbStatus Open(DWORD index, UsbHandle* handle);
    UsbStatus Close(UsbHandle handle);
    // Close, and nothing of the box kept for a next open (usb/let_go.h).
    UsbStatus CloseAndLetGo(UsbHandle handle);
    UsbStatus Read(UsbHandle handle, BYTE* buffer, DWORD count, DWORD* got);
    UsbStatus Write(UsbHandle handle, const BYTE* buffer, DWORD count, DWORD* written);
    UsbStatus SetTimeouts(DWORD readMs, DWORD writeMs);
    UsbStatus CheckRXQueue(UsbHandle handle, DWORD* waiting, DWORD* queueStatus);

    // Lets ms pass on the tick count; no message is handled meanwhile.
    void Pause(DWORD ms);
};

enum class ReplyWait {
    Ready,        // the queue holds the bytes
    TimedOut,     // REPLY_TIMEOUT_MS passed first
    QueryFailed,  // a receive-queue call failed
};

// Waits for needed bytes in the receive queue, at most REPLY_TIMEOUT_MS.
// stopOnQueryFailure: end the wait at the first failing queue call;
// otherwise a failure is remembered and the wait goes on to its count or
// its time.
ReplyWait WaitForReply(UsbLink& link, UsbHandle handle, DWORD needed, bool stopOnQueryFailure);

// Closes h (library close).
UsbStatus CloseLink(UsbLink& link, UsbHandle h);
// Reads n bytes into buf.
UsbStatus ReadLink(UsbLink& link, UsbHandle h, BYTE* buf, DWORD n, DWORD* got);
// Writes the one byte 0x05 when *ph is a handle; false at once without one.
bool SendCommand05(UsbLink& link, const UsbHandle* ph);

// "%X%02X%02X%02d" of the first four bytes of a version reply.
std::string VersionText(const BYTE* reply);

}  // namespace kalvi
