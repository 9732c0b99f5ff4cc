// A USB bus emulated below libusb: umockdev provides sysfs, the device
// nodes and the udev events, and an EmulatedDevice behind each node answers
// the kernel's usbfs ioctls. Needs the process to run under
// umockdev-wrapper.
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulated_device.h"

namespace kalvi::testing {

// One at a time. umockdev keeps a socket and an event descriptor for every
// test bed it ever made, so one umockdev test bed serves the whole process
// and each UsbTestbed takes away everything it added to it.
class UsbTestbed {
public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    // Adds a device; after libusb has started this is a plug-in.
    EmulatedDevice& Plug(const DeviceSetup& setup);
    // The device leaves: its URBs end, udev reports the removal, its node
    // and sysfs entry go. The EmulatedDevice stays readable until the bed
    // goes; its sysname and devnum may be plugged again.
    void Unplug(EmulatedDevice& device);

    std::string RootDir() const;
    // Bus 1's root hub, plugged in by the constructor.
    EmulatedDevice& RootHub() { return *devices_.front().device; }

private:
    struct Slot {
        std::unique_ptr<EmulatedDevice> device;
        bool plugged;
    };
    void Remove(Slot& slot);
    static void AwaitListener(EmulatedDevice& device, const std::string& socketPath);

    UMockdevTestbed* testbed_;
    std::vector<Slot> devices_;
};

// The program box as plugged in: interface 0 of the vendor class with an
// interrupt endpoint ahead of its bulk pair, bound to the serial driver.
DeviceSetup ProgramBoxSetup(const std::string& sysname, int devnum);
// A product id a box with old firmware might enumerate with: the box's
// vendor, not the box's product, none of the vendor's serial bridges.
inline constexpr std::uint16_t OLD_FIRMWARE_PRODUCT_ID = 0x8A31;
// One of the chip maker's USB-serial bridges, as on a development board:
// one vendor-specific interface with a bulk pair, bound to the serial
// driver.
DeviceSetup UsbSerialBridgeSetup(const std::string& sysname, int devnum, std::uint16_t product);
// Bus 1's root hub.
DeviceSetup RootHubSetup();
// Something else on the bus.
DeviceSetup KeyboardSetup(const std::string& sysname, int devnum);

}  // namespace kalvi::testing
