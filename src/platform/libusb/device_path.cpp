/*
 * Turns a libusb device into the port-chain name that notifications carry, and decides from its
 * descriptors whether it counts as the program box's class. ClassifyForProgramBox tries the vendor
 * and product ids first and reads a configuration descriptor only for other devices of the box's
 * vendor. MakeDeviceChange wraps a path in a notification carrying the box's interface class.
 */
#include "platform/libusb/device_path.h"

#include <cstdio>

namespace kalvi::usbx {

std::string FormatDevicePath(std::uint8_t bus, const std::uint8_t* ports, int portCount) {
    char text[64];
    // With no ports, or when libusb reports an error as a negative count, the root hub's name is
    // used: bus 3 gives usb3, while bus 1 with ports 2 and 3 gives 1-2.3.
    int n = portCount <= 0 ? std::snprintf(text, sizeof text, "usb%u", bus) : std::snprintf(text, sizeof text, "%u", bus);
    // Stops appending once the text fills the buffer, where snprintf truncates.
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

namespace {

// -1: the configuration cannot be read.
int HasVendorSpecificInterface(libusb_device* dev) {
    libusb_config_descriptor* config = nullptr;
    // An unconfigured device has no active configuration; its first one is
    // what it will be configured with.
    if (libusb_get_active_config_descriptor(dev, &config) != LIBUSB_SUCCESS &&
        libusb_get_config_descriptor(dev, 0, &config) != LIBUSB_SUCCESS)
        return -1;
    bool found = false;
    // Any alternate setting of any interface counts, and the search stops at the first match.
    for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
        const libusb_interface& interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting && !found; ++a)
            found = interface.altsetting[a].bInterfaceClass == VENDOR_SPECIFIC_INTERFACE_CLASS;
    }
    libusb_free_config_descriptor(config);
    return found ? 1 : 0;
}

}  // namespace

BoxClassing ClassifyForProgramBox(libusb_device* dev) {
    libusb_device_descriptor descriptor{};
    // Checks run from cheapest to costliest; a device whose descriptor cannot be read is left out.
    if (libusb_get_device_descriptor(dev, &descriptor) != LIBUSB_SUCCESS) return {false, "no device descriptor"};
    if (descriptor.idVendor != PROGRAM_BOX_VENDOR_ID) return {false, "another vendor"};
    if (descriptor.idProduct == PROGRAM_BOX_PRODUCT_ID) return {true, "the program box"};
    if (IsUsbSerialBridge(descriptor.idVendor, descriptor.idProduct))
        return {false, "the box's vendor's USB-serial bridge, not a program box"};
    switch (HasVendorSpecificInterface(dev)) {
        case 1: return {true, "the box's vendor with a vendor-specific interface"};
        case 0: return {false, "the box's vendor without a vendor-specific interface"};
        default: return {true, "the box's vendor, configuration unreadable"};
    }
}

DeviceChange MakeDeviceChange(UINT event, const std::string& path) {
    DeviceChange change;
    change.event = event;
    change.devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    change.classGuid = PROGRAM_BOX_INTERFACE_CLASS;
    change.name = path;
    return change;
}

}  // namespace kalvi::usbx
