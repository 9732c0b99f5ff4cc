// A USB bus emulated below libusb: umockdev provides sysfs, the device
// nodes and the udev events, and an EmulatedDevice answers the kernel's
// usbfs ioctls (claim, driver detach, URB submit, reap and discard) the way
// the kernel does for a real device. Needs the process to run under
// umockdev-wrapper.
#pragma once

#include <umockdev.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kalvi::testing {

using Bytes = std::vector<std::uint8_t>;

struct Endpoint {
    std::uint8_t address;     // bit 7 set: IN
    std::uint8_t attributes;  // 2 bulk, 3 interrupt
    std::uint16_t maxPacket;
};

struct DeviceSetup {
    std::string sysname;  // "usb1" for a root hub, else "B-P.P"
    int devnum = 0;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::uint8_t interfaceClass = 0xFF;
    std::vector<Endpoint> endpoints;  // of interface 0
    std::string kernelDriver;         // bound to interface 0 at plug-in; empty: none
    bool answersIoctls = true;        // false: a node nobody serves
    bool configured = true;           // false: no configuration active yet
    bool listsConfiguration = true;   // false: the device descriptor lists none
};

// A control request as it reached the device.
struct ControlRequest {
    std::uint8_t requestType;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::uint16_t length;
    bool operator==(const ControlRequest&) const = default;
};

// One OUT URB as it reached the device.
struct BulkWrite {
    std::uint8_t endpoint;
    Bytes data;
};

class EmulatedDevice {
public:
    explicit EmulatedDevice(DeviceSetup setup);
    ~EmulatedDevice();
    const DeviceSetup& Setup() const { return setup_; }

    // What the host did.
    std::vector<ControlRequest> ControlRequests();
    std::vector<BulkWrite> Writes();
    std::vector<std::uint8_t> InEndpointsPending();  // endpoint of every IN URB waiting for data
    std::string Driver();                            // bound to interface 0 now
    std::vector<std::string> DriverLog();            // "detach cp210x", "claim", "release", "attach"
    bool Claimed();

    // What the device does.
    void Send(const Bytes& bytes);   // queued until IN URBs take them
    void HoldWrites(bool hold);      // OUT URBs stay pending until discarded
    void StallControl(bool stall);   // every control request is refused
    void ClaimElsewhere(bool held);  // another program has claimed interface 0
    void SetControlAnswer(const Bytes& answer);  // for device-to-host requests
    void Vanish();                   // flying URBs end with -ESHUTDOWN, ioctls fail with ENODEV

    // Waits until pred holds, at most limit. pred runs under the device's
    // lock and may use the *Locked accessors. The device changes through
    // the host's ioctls, which arrive on umockdev's thread.
    bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::size_t PendingInLocked() const { return pendingIn_.size(); }
    // Everything sent has been handed to the host and reaped.
    bool AllDeliveredLocked() const { return toSend_.empty() && done_.empty(); }

    UMockdevIoctlBase* Handler() const { return handler_; }

private:
    // The interface goes to usbfs (the program); called with the lock held.
    bool Claim(UMockdevIoctlClient* client);
    struct Completion {
        UMockdevIoctlData* urb;  // referenced
        int status;
        Bytes data;              // IN data, or for OUT the length only matters
        int actualLength;
        bool control;
    };
    struct Pending {
        UMockdevIoctlData* urb;  // referenced
        unsigned long clientAddress;
        std::uint8_t endpoint;
        int bufferLength;
    };

    static gboolean OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
    bool HandleIoctl(UMockdevIoctlClient* client);
    void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void FeedLocked();

    DeviceSetup setup_;
    UMockdevIoctlBase* handler_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ControlRequest> controls_;
    std::vector<BulkWrite> writes_;
    std::vector<std::string> driverLog_;
    std::string driver_;
    bool claimed_ = false;
    bool gone_ = false;
    bool holdWrites_ = false;
    bool stallControl_ = false;
    bool claimedElsewhere_ = false;
    Bytes controlAnswer_;
    Bytes toSend_;
    std::deque<Pending> pendingIn_;
    std::deque<Pending> pendingOut_;
    std::deque<Completion> done_;
};

class UsbTestbed {
public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    // Adds a device; after libusb has started this is a plug-in.
    EmulatedDevice& Plug(const DeviceSetup& setup);
    // The device leaves: its node stops answering and udev reports the
    // removal.
    void Unplug(EmulatedDevice& device);

    UMockdevTestbed* Testbed() const { return testbed_; }
    std::string RootDir() const;

private:
    UMockdevTestbed* testbed_;
    std::vector<std::unique_ptr<EmulatedDevice>> devices_;
};

// The program box as plugged in: interface 0 of the vendor class with an
// interrupt endpoint ahead of its bulk pair, bound to the serial driver.
DeviceSetup ProgramBoxSetup(const std::string& sysname, int devnum);
// Bus 1's root hub.
DeviceSetup RootHubSetup();
// Something else on the bus.
DeviceSetup KeyboardSetup(const std::string& sysname, int devnum);

}  // namespace kalvi::testing
