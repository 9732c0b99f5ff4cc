// One transfer run to its end: submitted here, completed by the event
// thread, waited for by the caller. The synchronous libusb calls would make
// the caller handle events itself; keeping all event handling on one
// thread keeps hot-plug callbacks and read completions in one place.
#pragma once

#include <libusb.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/libusb/vendor_requests.h"

namespace kalvi::usbx {

// Every libusb transfer of the layer is had, submitted, reported and given
// back through these, so that the layer knows which ones libusb still
// holds and the tests can tell that none is left behind.
libusb_transfer* AllocTransfer();
// libusb_submit_transfer; on success libusb holds the transfer until its
// completion callback, which calls NoteReported first.
int SubmitTransfer(libusb_transfer* transfer);
void NoteReported(libusb_transfer* transfer);
// Submitted and not reported yet.
bool HeldByLibusb(libusb_transfer* transfer);
// Frees a transfer libusb does not hold (null is fine). libusb forbids
// freeing one it holds; doing so anyway is counted (FreedWhileHeld).
void FreeTransfer(libusb_transfer* transfer);
// Once the transfer's handle is closed: frees it if libusb reported it. One
// it never reported (a host controller that never gave back a control
// request, even after the handle's interface was released) may not be
// freed, and libusb will never report it now: it is kept, never touched
// again, for the life of the process.
void DropAfterClose(libusb_transfer* transfer);
// Transfers had and neither given back nor kept for good, in the whole
// process.
std::size_t LiveTransfers();
// Transfers freed while libusb still held them, in the whole process:
// always 0 unless the layer is at fault.
std::size_t FreedWhileHeld();
// Transfers kept for good by DropAfterClose, in the whole process.
std::size_t KeptForGood();

// What a caller means by "wait forever".
inline constexpr unsigned INFINITE_TIMEOUT = 0xFFFFFFFFu;

struct TransferOutcome {
    int submitError = LIBUSB_SUCCESS;  // non-zero: the transfer never started
    libusb_transfer_status status = LIBUSB_TRANSFER_ERROR;
    int actualLength = 0;
    // libusb did not report the transfer even after it was cancelled: it may
    // still be on the bus, and only closing its handle stops it for sure.
    // It waits in the GivenUpTransfers it was run with.
    bool givenUp = false;

    bool Succeeded() const { return submitError == LIBUSB_SUCCESS && status == LIBUSB_TRANSFER_COMPLETED; }
    bool TimedOut() const { return submitError == LIBUSB_SUCCESS && status == LIBUSB_TRANSFER_TIMED_OUT; }
    bool DeviceGone() const {
        return submitError == LIBUSB_ERROR_NO_DEVICE || (submitError == LIBUSB_SUCCESS && status == LIBUSB_TRANSFER_NO_DEVICE);
    }
};

// The transfers of one device handle that their callers gave up waiting
// for. libusb still holds them: a late report frees one at once. Releasing
// the handle's interface makes the kernel end those on its endpoints
// (WaitForInterfaceTransfers); once the handle is closed libusb reports
// none of them, and DropAfterClose deals with what is left.
class GivenUpTransfers {
public:
    GivenUpTransfers() = default;
    ~GivenUpTransfers() { DropAfterClose(); }
    GivenUpTransfers(const GivenUpTransfers&) = delete;
    GivenUpTransfers& operator=(const GivenUpTransfers&) = delete;

    // After the interface is released: waits until every given-up transfer
    // on an endpoint of the interface has been reported, at most limit.
    // Control requests go to the device, not the interface, and end only
    // with the handle: they are not waited for.
    bool WaitForInterfaceTransfers(std::chrono::milliseconds limit);
    // Only after libusb_close of the handle they were submitted on.
    void DropAfterClose();

    // Given up and not freed yet, in the whole process.
    static std::size_t Outstanding();

private:
    friend struct GivenUpAccess;
    std::mutex mutex_;
    std::condition_variable reported_;
    std::vector<libusb_transfer*> transfers_;
};

// reportGrace: how long the caller waits, beyond the transfer's own
// time-out, for libusb to report it before cancelling, and again after
// cancelling before giving it up. libusb reports every transfer, so this
// only bounds a misbehaving stack. givenUp: where a given-up transfer waits.
struct WaitLimits {
    std::chrono::milliseconds reportGrace;
    GivenUpTransfers& givenUp;
};

// A bulk OUT transfer of length bytes; length 0 sends a zero-length packet.
TransferOutcome BulkOut(libusb_device_handle* handle, std::uint8_t endpoint, const std::uint8_t* data, int length,
                        unsigned timeoutMs, const WaitLimits& limits);

// A control request, allowed timeoutMs; for a device-to-host request,
// answer receives what the device sent.
TransferOutcome Control(libusb_device_handle* handle, const VendorRequest& request, unsigned timeoutMs,
                        const WaitLimits& limits, std::vector<std::uint8_t>* answer);

// The libusb time-out for a caller's time-out in milliseconds (libusb reads
// 0 as "forever").
unsigned LibusbTimeout(unsigned timeoutMs);

// Short text for a trace line.
const char* OutcomeName(const TransferOutcome& outcome);

}  // namespace kalvi::usbx
