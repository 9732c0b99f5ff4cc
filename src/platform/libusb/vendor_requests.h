// Every control request the program box expects from its host library, in
// one place, so that a capture from real hardware can correct them here
// without touching the transfer code.
//
// What is known: the chip maker documents the same device library on its
// newer parts with one vendor request, bRequest 0x02, whose wValue says what
// to do: 0x0002 "clear to send" when a host opens the device, 0x0004 "not
// clear to send" when it closes it, 0x0001 flush both queues. A part-number
// query is bRequest 0xFF with wValue 0x370B, answered with one byte.
//
// What is assumed until checked on a box: the requests go to the interface
// (vendor type, interface recipient: 0x41 out, 0xC1 in) with wIndex 0; the
// flush is sent on open, before "clear to send", so bytes left over from an
// earlier session never reach the first read; and a write whose length is a
// whole number of packets is closed by a zero-length packet, as the
// device's bulk endpoint cannot otherwise tell where the write ends.
//
// Because the request type is an assumption, what the box does with a
// request decides only this much, and open_device.cpp acts on exactly this:
//   - answered, refused (a stall) or failed on the bus: the next request
//     goes out, and the open or close goes on;
//   - no answer in time: the requests of that open or close end there, as a
//     box that leaves one unanswered would make each later one cost the
//     same wait; the open or close goes on;
//   - the box has gone: the open fails;
//   - the request is not even reported back after being cancelled: the
//     open fails, as nothing more can be trusted on that handle.
// All the requests of one open, or of one close, share REQUESTS_BUDGET_MS,
// so a box that answers none costs that much and no more; and it is sent no
// request at its later opens while it stays plugged in, so the poll's
// re-open every second does not pay it again. KALVI_USB_DEBUG=1 prints each request and its outcome on
// stderr.
#pragma once

#include <cstdint>

namespace kalvi::usbx {

struct VendorRequest {
    const char* what;  // for the trace
    std::uint8_t requestType;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::uint16_t length;  // bytes the device answers (IN requests only)
};

inline constexpr std::uint8_t REQUEST_TYPE_OUT = 0x41;  // vendor, interface, host to device
inline constexpr std::uint8_t REQUEST_TYPE_IN = 0xC1;   // vendor, interface, device to host

inline constexpr VendorRequest FLUSH_QUEUES{"flush both queues", REQUEST_TYPE_OUT, 0x02, 0x0001, 0, 0};
inline constexpr VendorRequest CLEAR_TO_SEND{"clear to send", REQUEST_TYPE_OUT, 0x02, 0x0002, 0, 0};
inline constexpr VendorRequest NOT_CLEAR_TO_SEND{"not clear to send", REQUEST_TYPE_OUT, 0x02, 0x0004, 0, 0};

// Sent in this order after the interface is claimed.
inline constexpr VendorRequest OPEN_REQUESTS[] = {FLUSH_QUEUES, CLEAR_TO_SEND};
// Sent in this order before the interface is released.
inline constexpr VendorRequest CLOSE_REQUESTS[] = {NOT_CLEAR_TO_SEND};

// Not part of opening. Sent only when tracing, after the open requests:
// its request is documented, so whether the box answers it tells whether
// the box takes requests addressed this way at all.
inline constexpr VendorRequest PART_NUMBER{"part number", REQUEST_TYPE_IN, 0xFF, 0x370B, 0, 1};

// A write of a whole number of max-size packets is followed by a
// zero-length packet.
inline constexpr bool ZERO_LENGTH_PACKET_AFTER_FULL_WRITE = true;

// Time allowed for all the requests of one open, or of one close,
// together. A box answers a request within a few milliseconds; the rest is
// room for a machine under load, where a request can wait a while for the
// event thread.
inline constexpr unsigned REQUESTS_BUDGET_MS = 1000;

}  // namespace kalvi::usbx
