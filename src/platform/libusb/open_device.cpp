#include "platform/libusb/open_device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include "platform/libusb/trace.h"
#include "platform/libusb/vendor_requests.h"

namespace kalvi::usbx {
namespace {

// Largest write accepted in one call.
constexpr DWORD MAX_WRITE = 64 * 1024;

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

TransferOutcome SendRequest(libusb_device_handle* handle, const VendorRequest& request, unsigned timeoutMs,
                            const WaitLimits& limits, const Trace& trace) {
    std::vector<std::uint8_t> answer;
    TransferOutcome outcome = Control(handle, request, timeoutMs, limits, &answer);
    if (trace.Enabled()) {
        char bytes[3 * 16 + 1] = "";
        for (std::size_t i = 0; i < answer.size() && i < 16; ++i)
            std::snprintf(bytes + 3 * i, 4, " %02X", answer[i]);
        trace.Print("request \"%s\" (%02X %02X %04X %04X): %s%s%s", request.what, request.requestType,
                    request.request, request.value, request.index, OutcomeName(outcome), answer.empty() ? "" : ", answer", bytes);
    }
    return outcome;
}

std::vector<VendorRequest> Requests(const VendorRequest* first, const VendorRequest* last) { return {first, last}; }

// Every OpenDevice of the process, for ReleaseAllForExit.
std::mutex g_allMutex;
std::set<OpenDevice*>& AllDevices() {
    static std::set<OpenDevice*> all;
    return all;
}

}  // namespace

void OpenDevice::ReleaseAllForExit() {
    std::lock_guard all(g_allMutex);
    for (OpenDevice* device : AllDevices()) {
        std::lock_guard lock(device->handleMutex_);
        if (device->handleClosed_ || !device->claimed_) continue;
        // libusb hands the interface back to the kernel driver it detached.
        libusb_release_interface(device->handle_, 0);
        device->claimed_ = false;
    }
}

OpenDevice::OpenDevice(libusb_device_handle* handle, const DeviceSettings& settings)
    : handle_(handle), settings_(settings) {
    libusb_device* dev = libusb_get_device(handle);
    bus_ = libusb_get_bus_number(dev);
    address_ = libusb_get_device_address(dev);
    std::lock_guard all(g_allMutex);
    AllDevices().insert(this);
}

OpenDevice::~OpenDevice() {
    Close();
    std::lock_guard all(g_allMutex);
    AllDevices().erase(this);
}

OpenDevice::Result OpenDevice::Open(libusb_device* dev, const DeviceSettings& settings, bool requestsUnanswered) {
    Result result;
    libusb_device_handle* handle = nullptr;
    result.error = libusb_open(dev, &handle);
    if (result.error != LIBUSB_SUCCESS) {
        result.step = "open";
        return result;
    }
    std::unique_ptr<OpenDevice> device(new OpenDevice(handle, settings));
    device->unanswered_ = requestsUnanswered;

    // Linux binds its serial driver to this id; it has to let go first, and
    // gets the box back when the interface is released for good. Platforms
    // without the feature answer "not supported", which is fine.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    {
        std::lock_guard lock(device->handleMutex_);
        result.error = libusb_claim_interface(handle, 0);
        if (result.error != LIBUSB_SUCCESS) {
            result.step = "claim interface 0";
            return result;
        }
        device->claimed_ = true;
    }

    Endpoints endpoints;
    result.error = FindEndpoints(dev, &endpoints);
    if (result.error != LIBUSB_SUCCESS) {
        result.step = "find bulk endpoints";
        return result;
    }
    device->outEndpoint_ = endpoints.out;
    if (endpoints.outPacketSize > 0) device->outPacketSize_ = endpoints.outPacketSize;
    device->stream_ = std::make_unique<ReceiveStream>(handle, endpoints.in,
                                                      endpoints.inPacketSize > 0 ? endpoints.inPacketSize : 64,
                                                      settings.trace);
    result.error = device->stream_->Allocate();
    if (result.error != LIBUSB_SUCCESS) {
        result.step = "start reading";
        return result;  // the destructor closes what was opened
    }
    std::lock_guard io(device->ioMutex_);
    if (device->Begin(&result.error, &result.step)) result.device = std::move(device);
    else result.requestsUnanswered = device->unanswered_;
    return result;
}

// ioMutex_ held.
bool OpenDevice::Begin(int* error, const char** step) {
    if (unanswered_) {
        settings_.trace.Print("no open requests: the box left one unanswered before");
    } else {
        std::vector<VendorRequest> requests = Requests(std::begin(OPEN_REQUESTS), std::end(OPEN_REQUESTS));
        if (settings_.trace.Enabled()) requests.push_back(PART_NUMBER);
        const RequestsEnd end = SendRequests(requests.data(), requests.data() + requests.size());
        if (end == RequestsEnd::Gone || end == RequestsEnd::GivenUp) {
            *error = end == RequestsEnd::Gone ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_ERROR_TIMEOUT;
            *step = "open requests";
            return false;
        }
        unanswered_ = end == RequestsEnd::Unanswered;
    }
    *error = stream_->Start();
    if (*error != LIBUSB_SUCCESS) {
        *step = "start reading";
        return false;
    }
    state_ = State::Open;
    return true;
}

// See vendor_requests.h for what each outcome means.
OpenDevice::RequestsEnd OpenDevice::SendRequests(const VendorRequest* first, const VendorRequest* last) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(REQUESTS_BUDGET_MS);
    for (const VendorRequest* request = first; request != last; ++request) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return RequestsEnd::Unanswered;
        const TransferOutcome outcome =
            SendRequest(handle_, *request, static_cast<unsigned>(left), Limits(), settings_.trace);
        if (outcome.givenUp) {
            // Unanswered as well: the next open of the box sends none.
            unanswered_ = true;
            return RequestsEnd::GivenUp;
        }
        if (outcome.DeviceGone()) return RequestsEnd::Gone;
        if (outcome.TimedOut()) return RequestsEnd::Unanswered;
    }
    return RequestsEnd::Sent;
}

bool OpenDevice::Suspend() {
    std::lock_guard io(ioMutex_);
    if (state_ != State::Open) {
        CloseLocked(false);
        return false;
    }
    const bool stopped = stream_->Stop(settings_.reportGrace);
    if (!stopped) {
        // The grace has been waited out once: closing does not wait again.
        CloseLocked(false, false);
        return false;
    }
    if (stream_->Gone() || stream_->Failed()) {
        CloseLocked(true);
        return false;
    }
    if (!unanswered_) {
        const RequestsEnd end = SendRequests(std::begin(CLOSE_REQUESTS), std::end(CLOSE_REQUESTS));
        if (end == RequestsEnd::Gone || end == RequestsEnd::GivenUp) {
            CloseLocked(false);
            return false;
        }
        if (end == RequestsEnd::Unanswered) unanswered_ = true;
    }
    state_ = State::Suspended;
    return true;
}

bool OpenDevice::Resume() {
    std::lock_guard io(ioMutex_);
    if (state_ != State::Suspended) return false;
    int error = LIBUSB_SUCCESS;
    const char* step = "";
    if (!stream_->Gone() && Begin(&error, &step)) return true;
    settings_.trace.Print("opening the box again failed at \"%s\": %s", step, libusb_error_name(error));
    CloseLocked(false);
    return false;
}

void OpenDevice::Close() {
    std::lock_guard io(ioMutex_);
    CloseLocked(true);
}

void OpenDevice::CloseLocked(bool tellBox, bool waitForReads) {
    if (state_ == State::Closed) return;
    const bool wasOpen = state_ == State::Open;
    state_ = State::Closed;
    const bool stopped =
        stream_ == nullptr || stream_->Stop(waitForReads ? settings_.reportGrace : std::chrono::milliseconds(0));
    if (tellBox && wasOpen && stopped && !unanswered_ && !IsGone())
        SendRequests(std::begin(CLOSE_REQUESTS), std::end(CLOSE_REQUESTS));
    // Nothing may use the handle once it is closed: a clear under way
    // ends first.
    if (stream_ != nullptr) stream_->Join();
    {
        std::lock_guard lock(handleMutex_);
        // Hands the interface back to the kernel driver it was taken from.
        // The kernel also ends every transfer still on the interface's
        // endpoints, however slow the host controller is to unlink them,
        // and libusb reports them on the event thread.
        if (claimed_) libusb_release_interface(handle_, 0);
        claimed_ = false;
    }
    // libusb reports nothing once the handle is closed, and a transfer it
    // has not reported may not be freed: every transfer is waited for
    // first. This costs no time unless the stack is broken.
    const auto until = std::chrono::steady_clock::now() + settings_.reportGrace;
    auto left = [until] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()),
                        std::chrono::milliseconds(0));
    };
    const bool readsBack = stream_ == nullptr || stream_->WaitForReports(left());
    const bool writesBack = givenUp_.WaitForInterfaceTransfers(left());
    if (!readsBack || !writesBack)
        settings_.trace.Print("transfers still not reported after releasing the box: kept, not freed");
    {
        std::lock_guard lock(handleMutex_);
        // libusb_close waits out the event handler: no report runs after it.
        libusb_close(handle_);
        handleClosed_ = true;
    }
    // What is left (a control request the host controller never gave
    // back) is kept for good; the reads go with the stream.
    givenUp_.DropAfterClose();
}

bool OpenDevice::IsGone() { return stream_ != nullptr && stream_->Gone(); }

bool OpenDevice::Usable() { return state_ == State::Open && !IsGone() && !stream_->Failed(); }

void OpenDevice::MarkGone() {
    if (stream_ != nullptr) stream_->MarkGone();
}

UsbStatus OpenDevice::Read(BYTE* buffer, DWORD count, DWORD* got, unsigned timeoutMs) {
    if (state_ != State::Open) {
        if (got != nullptr) *got = 0;
        return USB_FAILURE;
    }
    return stream_->Read(buffer, count, got, timeoutMs);
}

UsbStatus OpenDevice::QueueStatus(DWORD* waiting, DWORD* queueStatus) {
    if (state_ != State::Open) {
        if (waiting != nullptr) *waiting = 0;
        return USB_FAILURE;
    }
    return stream_->QueueStatus(waiting, queueStatus);
}

UsbStatus OpenDevice::Write(const BYTE* buffer, DWORD count, DWORD* written, unsigned timeoutMs) {
    DWORD ignored = 0;
    if (written == nullptr) written = &ignored;
    *written = 0;
    if (buffer == nullptr || count == 0 || count > MAX_WRITE) return USB_FAILURE;
    std::lock_guard io(ioMutex_);
    // Failed reads leave writing alone: PROGRAM BOX mode opens the box
    // afresh only after its probe has gone out.
    if (state_ != State::Open || IsGone()) return USB_FAILURE;

    // A write that libusb cannot even report as cancelled may still go out
    // at any moment; letting the box go (its interface released, which
    // ends the transfer in the kernel) is the one way to stop it before the
    // write is reported as failed.
    auto giveUp = [this](const char* what) {
        settings_.trace.Print("%s not reported after cancelling: letting the box go", what);
        CloseLocked(false);
    };

    const TransferOutcome data = BulkOut(handle_, outEndpoint_, buffer, static_cast<int>(count), timeoutMs, Limits());
    if (data.givenUp) {
        giveUp("write");
        return USB_FAILURE;
    }
    if (data.DeviceGone()) MarkGone();
    *written = static_cast<DWORD>(std::clamp(data.actualLength, 0, static_cast<int>(count)));
    // Success means exactly that every byte went out.
    if (*written != count) return USB_FAILURE;

    if (ZERO_LENGTH_PACKET_AFTER_FULL_WRITE && count % static_cast<DWORD>(outPacketSize_) == 0) {
        const TransferOutcome end = BulkOut(handle_, outEndpoint_, nullptr, 0, timeoutMs, Limits());
        if (end.givenUp) {
            giveUp("zero-length packet");
        } else if (!end.Succeeded()) {
            if (end.DeviceGone()) MarkGone();
            settings_.trace.Print("zero-length packet after %lu bytes: %s", static_cast<unsigned long>(count),
                                  OutcomeName(end));
        }
    }
    return USB_SUCCESS;
}

}  // namespace kalvi::usbx
