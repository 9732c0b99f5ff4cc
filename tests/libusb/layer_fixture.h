// What the libusb layer's tests share: a bus with a program box and a
// keyboard on it, the layer on top, and ways to look at both.
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "platform/libusb/libusb_library.h"
#include "platform/libusb/transfer_wait.h"
#include "usb_testbed.h"

namespace kalvi {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::ControlRequest;
using testing::EmulatedDevice;
using testing::OLD_FIRMWARE_PRODUCT_ID;
using testing::UsbTestbed;

inline constexpr ControlRequest FLUSH{0x41, 0x02, 0x0001, 0x0000, 0};
inline constexpr ControlRequest CLEAR_TO_SEND{0x41, 0x02, 0x0002, 0x0000, 0};
inline constexpr ControlRequest NOT_CLEAR_TO_SEND{0x41, 0x02, 0x0004, 0x0000, 0};
inline constexpr ControlRequest PART_NUMBER{0xC1, 0xFF, 0x370B, 0x0000, 1};

inline constexpr std::uint8_t BOX_BULK_IN = 0x82;
inline constexpr std::uint8_t BOX_BULK_OUT = 0x02;
inline constexpr BYTE BOX_PROBE[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x15};

// Bounds a wait that only ends early when the layer misbehaves.
inline constexpr auto HANG_GUARD = 30s;

class RecordingSink : public DeviceChangeSink {
public:
    void PostDeviceChange(const DeviceChange& change) override {
        std::lock_guard lock(mutex_);
        changes_.push_back(change);
        posted_.notify_all();
    }

    // Waits for the nth change (from 1) with this event and name.
    bool WaitFor(UINT event, const std::string& name, DeviceChange* found = nullptr, int nth = 1) {
        std::unique_lock lock(mutex_);
        return posted_.wait_for(lock, HANG_GUARD, [&] {
            int seen = 0;
            for (const DeviceChange& c : changes_) {
                if (c.event == event && c.name == name && ++seen == nth) {
                    if (found != nullptr) *found = c;
                    return true;
                }
            }
            return false;
        });
    }

    std::vector<DeviceChange> Changes() {
        std::lock_guard lock(mutex_);
        return changes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::vector<DeviceChange> changes_;
};

inline std::string DeviceString(VendorUsbLibrary& usb, DWORD index, DWORD option) {
    char buffer[DEVICE_STRING_SIZE];
    std::memset(buffer, 'x', sizeof buffer);
    if (usb.GetDeviceString(index, buffer, option) != USB_SUCCESS) return "<failed>";
    return buffer;
}

// Finds the device at path, as discovery would, and opens it.
inline UsbStatus OpenAt(VendorUsbLibrary& usb, const std::string& path, UsbHandle* handle) {
    DWORD count = 0;
    if (usb.GetNumDevices(&count) != USB_SUCCESS) return USB_FAILURE;
    for (DWORD i = 0; i < count; ++i)
        if (DeviceString(usb, i, DEVICE_STRING_PATH) == path) return usb.Open(i, handle);
    return USB_FAILURE;
}

inline Bytes Counting(std::size_t n, std::uint8_t first = 0) {
    Bytes bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// While alive, the calling thread (the one libusb opens device nodes on)
// cannot override file permissions, as root otherwise would: capabilities
// belong to threads, and only the effective set is dropped, so they come
// back afterwards.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() {
        syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        syscall(SYS_capset, &header_, reduced);
    }
    ~WithoutPermissionOverride() { syscall(SYS_capset, &header_, saved_); }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

// Polls the receive queue until it holds n bytes; what it held last.
DWORD WaitForQueued(VendorUsbLibrary& usb, UsbHandle handle, DWORD n);

// This process's open file descriptors.
int OpenDescriptors();
// Bytes the heap has handed out and not had back.
std::size_t HeapInUse();

class LibusbLayer : public ::testing::Test {
protected:
    // No transfer of the layer outlives its library (see lsan.supp).
    void TearDown() override {
        usb.reset();
        EXPECT_EQ(usbx::LiveTransfers(), 0u);
    }

    static LibusbOptions Options(bool poll = false) {
        LibusbOptions options;
        options.pollForDevices = poll;
        options.pollPeriod = 50ms;
        return options;
    }

    UsbHandle OpenBox() {
        UsbHandle handle = INVALID_HANDLE_VALUE;
        EXPECT_EQ(OpenAt(*usb, "1-1", &handle), USB_SUCCESS);
        return handle;
    }

    // Writes frame and, once it is out, has the box (or device) answer with
    // reply, as the box does a request.
    UsbStatus Ask(UsbHandle handle, const Bytes& frame, const Bytes& reply, Bytes* answer,
                  EmulatedDevice* device = nullptr);

    UsbTestbed bed;
    EmulatedDevice& box = bed.Plug(testing::ProgramBoxSetup("1-1", 2));
    EmulatedDevice& keyboard = bed.Plug(testing::KeyboardSetup("1-2", 3));
    std::unique_ptr<VendorUsbLibrary> usb = CreateLibusbLibrary(Options());
};

}  // namespace kalvi
