#include "usb_testbed.h"

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kalvi::testing {
namespace {

void Put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Device descriptor and the one configuration, as the kernel keeps them in
// the sysfs "descriptors" file (bus byte order).
Bytes Descriptors(const DeviceSetup& setup) {
    const bool hub = setup.interfaceClass == 0x09;
    Bytes out{18, 0x01};
    Put16(out, 0x0200);
    out.insert(out.end(), {static_cast<std::uint8_t>(hub ? 0x09 : 0x00), 0x00, static_cast<std::uint8_t>(hub ? 0x01 : 0x00), 64});
    Put16(out, setup.vendor);
    Put16(out, setup.product);
    Put16(out, 0x0100);
    out.insert(out.end(), {1, 2, 3, static_cast<std::uint8_t>(setup.listsConfiguration ? 1 : 0)});
    if (!setup.listsConfiguration) return out;

    const std::uint16_t total = static_cast<std::uint16_t>(9 + 9 + 7 * setup.endpoints.size());
    out.insert(out.end(), {9, 0x02});
    Put16(out, total);
    out.insert(out.end(), {1, 1, 0, static_cast<std::uint8_t>(hub ? 0xE0 : 0x80), 50});
    out.insert(out.end(), {9, 0x04, 0, 0, static_cast<std::uint8_t>(setup.endpoints.size()), setup.interfaceClass, 0, 0, 0});
    for (const Endpoint& ep : setup.endpoints) {
        out.insert(out.end(), {7, 0x05, ep.address, ep.attributes});
        Put16(out, ep.maxPacket);
        out.push_back(ep.attributes == 0x03 ? 12 : 0);
    }
    return out;
}

std::string Hex(const Bytes& bytes) {
    std::string text;
    char digits[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

std::string NodeName(int devnum) {
    char name[32];
    std::snprintf(name, sizeof name, "bus/usb/001/%03d", devnum);
    return name;
}

std::string SysPath(const DeviceSetup& setup) {
    return setup.sysname == "usb1" ? "/devices/usb1" : "/devices/usb1/" + setup.sysname;
}

}  // namespace

DeviceSetup ProgramBoxSetup(const std::string& sysname, int devnum) {
    DeviceSetup setup;
    setup.sysname = sysname;
    setup.devnum = devnum;
    setup.vendor = 0x10C4;
    setup.product = 0xEA61;
    setup.endpoints = {{0x83, 0x03, 8}, {0x82, 0x02, 64}, {0x02, 0x02, 64}};
    setup.kernelDriver = "cp210x";
    return setup;
}

DeviceSetup RootHubSetup() {
    DeviceSetup setup;
    setup.sysname = "usb1";
    setup.devnum = 1;
    setup.vendor = 0x1D6B;
    setup.product = 0x0002;
    setup.interfaceClass = 0x09;
    setup.endpoints = {{0x81, 0x03, 4}};
    setup.kernelDriver = "hub";
    setup.answersIoctls = false;
    return setup;
}

DeviceSetup KeyboardSetup(const std::string& sysname, int devnum) {
    DeviceSetup setup;
    setup.sysname = sysname;
    setup.devnum = devnum;
    setup.vendor = 0x046D;
    setup.product = 0xC31C;
    setup.interfaceClass = 0x03;
    setup.endpoints = {{0x81, 0x03, 8}};
    setup.kernelDriver = "usbhid";
    setup.answersIoctls = false;
    return setup;
}

// --- EmulatedDevice ------------------------------------------------------

EmulatedDevice::EmulatedDevice(DeviceSetup setup)
    : setup_(std::move(setup)), handler_(umockdev_ioctl_base_new()), driver_(setup_.kernelDriver) {
    g_signal_connect_after(handler_, "handle-ioctl", G_CALLBACK(&EmulatedDevice::OnIoctl), this);
}

EmulatedDevice::~EmulatedDevice() {
    for (auto* queue : {&pendingIn_, &pendingOut_})
        for (Pending& p : *queue) umockdev_ioctl_data_unref(p.urb);
    for (Completion& c : done_) umockdev_ioctl_data_unref(c.urb);
    g_object_unref(handler_);
}

std::vector<ControlRequest> EmulatedDevice::ControlRequests() {
    std::lock_guard lock(mutex_);
    return controls_;
}

std::vector<BulkWrite> EmulatedDevice::Writes() {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::vector<std::uint8_t> EmulatedDevice::InEndpointsPending() {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> endpoints;
    for (const Pending& p : pendingIn_) endpoints.push_back(p.endpoint);
    return endpoints;
}

std::string EmulatedDevice::Driver() {
    std::lock_guard lock(mutex_);
    return driver_;
}

std::vector<std::string> EmulatedDevice::DriverLog() {
    std::lock_guard lock(mutex_);
    return driverLog_;
}

bool EmulatedDevice::Claimed() {
    std::lock_guard lock(mutex_);
    return claimed_;
}

void EmulatedDevice::Send(const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    toSend_.insert(toSend_.end(), bytes.begin(), bytes.end());
    FeedLocked();
}

void EmulatedDevice::HoldWrites(bool hold) {
    std::lock_guard lock(mutex_);
    holdWrites_ = hold;
}

void EmulatedDevice::StallControl(bool stall) {
    std::lock_guard lock(mutex_);
    stallControl_ = stall;
}

void EmulatedDevice::ClaimElsewhere(bool held) {
    std::lock_guard lock(mutex_);
    claimedElsewhere_ = held;
}

void EmulatedDevice::SetControlAnswer(const Bytes& answer) {
    std::lock_guard lock(mutex_);
    controlAnswer_ = answer;
}

void EmulatedDevice::Vanish() {
    std::lock_guard lock(mutex_);
    gone_ = true;
    // What the host controller does to the URBs of a device that left.
    for (auto* queue : {&pendingIn_, &pendingOut_}) {
        for (Pending& p : *queue) done_.push_back(Completion{p.urb, -ESHUTDOWN, {}, 0, false});
        queue->clear();
    }
    changed_.notify_all();
}

bool EmulatedDevice::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, pred);
}

void EmulatedDevice::FeedLocked() {
    while (!pendingIn_.empty() && !toSend_.empty()) {
        Pending p = pendingIn_.front();
        pendingIn_.pop_front();
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(p.bufferLength), toSend_.size());
        Bytes chunk(toSend_.begin(), toSend_.begin() + static_cast<std::ptrdiff_t>(n));
        toSend_.erase(toSend_.begin(), toSend_.begin() + static_cast<std::ptrdiff_t>(n));
        done_.push_back(Completion{p.urb, 0, std::move(chunk), static_cast<int>(n), false});
    }
    changed_.notify_all();
}

gboolean EmulatedDevice::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<EmulatedDevice*>(self)->HandleIoctl(client) ? TRUE : FALSE;
}

bool EmulatedDevice::Claim(UMockdevIoctlClient* client) {
    driver_ = "usbfs";
    claimed_ = true;
    driverLog_.push_back("claim");
    changed_.notify_all();
    umockdev_ioctl_client_complete(client, 0, 0);
    return true;
}

bool EmulatedDevice::HandleIoctl(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::unique_lock lock(mutex_);

    if (gone_ && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }

    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
            *reinterpret_cast<guint32*>(caps->data) = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_BULK_CONTINUATION |
                                                      USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                                      USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
            umockdev_ioctl_data_unref(caps);
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_GETDRIVER: {
            if (driver_.empty()) {
                umockdev_ioctl_client_complete(client, -1, ENODATA);
                return true;
            }
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
            auto* getdriver = reinterpret_cast<usbdevfs_getdriver*>(d->data);
            std::snprintf(getdriver->driver, sizeof getdriver->driver, "%s", driver_.c_str());
            umockdev_ioctl_data_unref(d);
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_DISCONNECT_CLAIM: {
            if (claimedElsewhere_) {
                umockdev_ioctl_client_complete(client, -1, EBUSY);
                return true;
            }
            if (!driver_.empty() && driver_ != "usbfs") driverLog_.push_back("detach " + driver_);
            return Claim(client);
        }
        case USBDEVFS_CLAIMINTERFACE: {
            if (claimedElsewhere_ || (!driver_.empty() && driver_ != "usbfs")) {
                umockdev_ioctl_client_complete(client, -1, EBUSY);
                return true;
            }
            return Claim(client);
        }
        case USBDEVFS_RELEASEINTERFACE: {
            driver_.clear();
            claimed_ = false;
            driverLog_.push_back("release");
            changed_.notify_all();
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_IOCTL: {
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
            const int code = reinterpret_cast<usbdevfs_ioctl*>(d->data)->ioctl_code;
            umockdev_ioctl_data_unref(d);
            if (code == static_cast<int>(USBDEVFS_CONNECT)) {
                driver_ = setup_.kernelDriver;
                driverLog_.push_back("attach " + driver_);
                changed_.notify_all();
                umockdev_ioctl_client_complete(client, 1, 0);
            } else if (code == static_cast<int>(USBDEVFS_DISCONNECT)) {
                driverLog_.push_back("detach " + driver_);
                driver_.clear();
                changed_.notify_all();
                umockdev_ioctl_client_complete(client, 0, 0);
            } else {
                umockdev_ioctl_client_complete(client, -1, ENOTTY);
            }
            return true;
        }
        case USBDEVFS_SUBMITURB:
            Submit(client, arg);
            return true;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            Reap(client, arg);
            return true;
        case USBDEVFS_DISCARDURB:
            Discard(client, arg);
            return true;
        default:
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return true;
    }
}

void EmulatedDevice::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    // Resolving the buffer makes it part of the URB's data, so what the
    // reap writes into it reaches the caller.
    UMockdevIoctlData* buffer =
        urb->buffer_length > 0
            ? umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), nullptr)
            : nullptr;
    const std::uint8_t* bytes = buffer != nullptr ? buffer->data : nullptr;

    if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
        ControlRequest setup{bytes[0], bytes[1], static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8),
                             static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8),
                             static_cast<std::uint16_t>(bytes[6] | bytes[7] << 8)};
        controls_.push_back(setup);
        Completion c{urbData, 0, {}, 0, true};
        if (stallControl_) {
            c.status = -EPIPE;
        } else if (setup.requestType & 0x80) {
            c.data.assign(controlAnswer_.begin(),
                          controlAnswer_.begin() + std::min<std::size_t>(controlAnswer_.size(), setup.length));
            c.actualLength = static_cast<int>(c.data.size());
        }
        done_.push_back(std::move(c));
    } else if (urb->endpoint & 0x80) {
        pendingIn_.push_back(Pending{urbData, urbData->client_addr, urb->endpoint, urb->buffer_length});
        FeedLocked();
    } else {
        writes_.push_back(BulkWrite{urb->endpoint, Bytes(bytes, bytes + (bytes ? urb->buffer_length : 0))});
        if (holdWrites_) {
            pendingOut_.push_back(Pending{urbData, urbData->client_addr, urb->endpoint, urb->buffer_length});
        } else {
            done_.push_back(Completion{urbData, 0, {}, urb->buffer_length, false});
        }
    }
    if (buffer != nullptr) umockdev_ioctl_data_unref(buffer);
    changed_.notify_all();
    umockdev_ioctl_client_complete(client, 0, 0);
}

void EmulatedDevice::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    if (done_.empty()) {
        umockdev_ioctl_client_complete(client, -1, gone_ ? ENODEV : EAGAIN);
        return;
    }
    Completion c = std::move(done_.front());
    done_.pop_front();
    auto* urb = reinterpret_cast<usbdevfs_urb*>(c.urb->data);
    urb->status = c.status;
    urb->actual_length = c.actualLength;
    if (!c.data.empty())
        std::memcpy(static_cast<std::uint8_t*>(urb->buffer) + (c.control ? 8 : 0), c.data.data(), c.data.size());
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    umockdev_ioctl_data_set_ptr(slot, 0, c.urb);
    umockdev_ioctl_data_unref(slot);
    umockdev_ioctl_data_unref(c.urb);
    changed_.notify_all();
    umockdev_ioctl_client_complete(client, 0, 0);
}

void EmulatedDevice::Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    const unsigned long address = reinterpret_cast<unsigned long>(*reinterpret_cast<void**>(arg->data));
    for (auto* queue : {&pendingIn_, &pendingOut_}) {
        for (auto it = queue->begin(); it != queue->end(); ++it) {
            if (it->clientAddress != address) continue;
            done_.push_back(Completion{it->urb, -ENOENT, {}, 0, false});
            queue->erase(it);
            changed_.notify_all();
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}

// --- UsbTestbed ----------------------------------------------------------

UsbTestbed::UsbTestbed() : testbed_(umockdev_testbed_new()) {
    if (!umockdev_in_mock_environment()) throw std::runtime_error("run under umockdev-wrapper");
    Plug(RootHubSetup());
}

UsbTestbed::~UsbTestbed() {
    g_object_unref(testbed_);
    devices_.clear();
}

std::string UsbTestbed::RootDir() const {
    gchar* dir = umockdev_testbed_get_root_dir(testbed_);
    std::string text = dir;
    g_free(dir);
    return text;
}

EmulatedDevice& UsbTestbed::Plug(const DeviceSetup& setup) {
    auto device = std::make_unique<EmulatedDevice>(setup);
    const std::string node = NodeName(setup.devnum);
    // The node must answer before udev announces the device.
    if (setup.answersIoctls) umockdev_testbed_attach_ioctl(testbed_, ("/dev/" + node).c_str(), device->Handler(), nullptr);
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "E: BUSNUM=001\nE: DEVNUM=%03d\n", setup.devnum);
    const std::string text = "P: " + SysPath(setup) + "\nN: " + node + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" +
                             "E: DRIVER=usb\n" + numbers + "E: DEVNAME=/dev/" + node + "\n" +
                             "A: busnum=1\\n\nA: devnum=" + std::to_string(setup.devnum) + "\\n\n" +
                             "A: bConfigurationValue=" + (setup.configured ? "1" : "") + "\\n\n" +
                             "A: speed=" + (setup.sysname == "usb1" ? "480" : "12") + "\\n\n" +
                             "H: descriptors=" + Hex(Descriptors(setup)) + "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, text.c_str(), &error)) {
        std::string message = error != nullptr ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("umockdev refused " + setup.sysname + ": " + message);
    }
    devices_.push_back(std::move(device));
    return *devices_.back();
}

void UsbTestbed::Unplug(EmulatedDevice& device) {
    device.Vanish();
    umockdev_testbed_uevent(testbed_, ("/sys" + SysPath(device.Setup())).c_str(), "remove");
}

}  // namespace kalvi::testing
