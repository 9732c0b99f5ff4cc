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
// marginal cable or hub, noise: -EPROTO, -EILSEQ, -ETIME), a babble or a
// stall brings every transfer back, clears the endpoint's halt, waits
// RECOVERY_BACK_OFF and submits them again. The clear is needed after a
// transaction error too: once the host controller has spent its retries
// (xHCI), it resets the endpoint, and the host's data toggle goes back to
// DATA0 while the device's may be DATA1; the device's next packet, sent
// again, would then be acknowledged and thrown away, 64 bytes gone without
// an error. Clearing the halt, which a device accepts on an endpoint that
// is not halted, sets both toggles back to DATA0. The clear waits for the
// device's answer, up to the kernel's own control time-out, so it runs on
// the stream's own recovery thread: on the event thread it would hold
// back every other completion (writes, requests, hot-plug) meanwhile.
// Reading ends for good (Failed) only when errors keep coming for
// ERROR_SPELL, over at least MIN_RECOVERIES recoveries, with no transfer
// completed in between, so that a broken
// endpoint cannot keep the layer busy, while a burst of errors, however
// many transfers it hits, costs only a few recoveries; the box is then
// opened afresh.
//
// Thread use: Read and QueueStatus on the caller's thread, completions on
// the event thread, the clear on the recovery thread, Start and Stop by the
// owner while no Read runs on the stream it starts. Join before the handle
// is closed.
#pragma once

#include <libusb.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "usb/vendor_library.h"

namespace kalvi::usbx {

class Trace;

class ReceiveStream {
public:
    ReceiveStream(libusb_device_handle* handle, std::uint8_t endpoint, int packetSize, const Trace& trace);
    // Gives back the transfers (DropAfterClose): the handle must be closed,
    // or none submitted.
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
    // Ends the recovery thread, after a clear it is waiting for: before the
    // handle is closed. Reading cannot start again.
    void Join();
    // After Stop: waits, at most limit, until every transfer is back. True
    // when all are.
    bool WaitForReports(std::chrono::milliseconds limit);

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
    // Lock held: an error met by transfer; starts a recovery.
    void Recover(libusb_transfer* transfer, const char* what);
    void RecoveryThread();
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
    int inFlight_ = 0;                    // submitted, or the recovery under way
    bool running_ = false;
    bool gone_ = false;
    bool failed_ = false;
    bool recovering_ = false;  // transfers held back until the halt is cleared
    bool clearWanted_ = false; // all are back: the recovery thread clears
    int errors_ = 0;           // since the last completed transfer
    int recoveries_ = 0;       // since the last completed transfer
    std::chrono::steady_clock::time_point firstError_;

    std::condition_variable work_;
    bool quit_ = false;
    std::thread recovery_;
};

}  // namespace kalvi::usbx
