// A look at the attached devices of the program box's class, for a bug
// report: what they are, which kernel driver holds them, and whether this
// program may open them and if not, why. Plain types: the front end that
// prints the report needs no libusb.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/libusb/device_node.h"

namespace kalvi::usbx {

struct UsbDeviceReport {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string path;              // as DevicePath names it: "1-1.4"
    bool programBox = false;       // the box itself (10C4:EA61), not merely of its class
    bool boxClass = false;         // of the box's class (ClassifyForProgramBox): the only ones tried
    std::string classedAs;         // why it belongs to the box's class, or not
    int interfaceClass = -1;       // of interface 0; -1 when no configuration can be read
    std::string kernelDriver;      // bound to interface 0, as sysfs names it; empty: none, or sysfs does not say
    int kernelDriverActive = -1;   // libusb's word once opened: 1 a kernel driver, 0 none; -1 not known
    bool opens = false;            // opened and interface 0 claimed, as the program does; never tried off the class
    int openError = 0;             // libusb error of the failing step (0 when it opens)
    std::string openErrorName;     // its name: "LIBUSB_ERROR_ACCESS"
    std::string openStep;          // the failing step: "open" or "claim interface 0"
    std::string problem;           // what the user is told when it does not open
    DeviceNodeFacts node;          // its node in /dev/bus/usb: who may open it, its seat
    std::vector<NodeHolder> holders;  // the user's processes that have its node open
};

// What the machine's USB looks like to this program.
struct UsbReport {
    std::string error;          // libusb cannot start or list the devices; nothing else is known then
    int devicesSeen = 0;        // every device libusb lists, hubs included
    std::string deviceNodes;    // the folder of the device nodes: /dev/bus/usb
    bool deviceNodesExist = false;
    std::string libusbVersion;  // "1.0.26.11724"
    std::string kernel;         // "Linux 6.1.0-18-amd64"
    // Every attached device of the box's vendor, in bus and port order.
    std::vector<UsbDeviceReport> devices;
};

// Those of the box's class (ClassifyForProgramBox) are each opened and
// their interface 0 claimed and let go at once, through a libusb context of
// its own. The claim takes the interface from its kernel driver as the
// program does, and letting go hands it back: a serial port on the box
// vanishes for that moment. The vendor's other devices (its USB-serial
// bridges, its HID devices) are listed only, never opened, so a terminal
// using one keeps its port.
UsbReport ReportUsb(const SystemPlaces& places = {});

}  // namespace kalvi::usbx
