// The program boxes attached now, by the IDs that name them while they stay
// in their sockets: the device path the USB layer gives (on Linux the bus
// and port path such as "1-1.4"). The maker's other devices, its USB-serial
// bridges among them, are no program box.
#pragma once

#include <string>
#include <vector>

#include "usb/link.h"

namespace kalvi {

// In the library's order; one count, under one hold of g_usbLock. A box
// whose path cannot be read has no ID and is left out.
std::vector<std::string> ListProgramBoxes(UsbLink& link);

// An attached box, and whether it could be opened just now.
struct ProgramBoxEntry {
    std::string id;
    bool opens = false;
    std::string problem;  // why not, when the USB layer says; empty otherwise
};

// The attached boxes, each opened and closed again at once to see whether
// it can be used, all under one hold of g_usbLock. openId: the box this
// program has open already, which counts as one that opens and is left
// alone (a second open of a claimed box fails).
std::vector<ProgramBoxEntry> TryProgramBoxes(UsbLink& link, const std::string& openId);

}  // namespace kalvi
