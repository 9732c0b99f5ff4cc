// The box's bulk IN endpoint, read without pause into the receive queue.
//
// IN_TRANSFERS transfers of one max-size packet each stay submitted; the
// event thread appends what each brings to the queue and submits it again.
// One packet per transfer: a longer transfer completes only when it is full
// or ends with a short packet, so a reply that ends on a packet boundary,
// from a device that sends no zero-length packet after it, would sit unseen
// in a half-filled transfer.
//
// Errors on the endpoint do not end reading. A transaction error (a
// marginal cable or hub, noise: -EPROTO, -EILSEQ, -ETIME) costs that one
// transaction; the device resends what was not acknowledged, so the
// transfer is simply submitted again. A stall halts the endpoint until the
// host clears it: every transfer is brought back, the halt is cleared and
// reading starts again. Only MAX_ERRORS_IN_A_ROW such errors without a
// completed transfer in between end reading for good (Failed), so that a
// broken endpoint cannot keep the event thread spinning; the box is then
// opened afresh.
//
// Thread use: Read and QueueStatus on the caller's thread, completions on
// the event thread, Start and Stop by the owner while no Read runs on the
// stream it starts.
#pragma once

#include <libusb.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "usb/vendor_library.h"

namespace kalvi::usbx {

class Trace;

class ReceiveStream {
public:
    ReceiveStream(libusb_device_handle* handle, std::uint8_t endpoint, int packetSize, const Trace& trace);
    // Frees the transfers: all must be back, or their handle closed.
    ~ReceiveStream();
    ReceiveStream(const ReceiveStream&) = delete;
    ReceiveStream& operator=(const ReceiveStream&) = delete;

    // LIBUSB_ERROR_NO_MEM when the transfers cannot be had.
    int Allocate();
    // Starts reading into an empty queue. A libusb error when a transfer
    // cannot be submitted.
    int Start();
    // Ends reading: waiters wake and fail, every transfer is cancelled.
    // True once all are back within grace; false leaves some with libusb,
    // to be dropped by closing the handle.
    bool Stop(std::chrono::milliseconds grace);

    void MarkGone();
    bool Gone();
    // Reading ended for good after errors.
    bool Failed();

    UsbStatus Read(BYTE* buffer, DWORD count, DWORD* got, unsigned timeoutMs);
    UsbStatus QueueStatus(DWORD* waiting, DWORD* queueStatus);

private:
    static void LIBUSB_CALL OnComplete(libusb_transfer* transfer);
    void Complete(libusb_transfer* transfer);
    // Lock held: submits the transfer or, when it must wait, keeps it idle.
    void Resubmit(libusb_transfer* transfer);
    void ResubmitIdle();
    void CountError(const char* what);
    void ClearHalt(std::unique_lock<std::mutex>& lock);
    bool Broken() const { return gone_ || failed_ || !running_; }

    libusb_device_handle* handle_;
    const std::uint8_t endpoint_;
    const int packetSize_;
    const Trace& trace_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::uint8_t> received_;
    std::vector<libusb_transfer*> transfers_;
    std::vector<libusb_transfer*> idle_;  // back, not submitted
    int inFlight_ = 0;                    // submitted, or clearing a halt
    bool running_ = false;
    bool gone_ = false;
    bool failed_ = false;
    bool halted_ = false;
    int errorsInARow_ = 0;
};

}  // namespace kalvi::usbx
