// The USB layer of the machine the program runs on; which one is decided
// by what is linked (libusb-1.0, or a layer that sees no device).
#pragma once

#include <memory>

#include "usb/vendor_library.h"

namespace kalvi {

std::unique_ptr<VendorUsbLibrary> CreateSystemUsbLibrary();

}  // namespace kalvi
