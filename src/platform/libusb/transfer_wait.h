// One transfer run to its end: submitted here, completed by the event
// thread, waited for by the caller. The synchronous libusb calls would make
// the caller handle events itself; keeping all event handling on one
// thread keeps hot-plug callbacks and read completions in one place.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <vector>

#include "platform/libusb/vendor_requests.h"

namespace kalvi::usbx {

// What a caller means by "wait forever".
inline constexpr unsigned INFINITE_TIMEOUT = 0xFFFFFFFFu;

struct TransferOutcome {
    int submitError = LIBUSB_SUCCESS;  // non-zero: the transfer never started
    libusb_transfer_status status = LIBUSB_TRANSFER_ERROR;
    int actualLength = 0;

    bool Succeeded() const { return submitError == LIBUSB_SUCCESS && status == LIBUSB_TRANSFER_COMPLETED; }
    bool DeviceGone() const {
        return submitError == LIBUSB_ERROR_NO_DEVICE || (submitError == LIBUSB_SUCCESS && status == LIBUSB_TRANSFER_NO_DEVICE);
    }
};

// A bulk OUT transfer of length bytes; length 0 sends a zero-length packet.
TransferOutcome BulkOut(libusb_device_handle* handle, std::uint8_t endpoint, const std::uint8_t* data, int length,
                        unsigned timeoutMs);

// A control request; for a device-to-host request, answer receives what
// the device sent.
TransferOutcome Control(libusb_device_handle* handle, const VendorRequest& request, std::vector<std::uint8_t>* answer);

// The libusb time-out for a caller's time-out in milliseconds (libusb reads
// 0 as "forever").
unsigned LibusbTimeout(unsigned timeoutMs);

// Short text for a trace line.
const char* OutcomeName(const TransferOutcome& outcome);

}  // namespace kalvi::usbx
