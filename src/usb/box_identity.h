// The USB ids that tell a program box from the other devices of its chip
// maker, shared by every USB layer (the system's and the simulated one), so
// that all of them count the same devices as the box's class.
#pragma once

#include <cstdint>

namespace kalvi {

inline constexpr std::uint16_t PROGRAM_BOX_VENDOR_ID = 0x10C4;
inline constexpr std::uint16_t PROGRAM_BOX_PRODUCT_ID = 0xEA61;
inline constexpr std::uint8_t VENDOR_SPECIFIC_INTERFACE_CLASS = 0xFF;

// The chip maker's USB-to-UART bridges under its own vendor id: the factory
// ids of its single, dual and quad bridges, and the ids its driver updates
// give them. They sit on many development boards and cables, with a
// vendor-specific interface like the box's, and a program box is never one
// of them.
inline constexpr std::uint16_t USB_SERIAL_BRIDGE_IDS[] = {0xEA60, 0xEA63, 0xEA70, 0xEA71, 0xEA7A, 0xEA7B};

constexpr bool IsUsbSerialBridge(std::uint16_t vendorId, std::uint16_t productId) {
    if (vendorId != PROGRAM_BOX_VENDOR_ID) return false;
    for (std::uint16_t id : USB_SERIAL_BRIDGE_IDS)
        if (id == productId) return true;
    return false;
}

// Whether a device is taken for a program box: the box's own ids, or an
// older box that enumerates under another product id of the same vendor
// with a vendor-specific interface, never one of the bridges.
// vendorSpecificInterface is 1 when the device offers an interface of the
// vendor-specific class, 0 when it offers none, -1 when its configuration
// cannot be read (it is then given the benefit of the doubt).
constexpr bool IsProgramBoxDevice(std::uint16_t vendorId, std::uint16_t productId, int vendorSpecificInterface) {
    if (vendorId != PROGRAM_BOX_VENDOR_ID) return false;
    if (productId == PROGRAM_BOX_PRODUCT_ID) return true;
    if (IsUsbSerialBridge(vendorId, productId)) return false;
    return vendorSpecificInterface != 0;
}

}  // namespace kalvi
