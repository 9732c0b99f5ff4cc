// What the user is told when a device cannot be opened.
#pragma once

#include "app/catalogue.h"
#include "app/guidance.h"
#include <string>
#include <vector>

#include "platform/libusb/device_node.h"

namespace kalvi::usbx {

// Where the user reads how to let the program open the box.
inline constexpr const char* PERMISSIONS_HELP = N_("man kalvi-cli, section USB PERMISSIONS");

// libusbError: the libusb error of the failing step; programBox: whether
// the device is a program box; path: its link name; holders: the processes
// that have its node open, which name who is using a busy device.
std::string OpenProblemText(int libusbError, bool programBox, const std::string& path,
                            const std::vector<NodeHolder>& holders = {});

}  // namespace kalvi::usbx
