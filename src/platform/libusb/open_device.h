// One opened program box: its libusb handle, its claimed interface, its
// bulk endpoints and the receive stream (receive_stream.h) that keeps its
// IN endpoint read. Writing is one bulk OUT transfer waited for by the
// caller.
//
// The caller's close does not let the box go (Suspend): it tells the box
// and stops reading, but keeps the interface claimed, so that the next open
// of the same box (Resume) neither re-attaches nor detaches the kernel's
// serial driver; see libusb_library.cpp for why. Close lets it go for good.
//
// Thread use: Open, Suspend, Resume and Close by the library, one at a time;
// Read, Write and QueueStatus by its callers; MarkGone on the event thread.
// A vanished box (a transfer reporting no device, a submit refused for it,
// or the hot-plug departure) wakes every waiter and fails every later
// operation.
#pragma once

#include <libusb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/libusb/receive_stream.h"
#include "platform/libusb/transfer_wait.h"
#include "usb/vendor_library.h"

namespace kalvi::usbx {

class Trace;
struct VendorRequest;

struct DeviceSettings {
    const Trace& trace;
    // How long a cancelled transfer may take to be reported (WaitLimits).
    std::chrono::milliseconds reportGrace;
};

class OpenDevice {
public:
    struct Result {
        std::unique_ptr<OpenDevice> device;  // null on failure
        int error = LIBUSB_SUCCESS;          // libusb error of the failing step
        const char* step = "";               // which step failed, for the trace
        bool requestsUnanswered = false;     // on failure: the box left a request unanswered
    };

    // Opens dev: detaches a kernel driver, claims interface 0, takes the
    // first bulk IN and OUT endpoints, sends the open requests and starts
    // reading. requestsUnanswered: the box left its requests unanswered at
    // an earlier open; none are sent to it then.
    static Result Open(libusb_device* dev, const DeviceSettings& settings, bool requestsUnanswered = false);

    ~OpenDevice();
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;

    // The caller's close: stops reading and sends the close requests, the
    // interface stays claimed. False when the box could not be kept so (it
    // has gone, its reads had failed, a transfer would not come back): it
    // has then been closed for good.
    bool Suspend();
    // Opens a suspended box again: open requests, reading. False: it has
    // been closed for good.
    bool Resume();
    // For good: stops reading, sends the close requests if the box is open,
    // releases the interface (libusb re-attaches the kernel driver it
    // detached), waits for libusb to report every transfer still out and
    // closes the handle. Safe on a vanished device; idempotent.
    void Close();

    UsbStatus Read(BYTE* buffer, DWORD count, DWORD* got, unsigned timeoutMs);
    UsbStatus Write(const BYTE* buffer, DWORD count, DWORD* written, unsigned timeoutMs);
    UsbStatus QueueStatus(DWORD* waiting, DWORD* queueStatus);

    // Releases the claimed interface of every box of the process, so that
    // the kernel binds its driver again, for a process about to end at once
    // (ReleaseSystemUsbDevicesForExit). Nothing else is touched: the
    // callers' threads may still be using the boxes until the process ends.
    static void ReleaseAllForExit();

    // The device has left the bus.
    void MarkGone();
    bool IsGone();
    // Open and worth keeping: not gone, not closed, its reads not failed.
    bool Usable();
    bool IsDevice(std::uint8_t bus, std::uint8_t address) const { return bus == bus_ && address == address_; }
    std::pair<std::uint8_t, std::uint8_t> Where() const { return {bus_, address_}; }
    // The box left a request unanswered: it is sent none from then on.
    bool RequestsUnanswered() const { return unanswered_; }

private:
    enum class State { Open, Suspended, Closed };
    enum class RequestsEnd { Sent, Unanswered, Gone, GivenUp };

    OpenDevice(libusb_device_handle* handle, const DeviceSettings& settings);

    // The open requests and reading; on failure *error and *step say why.
    bool Begin(int* error, const char** step);
    RequestsEnd SendRequests(const VendorRequest* first, const VendorRequest* last);
    // ioMutex_ held. tellBox: send the close requests first. waitForReads:
    // give the cancelled reads the report grace (false when it has just
    // been waited out).
    void CloseLocked(bool tellBox, bool waitForReads = true);
    WaitLimits Limits() { return WaitLimits{settings_.reportGrace, givenUp_}; }

    libusb_device_handle* handle_;
    DeviceSettings settings_;
    std::uint8_t bus_ = 0;
    std::uint8_t address_ = 0;
    std::uint8_t outEndpoint_ = 0;
    int outPacketSize_ = 64;
    // Held around claiming, releasing and closing the handle, which
    // ReleaseAllForExit may reach from another thread at any time.
    std::mutex handleMutex_;
    bool claimed_ = false;
    bool handleClosed_ = false;
    // The box left a request unanswered; no more are sent to it, as each
    // open would otherwise wait out the request budget again.
    std::atomic<bool> unanswered_{false};
    std::atomic<State> state_{State::Suspended};  // Open once Begin has run

    // Held by a write for its whole transfer and by every change of state,
    // so that neither pulls the handle from under the other.
    std::mutex ioMutex_;

    GivenUpTransfers givenUp_;
    std::unique_ptr<ReceiveStream> stream_;
};

}  // namespace kalvi::usbx
