#include "platform/libusb/device_path.h"

#include <cstdio>

namespace kalvi::usbx {

std::string FormatDevicePath(std::uint8_t bus, const std::uint8_t* ports, int portCount) {
    char text[64];
    int n = portCount <= 0 ? std::snprintf(text, sizeof text, "usb%u", bus) : std::snprintf(text, sizeof text, "%u", bus);
    for (int i = 0; i < portCount && n > 0 && n < static_cast<int>(sizeof text); ++i)
        n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "%c%u", i == 0 ? '-' : '.', ports[i]);
    return text;
}

std::string DevicePath(libusb_device* dev) {
    std::uint8_t ports[8];  // USB allows at most 7 tiers
    const int count = libusb_get_port_numbers(dev, ports, sizeof ports);
    return FormatDevicePath(libusb_get_bus_number(dev), ports, count);
}

bool IsProgramBox(libusb_device* dev) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(dev, &descriptor) != LIBUSB_SUCCESS) return false;
    return descriptor.idVendor == PROGRAM_BOX_VENDOR_ID && descriptor.idProduct == PROGRAM_BOX_PRODUCT_ID;
}

DeviceChange MakeDeviceChange(UINT event, const std::string& path, bool programBox) {
    DeviceChange change;
    change.event = event;
    change.devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    change.classGuid = programBox ? PROGRAM_BOX_INTERFACE_CLASS : GENERIC_USB_INTERFACE_CLASS;
    change.name = path;
    return change;
}

}  // namespace kalvi::usbx
