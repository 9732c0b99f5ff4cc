// Letting a box go for good. A USB layer may keep a box that the program
// closes for its next open (the libusb layer keeps it claimed, its serial
// driver detached, since the poll closes and opens the box every second).
// A box the program only tried, or turned away from for another one, must
// not stay held from other programs that way.
#pragma once

#include "usb/vendor_library.h"

namespace kalvi {

class UsbLetGo {
public:
    virtual ~UsbLetGo() = default;

    // Closes handle as Close does, and keeps nothing of its device for a
    // next open.
    virtual UsbStatus CloseAndLetGo(UsbHandle handle) = 0;
};

// The layer's own way where it keeps closed boxes, else its plain close.
inline UsbStatus CloseAndLetGo(VendorUsbLibrary& library, UsbHandle handle) {
    auto* layer = dynamic_cast<UsbLetGo*>(&library);
    return layer != nullptr ? layer->CloseAndLetGo(handle) : library.Close(handle);
}

}  // namespace kalvi
