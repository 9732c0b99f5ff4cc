#include "usb/link.h"
#include "usb/let_go.h"

#include <cstdio>

#include "usb/usb_trace.h"

namespace kalvi {

std::recursive_mutex g_usbLock;

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;

// Every call on a box as the link made it, for a window's report: the
// layers' own traces differ in what they show, or show no transfer.
void NoteRead(UsbHandle handle, DWORD count, UsbStatus status, DWORD got, const BYTE* bytes) {
    if (!UsbTraceTailKept()) return;
    const DWORD shown = got <= count ? got : count;
    UsbTraceNote("link: read %lu from handle %u -> status %d, %lu read:%s", static_cast<unsigned long>(count),
                 static_cast<unsigned>(handle), status, static_cast<unsigned long>(got),
                 UsbTraceBytes(bytes, shown).c_str());
}

void NoteWrite(UsbHandle handle, DWORD count, UsbStatus status, DWORD written, const BYTE* bytes) {
    if (!UsbTraceTailKept()) return;
    UsbTraceNote("link: write %lu to handle %u:%s -> status %d, %lu written", static_cast<unsigned long>(count),
                 static_cast<unsigned>(handle), UsbTraceBytes(bytes, count).c_str(), status,
                 static_cast<unsigned long>(written));
}
}  // namespace

UsbStatus UsbLink::GetNumDevices(DWORD* count) {
    Guard g(g_usbLock);
    return library.GetNumDevices(count);
}

UsbStatus UsbLink::GetDeviceString(DWORD index, char* buffer, DWORD option) {
    Guard g(g_usbLock);
    return library.GetDeviceString(index, buffer, option);
}

UsbStatus UsbLink::Open(DWORD index, UsbHandle* handle) {
    Guard g(g_usbLock);
    const UsbStatus status = library.Open(index, handle);
    UsbTraceNote("link: open device %lu -> status %d, handle %u", static_cast<unsigned long>(index), status,
                 status == USB_SUCCESS ? static_cast<unsigned>(*handle) : 0u);
    return status;
}

UsbStatus UsbLink::Close(UsbHandle handle) {
    Guard g(g_usbLock);
    const UsbStatus status = library.Close(handle);
    UsbTraceNote("link: close handle %u -> status %d", static_cast<unsigned>(handle), status);
    return status;
}

UsbStatus UsbLink::CloseAndLetGo(UsbHandle handle) {
    Guard g(g_usbLock);
    return kalvi::CloseAndLetGo(library, handle);
}

UsbStatus UsbLink::Read(UsbHandle handle, BYTE* buffer, DWORD count, DWORD* got) {
    auto read = [&](DWORD n, DWORD* taken) {
        Guard g(boxLock);
        const UsbStatus status = library.Read(handle, buffer, n, taken);
        NoteRead(handle, n, status, *taken, buffer);
        return status;
    };
    if (!readsWaitOnTicks || readTimeoutMs == 0) return read(count, got);
    const std::uint32_t start = ticks.GetTickCount();
    DWORD waiting = 0;
    for (;;) {
        DWORD queueStatus = 0;
        // A queue that cannot be asked: the library's own read says why.
        if (CheckRXQueue(handle, &waiting, &queueStatus) != USB_SUCCESS) return read(count, got);
        if (waiting >= count) return read(count, got);
        const std::uint32_t now = ticks.GetTickCount();
        if (now - start >= readTimeoutMs) break;
        ticks.WaitUntil(now + 1);
    }
    // Timed out: what did arrive is taken, as the library's read takes it.
    // Nothing arrived, nothing to take: the chip maker's library is never
    // asked for no bytes, a call its own programs never made.
    DWORD taken = 0;
    if (waiting > 0) read(waiting, &taken);
    *got = taken;
    return USB_FAILURE;
}

UsbStatus UsbLink::Write(UsbHandle handle, const BYTE* buffer, DWORD count, DWORD* written) {
    Guard g(boxLock);
    const UsbStatus status = library.Write(handle, buffer, count, written);
    NoteWrite(handle, count, status, *written, buffer);
    return status;
}

UsbStatus UsbLink::SetTimeouts(DWORD readMs, DWORD writeMs) {
    Guard g(g_usbLock);
    const UsbStatus status = library.SetTimeouts(readMs, writeMs);
    readTimeoutMs = status == USB_SUCCESS ? readMs : 0;
    UsbTraceNote("link: time-outs %lu/%lu ms -> status %d", static_cast<unsigned long>(readMs),
                 static_cast<unsigned long>(writeMs), status);
    return status;
}

UsbStatus UsbLink::CheckRXQueue(UsbHandle handle, DWORD* waiting, DWORD* queueStatus) {
    Guard g(boxLock);
    const UsbStatus status = library.CheckRXQueue(handle, waiting, queueStatus);
    // Asked every millisecond of a wait: only a failure is worth a line.
    if (status != USB_SUCCESS) UsbTraceNote("link: receive queue, handle %u -> status %d", static_cast<unsigned>(handle), status);
    return status;
}

void UsbLink::Pause(DWORD ms) {
    const std::uint32_t start = ticks.GetTickCount();
    ticks.WaitUntil(start + ms);
}

ReplyWait WaitForReply(UsbLink& link, UsbHandle handle, DWORD needed, bool stopOnQueryFailure) {
    bool queryFailed = false;
    DWORD waiting = 0;
    auto query = [&] {
        DWORD queueStatus = 0;
        if (link.CheckRXQueue(handle, &waiting, &queueStatus) == USB_SUCCESS) return true;
        queryFailed = true;
        return false;
    };
    const std::uint32_t start = link.ticks.GetTickCount();
    while (waiting < needed) {
        const std::uint32_t now = link.ticks.GetTickCount();
        if (static_cast<std::uint32_t>(now - start) >= REPLY_TIMEOUT_MS) {
            // A busy computer can keep this thread off the processor from
            // its last query until well past the deadline, and a reply can
            // land in the last millisecond: what has arrived by now came
            // in time. Missed, it would stay queued and pass for the next
            // command's reply.
            if (!query() && stopOnQueryFailure) return ReplyWait::QueryFailed;
            break;
        }
        if (!query() && stopOnQueryFailure) return ReplyWait::QueryFailed;
        // Asking again within the same millisecond would only burn the
        // processor and hold the USB lock; the next one is soon enough.
        if (waiting < needed) link.ticks.WaitUntil(now + 1);
    }
    if (queryFailed) return ReplyWait::QueryFailed;
    return waiting >= needed ? ReplyWait::Ready : ReplyWait::TimedOut;
}

UsbStatus CloseLink(UsbLink& link, UsbHandle h) { return link.Close(h); }

UsbStatus ReadLink(UsbLink& link, UsbHandle h, BYTE* buf, DWORD n, DWORD* got) {
    return link.Read(h, buf, n, got);
}

bool SendCommand05(UsbLink& link, const UsbHandle* ph) {
    if (*ph == INVALID_HANDLE_VALUE) return false;
    BYTE frame = CMD_05;
    DWORD written = 0;
    return link.Write(*ph, &frame, 1, &written) == USB_SUCCESS;
}

std::string VersionText(const BYTE* reply) {
    char text[32];
    std::snprintf(text, sizeof text, "%X%02X%02X%02d", reply[0], reply[1], reply[2], reply[3]);
    return text;
}

}  // namespace kalvi
