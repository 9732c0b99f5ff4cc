// What a USB layer can say of itself for a bug report: which layer it is
// and the version of what it stands on (libusb's, the maker's library's,
// the browser's WebUSB). A layer that cannot tell says nothing.
#pragma once

#include <string>

#include "usb/vendor_library.h"

namespace kalvi {

class UsbLayerFacts {
public:
    virtual ~UsbLayerFacts() = default;

    // One line, e.g. "libusb 1.0.26.11724"; called on the front end's
    // thread, never while a call into the layer runs, and it reaches no
    // device.
    virtual std::string LayerFacts() const = 0;
};

// The layer's line, or "?" when it gives none.
inline std::string UsbLayerFactsOf(const VendorUsbLibrary& library) {
    const auto* source = dynamic_cast<const UsbLayerFacts*>(&library);
    const std::string facts = source != nullptr ? source->LayerFacts() : std::string();
    return facts.empty() ? std::string("?") : facts;
}

}  // namespace kalvi
