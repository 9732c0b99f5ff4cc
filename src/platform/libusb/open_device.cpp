#include "platform/libusb/open_device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/libusb/trace.h"
#include "platform/libusb/transfer_wait.h"
#include "platform/libusb/vendor_requests.h"

namespace kalvi::usbx {
namespace {

// IN transfers kept submitted, and their size in max-size packets. Two keep
// the endpoint busy while one completion is being handled.
constexpr int IN_TRANSFERS = 2;
constexpr int IN_PACKETS_PER_TRANSFER = 4;

// Past this many unread bytes the IN transfers are parked rather than
// resubmitted, so a peer that talks while nobody reads cannot grow the
// queue without end. Nothing is dropped: the device holds back instead.
constexpr std::size_t RECEIVE_QUEUE_LIMIT = 64 * 1024;

// Largest write accepted in one call.
constexpr DWORD MAX_WRITE = 64 * 1024;

// How long Close waits for cancelled reads to be reported.
constexpr std::chrono::milliseconds CANCEL_WAIT{2000};

// Receive-queue status words of the device library.
constexpr DWORD RX_EMPTY = 0x00;
constexpr DWORD RX_READY = 0x02;

struct Endpoints {
    std::uint8_t in = 0;
    std::uint8_t out = 0;
    int inPacketSize = 0;
    int outPacketSize = 0;
};

// The first bulk IN and bulk OUT endpoints of interface 0, alternate
// setting 0, of the active configuration.
int FindEndpoints(libusb_device* dev, Endpoints* found) {
    libusb_config_descriptor* config = nullptr;
    int r = libusb_get_active_config_descriptor(dev, &config);
    if (r != LIBUSB_SUCCESS) r = libusb_get_config_descriptor(dev, 0, &config);
    if (r != LIBUSB_SUCCESS) return r;

    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        if (interface.num_altsetting < 1 || interface.altsetting[0].bInterfaceNumber != 0) continue;
        const libusb_interface_descriptor& setting = interface.altsetting[0];
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& ep = setting.endpoint[e];
            if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
            const int packet = ep.wMaxPacketSize & 0x7FF;
            if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
                if (found->in == 0) {
                    found->in = ep.bEndpointAddress;
                    found->inPacketSize = packet;
                }
            } else if (found->out == 0) {
                found->out = ep.bEndpointAddress;
                found->outPacketSize = packet;
            }
        }
        break;
    }
    libusb_free_config_descriptor(config);
    return (found->in != 0 && found->out != 0) ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

TransferOutcome SendRequest(libusb_device_handle* handle, const VendorRequest& request, const Trace& trace) {
    std::vector<std::uint8_t> answer;
    TransferOutcome outcome = Control(handle, request, &answer);
    if (trace.Enabled()) {
        char bytes[3 * 16 + 1] = "";
        for (std::size_t i = 0; i < answer.size() && i < 16; ++i)
            std::snprintf(bytes + 3 * i, 4, " %02X", answer[i]);
        trace.Print("request \"%s\" (%02X %02X %04X %04X): %s%s%s", request.what, request.requestType,
                    request.request, request.value, request.index, OutcomeName(outcome), answer.empty() ? "" : ", answer", bytes);
    }
    return outcome;
}

}  // namespace

OpenDevice::OpenDevice(libusb_device_handle* handle, const Trace& trace) : handle_(handle), trace_(trace) {
    libusb_device* dev = libusb_get_device(handle);
    bus_ = libusb_get_bus_number(dev);
    address_ = libusb_get_device_address(dev);
}

OpenDevice::~OpenDevice() { Close(); }

OpenDevice::Result OpenDevice::Open(libusb_device* dev, const Trace& trace) {
    Result result;
    libusb_device_handle* handle = nullptr;
    result.error = libusb_open(dev, &handle);
    if (result.error != LIBUSB_SUCCESS) {
        result.step = "open";
        return result;
    }
    std::unique_ptr<OpenDevice> device(new OpenDevice(handle, trace));

    // Linux binds its serial driver to this id; it has to let go first.
    // Platforms without the feature answer "not supported", which is fine.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    result.error = libusb_claim_interface(handle, 0);
    if (result.error != LIBUSB_SUCCESS) {
        result.step = "claim interface 0";
        return result;
    }
    device->claimed_ = true;

    Endpoints endpoints;
    result.error = FindEndpoints(dev, &endpoints);
    if (result.error != LIBUSB_SUCCESS) {
        result.step = "find bulk endpoints";
        return result;
    }
    device->inEndpoint_ = endpoints.in;
    device->outEndpoint_ = endpoints.out;
    if (endpoints.outPacketSize > 0) device->outPacketSize_ = endpoints.outPacketSize;
    const int inPacketSize = endpoints.inPacketSize > 0 ? endpoints.inPacketSize : 64;

    for (const VendorRequest& request : OPEN_REQUESTS) {
        if (SendRequest(handle, request, trace).DeviceGone()) {
            device->gone_ = true;
            result.error = LIBUSB_ERROR_NO_DEVICE;
            result.step = request.what;
            return result;
        }
    }
    device->requestsSent_ = true;
    if (trace.Enabled()) SendRequest(handle, PART_NUMBER, trace);

    std::unique_lock lock(device->mutex_);
    for (int i = 0; i < IN_TRANSFERS; ++i) {
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        auto* buffer = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(inPacketSize) * IN_PACKETS_PER_TRANSFER));
        if (transfer == nullptr || buffer == nullptr) {
            libusb_free_transfer(transfer);
            std::free(buffer);
            result.error = LIBUSB_ERROR_NO_MEM;
            result.step = "start reading";
            return result;
        }
        libusb_fill_bulk_transfer(transfer, handle, endpoints.in, buffer, inPacketSize * IN_PACKETS_PER_TRANSFER,
                                  &OpenDevice::OnInComplete, device.get(), 0);
        transfer->flags = LIBUSB_TRANSFER_FREE_BUFFER;
        device->inTransfers_.push_back(transfer);
        result.error = libusb_submit_transfer(transfer);
        if (result.error != LIBUSB_SUCCESS) {
            result.step = "start reading";
            return result;  // the destructor cancels what was submitted
        }
        ++device->inFlight_;
    }
    lock.unlock();

    result.device = std::move(device);
    return result;
}

void OpenDevice::Close() {
    if (closed_) return;
    closed_ = true;

    std::unique_lock lock(mutex_);
    closing_ = true;
    changed_.notify_all();
    lock.unlock();
    for (libusb_transfer* transfer : inTransfers_) libusb_cancel_transfer(transfer);
    lock.lock();
    changed_.wait_for(lock, CANCEL_WAIT, [this] { return inFlight_ == 0; });
    const bool gone = gone_;
    lock.unlock();

    std::lock_guard io(ioMutex_);
    if (claimed_) {
        if (requestsSent_ && !gone)
            for (const VendorRequest& request : CLOSE_REQUESTS) SendRequest(handle_, request, trace_);
        // Hands the interface back to the kernel driver it was taken from.
        libusb_release_interface(handle_, 0);
    }
    // libusb_close waits out the event handler and drops any transfer that
    // is somehow still flying, so freeing them afterwards is safe.
    libusb_close(handle_);
    for (libusb_transfer* transfer : inTransfers_) libusb_free_transfer(transfer);
    inTransfers_.clear();
    parked_.clear();
}

void LIBUSB_CALL OpenDevice::OnInComplete(libusb_transfer* transfer) {
    static_cast<OpenDevice*>(transfer->user_data)->InComplete(transfer);
}

void OpenDevice::InComplete(libusb_transfer* transfer) {
    std::unique_lock lock(mutex_);
    --inFlight_;
    if (transfer->actual_length > 0 && transfer->status != LIBUSB_TRANSFER_CANCELLED)
        received_.insert(received_.end(), transfer->buffer, transfer->buffer + transfer->actual_length);

    switch (transfer->status) {
        case LIBUSB_TRANSFER_COMPLETED:
        case LIBUSB_TRANSFER_TIMED_OUT:
            if (Broken()) break;
            if (received_.size() >= RECEIVE_QUEUE_LIMIT) {
                parked_.push_back(transfer);
                break;
            }
            if (int r = libusb_submit_transfer(transfer); r == LIBUSB_SUCCESS) {
                ++inFlight_;
            } else if (r == LIBUSB_ERROR_NO_DEVICE) {
                gone_ = true;
            } else {
                readFailed_ = true;
            }
            break;
        case LIBUSB_TRANSFER_CANCELLED:
            break;
        case LIBUSB_TRANSFER_NO_DEVICE:
            gone_ = true;
            break;
        default:  // error, stall, overflow: the stream can no longer be trusted
            readFailed_ = true;
            break;
    }
    changed_.notify_all();
}

void OpenDevice::ResumeReading(std::unique_lock<std::mutex>&) {
    while (!parked_.empty() && !Broken() && received_.size() < RECEIVE_QUEUE_LIMIT) {
        libusb_transfer* transfer = parked_.back();
        parked_.pop_back();
        int r = libusb_submit_transfer(transfer);
        if (r == LIBUSB_SUCCESS) {
            ++inFlight_;
        } else {
            (r == LIBUSB_ERROR_NO_DEVICE ? gone_ : readFailed_) = true;
        }
    }
}

bool OpenDevice::IsGone() {
    std::lock_guard lock(mutex_);
    return gone_;
}

void OpenDevice::MarkGone() {
    std::lock_guard lock(mutex_);
    gone_ = true;
    changed_.notify_all();
}

UsbStatus OpenDevice::Read(BYTE* buffer, DWORD count, DWORD* got, unsigned timeoutMs) {
    DWORD ignored = 0;
    if (got == nullptr) got = &ignored;
    *got = 0;
    // The queue stops taking bytes at its limit, so a longer read could
    // never be satisfied.
    if ((buffer == nullptr && count > 0) || count > RECEIVE_QUEUE_LIMIT) return USB_FAILURE;

    std::unique_lock lock(mutex_);
    auto ready = [&] { return received_.size() >= count || Broken(); };
    if (timeoutMs == INFINITE_TIMEOUT) {
        changed_.wait(lock, ready);
    } else {
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(count, received_.size()));
    std::copy_n(received_.begin(), n, buffer);
    received_.erase(received_.begin(), received_.begin() + n);
    *got = n;
    const bool ok = n == count && !Broken();
    ResumeReading(lock);
    return ok ? USB_SUCCESS : USB_FAILURE;
}

UsbStatus OpenDevice::Write(const BYTE* buffer, DWORD count, DWORD* written, unsigned timeoutMs) {
    DWORD ignored = 0;
    if (written == nullptr) written = &ignored;
    *written = 0;
    if (buffer == nullptr || count == 0 || count > MAX_WRITE) return USB_FAILURE;
    std::lock_guard io(ioMutex_);
    {
        std::lock_guard lock(mutex_);
        if (Broken()) return USB_FAILURE;
    }

    TransferOutcome outcome = BulkOut(handle_, outEndpoint_, buffer, static_cast<int>(count), timeoutMs);
    if (outcome.DeviceGone()) MarkGone();
    if (!outcome.Succeeded()) return USB_FAILURE;
    *written = static_cast<DWORD>(outcome.actualLength);
    if (*written != count) return USB_FAILURE;

    if (ZERO_LENGTH_PACKET_AFTER_FULL_WRITE && count % static_cast<DWORD>(outPacketSize_) == 0) {
        TransferOutcome end = BulkOut(handle_, outEndpoint_, nullptr, 0, timeoutMs);
        if (end.DeviceGone()) MarkGone();
        if (!end.Succeeded()) return USB_FAILURE;
    }
    return USB_SUCCESS;
}

UsbStatus OpenDevice::QueueStatus(DWORD* waiting, DWORD* queueStatus) {
    if (waiting == nullptr) return USB_FAILURE;
    std::lock_guard lock(mutex_);
    if (Broken()) {
        *waiting = 0;
        return USB_FAILURE;
    }
    *waiting = static_cast<DWORD>(received_.size());
    if (queueStatus != nullptr) *queueStatus = received_.empty() ? RX_EMPTY : RX_READY;
    return USB_SUCCESS;
}

}  // namespace kalvi::usbx
