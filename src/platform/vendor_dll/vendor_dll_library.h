// The vendor library on Windows: the chip maker's USB library, loaded at
// run time and called by ordinal. CreateSystemUsbLibrary() gives it with
// the defaults; tests build it with their own options.
#pragma once

#include <memory>
#include <string>

#include "usb/vendor_library.h"

namespace kalvi {

struct VendorDllOptions {
    // The library's file name (or a full path); empty: the maker's own.
    std::wstring fileName;
    // Print every call and its outcome on stderr.
    bool trace = false;
};

// Defaults, with the trace switched on by KALVI_USB_DEBUG=1.
VendorDllOptions DefaultVendorDllOptions();

// Never null. The library is loaded at the first call; when it cannot be
// loaded, or lacks one of its functions, every operation but the time-outs
// fails and LastOpenProblem (usb/open_problem.h) tells the user why.
std::unique_ptr<VendorUsbLibrary> CreateVendorDllLibrary(const VendorDllOptions& options);

}  // namespace kalvi
