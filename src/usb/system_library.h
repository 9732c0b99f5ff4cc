// The USB layer of the machine the program runs on; which one is decided
// by what is linked (libusb-1.0, or a layer that sees no device).
#pragma once

#include <memory>

#include "usb/vendor_library.h"

namespace kalvi {

std::unique_ptr<VendorUsbLibrary> CreateSystemUsbLibrary();

// For a process about to end at once (a termination signal it cannot wait
// out): lets every USB device the system's layer holds go, so that the
// system gives it back to its own driver. From any thread, never from a
// signal handler; nothing is freed, and the layer must not be used after.
void ReleaseSystemUsbDevicesForExit();

}  // namespace kalvi
