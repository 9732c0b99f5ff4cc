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

}  // namespace kalvi
