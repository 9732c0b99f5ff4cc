// What the user is told when a device cannot be opened.
#pragma once

#include <string>

namespace kalvi::usbx {

// libusbError: the libusb error of the failing step; programBox: whether
// the device is a program box; path: its link name.
std::string OpenProblemText(int libusbError, bool programBox, const std::string& path);

}  // namespace kalvi::usbx
