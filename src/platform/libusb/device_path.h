// How a USB device is named and classed towards the front end: the link
// name that GetDeviceString gives and that arrival and removal
// notifications carry, so a removal can be matched with the box that was
// opened.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <string>

#include "usb/vendor_library.h"

namespace kalvi::usbx {

inline constexpr std::uint16_t PROGRAM_BOX_VENDOR_ID = 0x10C4;
inline constexpr std::uint16_t PROGRAM_BOX_PRODUCT_ID = 0xEA61;

// "B-P.P.P": the bus, then the chain of hub ports down to the device, as
// Linux names the device in sysfs; "usbB" for the root hub of bus B. It
// stays the same while the device stays in its port, across re-plugging.
std::string FormatDevicePath(std::uint8_t bus, const std::uint8_t* ports, int portCount);
std::string DevicePath(libusb_device* dev);

bool IsProgramBox(libusb_device* dev);

// A notification for dev: the box's interface class for a program box,
// the generic USB class for anything else.
DeviceChange MakeDeviceChange(UINT event, const std::string& path, bool programBox);

}  // namespace kalvi::usbx
