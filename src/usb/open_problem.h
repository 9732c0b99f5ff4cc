// Why an open failed, from a USB layer that can tell. A bare status makes
// a program box that is plugged in but not accessible look absent; the
// layer's text tells the user what to do about it instead.
#pragma once

#include <string>

#include "usb/vendor_library.h"

namespace kalvi {

class UsbOpenProblem {
public:
    virtual ~UsbOpenProblem() = default;

    // Text for the user about the last Open since the last GetNumDevices
    // that failed for a reason worth telling; empty when there was none or
    // when a later Open succeeded.
    virtual std::string LastOpenProblem() const = 0;
};

// The library's explanation, or empty when it gives none.
inline std::string LastOpenProblem(const VendorUsbLibrary& library) {
    const auto* source = dynamic_cast<const UsbOpenProblem*>(&library);
    return source != nullptr ? source->LastOpenProblem() : std::string();
}

}  // namespace kalvi
