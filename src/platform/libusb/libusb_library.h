// The vendor library on libusb-1.0: real program boxes on the machine's USB
// buses. CreateSystemUsbLibrary() gives it with the defaults; tests build
// it with their own options.
#pragma once

#include <chrono>
#include <memory>

#include "usb/vendor_library.h"

namespace kalvi {

struct LibusbOptions {
    // Find arrivals and removals by listing the devices every pollPeriod
    // instead of through libusb's hot-plug events. Used anyway where libusb
    // has no hot-plug support.
    bool pollForDevices = false;
    std::chrono::milliseconds pollPeriod{1000};
    // Print every control request and open failure on stderr.
    bool trace = false;
    // How long a cancelled transfer may take to be reported before it is
    // given up (and its handle closed, so that it cannot still complete).
    // libusb reports every transfer, so this only bounds a misbehaving
    // stack.
    std::chrono::milliseconds reportGrace{1000};
};

// Defaults, with the trace switched on by KALVI_USB_DEBUG=1.
LibusbOptions DefaultLibusbOptions();

// Never null. When libusb cannot start, every operation fails and the
// trace says why.
std::unique_ptr<VendorUsbLibrary> CreateLibusbLibrary(const LibusbOptions& options);

}  // namespace kalvi
