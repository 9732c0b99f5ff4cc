// How a USB device is named and classed towards the front end: the link
// name that GetDeviceString gives and that arrival and removal
// notifications carry, so a removal can be matched with the box that was
// opened, and which devices the front end hears of at all.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <string>

#include "usb/box_identity.h"
#include "usb/vendor_library.h"

namespace kalvi::usbx {

// "B-P.P.P": the bus, then the chain of hub ports down to the device, as
// Linux names the device in sysfs; "usbB" for the root hub of bus B. It
// stays the same while the device stays in its port, across re-plugging.
std::string FormatDevicePath(std::uint8_t bus, const std::uint8_t* ports, int portCount);
std::string DevicePath(libusb_device* dev);

bool IsProgramBox(libusb_device* dev);

// The program box's class: the only devices whose arrival and removal
// reach the front end. The front end takes any arrival that discovery
// cannot match and open for a box with firmware too old to update, so a
// mouse, a keyboard or a serial adapter plugged in must never reach it. On
// Windows the program hears only of devices of the box driver's
// device-interface class; Linux has no such class, so the descriptors
// decide, counting only what can be a program box:
//   - the program box itself (10C4:EA61), always;
//   - not the chip maker's USB-serial bridges (IsUsbSerialBridge):
//     they have a vendor-specific interface too, and sit on many
//     development boards and cables; a box is never one of them, and
//     taking one for a box would warn of old firmware, disable PROGRAM BOX
//     and take the serial port from a terminal using it;
//   - any other device of the box's vendor (10C4) with a vendor-specific
//     interface (class 0xFF) in its active configuration, or in its first
//     when none is active: a box whose old firmware enumerates with another
//     product id looks like this, and the user must be told to update it;
//   - nothing else: mice and keyboards (HID), hubs, storage, and every
//     device of another vendor, whatever its interfaces.
// When no configuration can be read, the ids alone decide: a device of the
// box's vendor that is not a bridge counts. Missing a box leaves the user
// without a word about it, while a spare notification costs at most one
// warning too many.
struct BoxClassing {
    bool member = false;
    const char* why = "";  // for the trace
};
BoxClassing ClassifyForProgramBox(libusb_device* dev);

// A notification of a program-box-class device: it carries the box's
// interface class, as every notification the front end receives does.
DeviceChange MakeDeviceChange(UINT event, const std::string& path);

}  // namespace kalvi::usbx
