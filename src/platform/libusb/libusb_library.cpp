#include "platform/libusb/libusb_library.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/libusb/device_events.h"
#include "platform/libusb/device_node.h"
#include "platform/libusb/device_path.h"
#include "platform/libusb/open_device.h"
#include "platform/libusb/open_problem_text.h"
#include "platform/libusb/trace.h"
#include "usb/layer_facts.h"
#include "usb/let_go.h"
#include "usb/open_problem.h"
#include "usb/system_library.h"

namespace kalvi {
namespace {

using usbx::OpenDevice;

// Until SetTimeouts is called.
constexpr unsigned DEFAULT_TIMEOUT_MS = 1000;

// Position of a device in the listing: bus, then the port chain, so the
// order is the same from one listing to the next whatever order libusb
// found the devices in. One byte each, most significant first; ports
// count from 1, so a shorter chain (a hub) sorts before what hangs on it.
std::uint64_t TopologyKey(libusb_device* dev) {
    std::uint8_t ports[7];
    const int count = libusb_get_port_numbers(dev, ports, sizeof ports);
    std::uint64_t key = std::uint64_t{libusb_get_bus_number(dev)} << 56;
    for (int i = 0; i < count; ++i) key |= std::uint64_t{ports[i]} << (48 - 8 * i);
    return key;
}

// The caller's Close does not let the box go. In PROGRAM BOX mode the poll
// closes and opens the box every second; releasing its interface each time
// would hand it back to the kernel's serial driver (libusb re-attaches the
// driver it detached) and take it away again a moment later: a serial port
// appearing and vanishing every second, and the driver talking to the chip
// in between. So Close stops reading and sends the close requests, and the
// box stays claimed, its serial driver detached, in kept_; the next Open of
// it only sends the open requests and reads again. The box is let go for
// good, and its serial driver re-attached, when the library is destroyed
// (the program exits) or when it cannot be kept sound; one that is
// unplugged is simply forgotten.
class LibusbLibrary final : public VendorUsbLibrary, public UsbOpenProblem, public UsbLayerFacts, public UsbLetGo {
public:
    explicit LibusbLibrary(const LibusbOptions& options)
        : trace_(options.trace), settings_{trace_, options.reportGrace} {
        const int r = libusb_init(&ctx_);
        if (r != LIBUSB_SUCCESS) {
            ctx_ = nullptr;
            trace_.Print("libusb cannot start: %s", libusb_error_name(r));
            return;
        }
        events_ = std::make_unique<usbx::DeviceEvents>(
            ctx_, options.pollForDevices, options.pollPeriod,
            [this](std::uint8_t bus, std::uint8_t address) { DeviceDeparted(bus, address); }, trace_);
    }

    ~LibusbLibrary() override {
        // Closing needs the event thread for the close requests and the
        // cancelled reads, so the devices go first.
        std::map<UsbHandle, std::shared_ptr<OpenDevice>> open;
        std::vector<std::shared_ptr<OpenDevice>> kept;
        {
            std::lock_guard lock(openMutex_);
            open.swap(open_);
            kept.swap(kept_);
        }
        for (auto& [handle, device] : open) device->Close();
        for (auto& device : kept) device->Close();
        open.clear();
        kept.clear();
        events_.reset();
        ForgetListed();
        if (ctx_ != nullptr) libusb_exit(ctx_);
    }

    UsbStatus GetNumDevices(DWORD* count) override {
        std::lock_guard op(opMutex_);
        SetProblem({});
        ForgetGoneKept();
        if (count == nullptr) return USB_FAILURE;
        *count = 0;
        if (ctx_ == nullptr) return USB_FAILURE;

        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx_, &list);
        if (n < 0) {
            trace_.Print("listing devices failed: %s", libusb_error_name(static_cast<int>(n)));
            return USB_FAILURE;
        }
        ForgetListed();
        std::vector<std::pair<std::uint64_t, libusb_device*>> keyed;
        for (ssize_t i = 0; i < n; ++i) keyed.emplace_back(TopologyKey(list[i]), libusb_ref_device(list[i]));
        libusb_free_device_list(list, 1);
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& entry : keyed) listed_.push_back(entry.second);
        *count = static_cast<DWORD>(listed_.size());
        return USB_SUCCESS;
    }

    UsbStatus GetDeviceString(DWORD index, char* buffer, DWORD option) override {
        std::lock_guard op(opMutex_);
        if (buffer == nullptr || index >= listed_.size()) return USB_FAILURE;
        libusb_device* dev = listed_[index];
        std::string text;
        if (option == DEVICE_STRING_PATH) {
            text = usbx::DevicePath(dev);
        } else if (option == DEVICE_STRING_VID || option == DEVICE_STRING_PID) {
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(dev, &descriptor) != LIBUSB_SUCCESS) return USB_FAILURE;
            char digits[8];
            std::snprintf(digits, sizeof digits, "%04X",
                          option == DEVICE_STRING_VID ? descriptor.idVendor : descriptor.idProduct);
            text = digits;
        } else {
            return USB_FAILURE;
        }
        const std::size_t n = std::min<std::size_t>(text.size(), DEVICE_STRING_SIZE - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
        return USB_SUCCESS;
    }

    UsbStatus Open(DWORD index, UsbHandle* handle) override {
        std::lock_guard op(opMutex_);
        if (handle == nullptr || index >= listed_.size()) return USB_FAILURE;
        ForgetGoneKept();
        libusb_device* dev = listed_[index];
        const std::uint8_t bus = libusb_get_bus_number(dev);
        const std::uint8_t address = libusb_get_device_address(dev);

        // One handle per box. A handle whose box cannot be used any more
        // (its reads failed, a transfer had to be given up) is given a box
        // opened afresh, under the same number, so that the caller's next
        // open recovers it without an unplug.
        UsbHandle replaced = 0;
        std::shared_ptr<OpenDevice> stale;
        {
            std::lock_guard lock(openMutex_);
            for (const auto& [existing, device] : open_) {
                if (!device->IsDevice(bus, address) || device->IsGone()) continue;
                if (device->Usable()) {
                    *handle = existing;
                    SetProblem({});
                    return USB_SUCCESS;
                }
                replaced = existing;
                stale = device;
            }
        }
        if (stale != nullptr) {
            trace_.Print("opening %s afresh: its handle can no longer be used", usbx::DevicePath(dev).c_str());
            stale->Close();
            NoteUnanswered(*stale);
        }

        std::shared_ptr<OpenDevice> device = TakeKept(bus, address);
        if (device != nullptr && !device->Resume()) {
            NoteUnanswered(*device);
            device.reset();
        }
        if (device == nullptr) {
            OpenDevice::Result result = OpenDevice::Open(dev, settings_, LeftRequestsUnanswered(bus, address));
            if (result.requestsUnanswered) RememberUnanswered({bus, address});
            if (result.device == nullptr) {
                const std::string path = usbx::DevicePath(dev);
                trace_.Print("opening %s failed at \"%s\": %s", path.c_str(), result.step, libusb_error_name(result.error));
                // Who holds a busy box is worth the look: often Kalvi itself,
                // another window or kalvi-cli beside it.
                std::vector<usbx::NodeHolder> holders;
                if (result.error == LIBUSB_ERROR_BUSY)
                    holders = usbx::NodeHolders({}, usbx::DeviceNodePath({}, bus, address));
                SetProblem(usbx::OpenProblemText(result.error, usbx::IsProgramBox(dev), path, holders));
                return USB_FAILURE;
            }
            device = std::move(result.device);
        }
        NoteUnanswered(*device);
        std::lock_guard lock(openMutex_);
        const UsbHandle id = replaced != 0 ? replaced : NewHandle();
        open_[id] = std::move(device);
        *handle = id;
        SetProblem({});
        return USB_SUCCESS;
    }

    UsbStatus Close(UsbHandle handle) override { return CloseDevice(handle, true); }

    UsbStatus CloseAndLetGo(UsbHandle handle) override { return CloseDevice(handle, false); }

    UsbStatus Read(UsbHandle handle, BYTE* buffer, DWORD count, DWORD* got) override {
        std::shared_ptr<OpenDevice> device = Find(handle);
        if (device == nullptr) {
            if (got != nullptr) *got = 0;
            return USB_FAILURE;
        }
        return device->Read(buffer, count, got, readTimeoutMs_);
    }

    UsbStatus Write(UsbHandle handle, const BYTE* buffer, DWORD count, DWORD* written) override {
        std::shared_ptr<OpenDevice> device = Find(handle);
        if (device == nullptr) {
            if (written != nullptr) *written = 0;
            return USB_FAILURE;
        }
        return device->Write(buffer, count, written, writeTimeoutMs_);
    }

    UsbStatus SetTimeouts(DWORD readTimeoutMs, DWORD writeTimeoutMs) override {
        readTimeoutMs_ = readTimeoutMs;
        writeTimeoutMs_ = writeTimeoutMs;
        return USB_SUCCESS;
    }

    UsbStatus CheckRXQueue(UsbHandle handle, DWORD* bytesWaiting, DWORD* queueStatus) override {
        std::shared_ptr<OpenDevice> device = Find(handle);
        if (device == nullptr) {
            if (bytesWaiting != nullptr) *bytesWaiting = 0;
            return USB_FAILURE;
        }
        return device->QueueStatus(bytesWaiting, queueStatus);
    }

    void SetDeviceChangeSink(DeviceChangeSink* sink) override {
        if (events_ != nullptr) events_->SetSink(sink);
    }

    std::string LastOpenProblem() const override {
        std::lock_guard lock(problemMutex_);
        return problem_;
    }

    std::string LayerFacts() const override {
        const libusb_version* v = libusb_get_version();
        char text[96];
        std::snprintf(text, sizeof text, "libusb %u.%u.%u.%u%s%s", v->major, v->minor, v->micro, v->nano,
                      v->rc != nullptr ? v->rc : "", ctx_ == nullptr ? " (could not start)" : "");
        return text;
    }

private:
    std::shared_ptr<OpenDevice> Find(UsbHandle handle) {
        std::lock_guard lock(openMutex_);
        auto it = open_.find(handle);
        return it == open_.end() ? nullptr : it->second;
    }

    // openMutex_ held. Handles are small numbers; all bits set is the
    // program's "no device" and 0 looks like a null handle, so neither is
    // ever given out.
    UsbHandle NewHandle() {
        do {
            ++lastHandle_;
        } while (lastHandle_ == 0 || lastHandle_ == INVALID_HANDLE_VALUE || open_.count(lastHandle_) != 0);
        return lastHandle_;
    }

    // A box that leaves its vendor requests unanswered is sent none at its
    // later opens, for as long as it stays plugged in: each would wait out
    // the request budget, once a second in PROGRAM BOX mode, and leave the
    // poll blocked nearly all the time. A box plugged in again is asked
    // again.
    void NoteUnanswered(const OpenDevice& device) {
        if (device.RequestsUnanswered()) RememberUnanswered(device.Where());
    }

    void RememberUnanswered(std::pair<std::uint8_t, std::uint8_t> where) {
        std::lock_guard lock(openMutex_);
        unanswered_.insert(where);
    }

    bool LeftRequestsUnanswered(std::uint8_t bus, std::uint8_t address) {
        std::lock_guard lock(openMutex_);
        return unanswered_.count({bus, address}) != 0;
    }

    // On the event thread: wake whoever waits on the departed device.
    void DeviceDeparted(std::uint8_t bus, std::uint8_t address) {
        std::lock_guard lock(openMutex_);
        unanswered_.erase({bus, address});
        for (auto& [handle, device] : open_)
            if (device->IsDevice(bus, address)) device->MarkGone();
        for (auto& device : kept_)
            if (device->IsDevice(bus, address)) device->MarkGone();
    }

    // keep: suspended in kept_ for the next open, else closed for good.
    UsbStatus CloseDevice(UsbHandle handle, bool keep) {
        std::lock_guard op(opMutex_);
        std::shared_ptr<OpenDevice> device;
        {
            std::lock_guard lock(openMutex_);
            auto it = open_.find(handle);
            if (it == open_.end()) return USB_FAILURE;
            device = std::move(it->second);
            open_.erase(it);
        }
        // A box that has already gone is released all the same.
        bool kept = false;
        if (keep) kept = device->Suspend();
        else device->Close();
        NoteUnanswered(*device);
        if (kept) {
            std::lock_guard lock(openMutex_);
            kept_.push_back(std::move(device));
        }
        ForgetGoneKept();
        return USB_SUCCESS;
    }

    // opMutex_ held. The kept box at bus and address, taken out of kept_.
    std::shared_ptr<OpenDevice> TakeKept(std::uint8_t bus, std::uint8_t address) {
        std::lock_guard lock(openMutex_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (!(*it)->IsDevice(bus, address)) continue;
            std::shared_ptr<OpenDevice> device = std::move(*it);
            kept_.erase(it);
            return device;
        }
        return nullptr;
    }

    // opMutex_ held. Lets the kept boxes that have left go.
    void ForgetGoneKept() {
        std::vector<std::shared_ptr<OpenDevice>> gone;
        {
            std::lock_guard lock(openMutex_);
            for (auto it = kept_.begin(); it != kept_.end();) {
                if ((*it)->IsGone()) {
                    gone.push_back(std::move(*it));
                    it = kept_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& device : gone) device->Close();
    }

    void ForgetListed() {
        for (libusb_device* dev : listed_) libusb_unref_device(dev);
        listed_.clear();
    }

    void SetProblem(std::string text) {
        std::lock_guard lock(problemMutex_);
        problem_ = std::move(text);
    }

    usbx::Trace trace_;
    libusb_context* ctx_ = nullptr;

    // Serialises the operations that list, open and close devices; the
    // event thread never takes it.
    std::mutex opMutex_;
    std::vector<libusb_device*> listed_;  // referenced, in index order

    usbx::DeviceSettings settings_;

    std::mutex openMutex_;
    std::map<UsbHandle, std::shared_ptr<OpenDevice>> open_;
    std::vector<std::shared_ptr<OpenDevice>> kept_;  // closed by the caller, still claimed
    std::set<std::pair<std::uint8_t, std::uint8_t>> unanswered_;  // bus and address (NoteUnanswered)
    UsbHandle lastHandle_ = 0;

    std::atomic<unsigned> readTimeoutMs_{DEFAULT_TIMEOUT_MS};
    std::atomic<unsigned> writeTimeoutMs_{DEFAULT_TIMEOUT_MS};

    mutable std::mutex problemMutex_;
    std::string problem_;

    // Last: its thread must stop before anything above goes away.
    std::unique_ptr<usbx::DeviceEvents> events_;
};

}  // namespace

LibusbOptions DefaultLibusbOptions() {
    LibusbOptions options;
    options.trace = usbx::Trace::RequestedByEnvironment();
    return options;
}

std::unique_ptr<VendorUsbLibrary> CreateLibusbLibrary(const LibusbOptions& options) {
    return std::make_unique<LibusbLibrary>(options);
}

std::unique_ptr<VendorUsbLibrary> CreateSystemUsbLibrary() { return CreateLibusbLibrary(DefaultLibusbOptions()); }

void ReleaseSystemUsbDevicesForExit() { OpenDevice::ReleaseAllForExit(); }

}  // namespace kalvi
