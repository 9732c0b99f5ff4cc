// One opened program box: its claimed interface, its bulk endpoints, and
// the receive queue that the IN transfers keep filled.
//
// Reading: a few bulk IN transfers stay submitted at all times; the event
// thread appends whatever they bring to the receive queue and resubmits
// them. The receive-queue count therefore answers at once, and a read only
// waits for the queue to hold its bytes. Writing is one bulk OUT transfer
// waited for by the caller.
//
// Thread use: the operations are called by the library's callers; the
// transfer callbacks and MarkGone run on the event thread. A vanished box
// (a transfer reporting no device, a submit refused for it, or the
// hot-plug departure) wakes every waiter and fails every later operation.
#pragma once

#include <libusb.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "usb/vendor_library.h"

namespace kalvi::usbx {

class Trace;

class OpenDevice {
public:
    struct Result {
        std::unique_ptr<OpenDevice> device;  // null on failure
        int error = LIBUSB_SUCCESS;          // libusb error of the failing step
        const char* step = "";               // which step failed, for the trace
    };

    // Opens dev: detaches a kernel driver, claims interface 0, takes the
    // first bulk IN and OUT endpoints, sends the open requests and starts
    // reading.
    static Result Open(libusb_device* dev, const Trace& trace);

    ~OpenDevice();
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;

    // Stops reading, sends the close requests, releases the interface and
    // closes the libusb handle. Safe on a vanished device; idempotent.
    void Close();

    UsbStatus Read(BYTE* buffer, DWORD count, DWORD* got, unsigned timeoutMs);
    UsbStatus Write(const BYTE* buffer, DWORD count, DWORD* written, unsigned timeoutMs);
    UsbStatus QueueStatus(DWORD* waiting, DWORD* queueStatus);

    // The device has left the bus.
    void MarkGone();
    bool IsGone();
    bool IsDevice(std::uint8_t bus, std::uint8_t address) const { return bus == bus_ && address == address_; }

private:
    OpenDevice(libusb_device_handle* handle, const Trace& trace);

    static void LIBUSB_CALL OnInComplete(libusb_transfer* transfer);
    void InComplete(libusb_transfer* transfer);
    // Submits parked IN transfers while the queue has room; lock held.
    void ResumeReading(std::unique_lock<std::mutex>& lock);
    bool Broken() const { return gone_ || readFailed_ || closing_; }

    libusb_device_handle* handle_;
    const Trace& trace_;
    std::uint8_t bus_ = 0;
    std::uint8_t address_ = 0;
    std::uint8_t inEndpoint_ = 0;
    std::uint8_t outEndpoint_ = 0;
    int outPacketSize_ = 64;
    bool claimed_ = false;
    bool requestsSent_ = false;  // the open requests went out
    bool closed_ = false;

    // Held by a write for its whole transfer, so Close never pulls the
    // handle from under it.
    std::mutex ioMutex_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::uint8_t> received_;
    std::vector<libusb_transfer*> inTransfers_;
    std::vector<libusb_transfer*> parked_;  // completed while the queue was full
    int inFlight_ = 0;
    bool gone_ = false;
    bool readFailed_ = false;
    bool closing_ = false;
};

}  // namespace kalvi::usbx
