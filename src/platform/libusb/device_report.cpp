/*
 * Builds the USB part of a bug report: the library and kernel versions, whether the device-node
 * folder exists, and a UsbDeviceReport for each device of the program box's vendor, in bus and
 * port order. ReportUsb uses its own libusb context and device list for one call and releases both
 * on every return. For each device it records ids, path, classing, the first interface's class,
 * the kernel driver bound as sysfs shows it, and the node's facts. Only devices of the box's class
 * are also opened and claimed, and only for them are holders and an open-problem text gathered.
 */
#include "platform/libusb/device_report.h"

#include <libusb.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/libusb/device_path.h"
#include "platform/libusb/open_problem_text.h"

namespace kalvi::usbx {
namespace {

struct ConfigFacts {
    int value = 1;  // bConfigurationValue: part of the interfaces' sysfs names
    // Stays -1 when no interface numbered 0 is found.
    int interfaceClass = -1;
};

ConfigFacts ReadConfig(libusb_device* dev) {
    ConfigFacts facts;
    libusb_config_descriptor* config = nullptr;
    // Falls back to the first configuration when none is active, as classification does; if
    // neither can be read, the defaults stand.
    if (libusb_get_active_config_descriptor(dev, &config) != LIBUSB_SUCCESS &&
        libusb_get_config_descriptor(dev, 0, &config) != LIBUSB_SUCCESS)
        return facts;
    facts.value = config->bConfigurationValue;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        // Only interface 0's first alternate setting is reported, the interface TryOpen claims.
        if (interface.num_altsetting < 1 || interface.altsetting[0].bInterfaceNumber != 0) continue;
        facts.interfaceClass = interface.altsetting[0].bInterfaceClass;
        break;
    }
    libusb_free_config_descriptor(config);
    return facts;
}

// libusb only says whether some kernel driver is bound, and only to whoever
// may open the device; sysfs names it, to everyone. The interface is a
// directory of the device: <path>/<path>:<configuration>.<interface>.
std::string InterfaceDriver(const std::string& path, int configValue) {
    // Path 1-2 with configuration 1 gives /sys/bus/usb/devices/1-2/1-2:1.0/driver.
    const std::string link =
        "/sys/bus/usb/devices/" + path + "/" + path + ":" + std::to_string(configValue) + ".0/driver";
    char target[PATH_MAX];
    // readlink writes no terminator, so the length n builds the string. A missing link, as when no
    // driver is bound, gives an empty name.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    const std::string text(target, static_cast<std::size_t>(n));
    const std::size_t slash = text.rfind('/');
    // The driver's name is the last component of the link target.
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Opens, claims interface 0 with the kernel driver detached, as the
// program's own open does, and lets go at once.
void TryOpen(libusb_device* dev, UsbDeviceReport* report) {
    libusb_device_handle* handle = nullptr;
    int r = libusb_open(dev, &handle);
    if (r != LIBUSB_SUCCESS) {
        report->openError = r;
        report->openStep = "open";
    } else {
        const int active = libusb_kernel_driver_active(handle, 0);
        // A negative result, an error, leaves kernelDriverActive as it was.
        if (active == 0 || active == 1) report->kernelDriverActive = active;
        // Auto-detach lets the claim succeed over a bound kernel driver and hands the interface
        // back to it on release.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        r = libusb_claim_interface(handle, 0);
        if (r == LIBUSB_SUCCESS) {
            libusb_release_interface(handle, 0);
        } else {
            report->openError = r;
            report->openStep = "claim interface 0";
        }
        libusb_close(handle);
    }
    // r holds the last step's result, so opens needs both the open and the claim to succeed.
    report->opens = r == LIBUSB_SUCCESS;
    if (report->opens) return;
    report->openErrorName = libusb_error_name(r);
}

// Bus, then the port chain: the order of the buses themselves, the same
// from one run to the next.
std::vector<int> Topology(libusb_device* dev) {
    std::uint8_t ports[8];
    const int count = libusb_get_port_numbers(dev, ports, sizeof ports);
    // Vectors compare element by element, so {1, 2} sorts before {1, 2, 1}, and both sort before
    // {1, 3}.
    std::vector<int> key{libusb_get_bus_number(dev)};
    for (int i = 0; i < count; ++i) key.push_back(ports[i]);
    return key;
}

}  // namespace

std::string LibusbVersion() {
    const libusb_version* version = libusb_get_version();
    return std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
           std::to_string(version->micro) + "." + std::to_string(version->nano) + version->rc;
}

std::string KernelVersion() {
    utsname names{};
    // Empty when uname fails.
    if (uname(&names) != 0) return {};
    return std::string(names.sysname) + " " + names.release;
}

UsbReport ReportUsb(const SystemPlaces& places) {
    UsbReport usb;
    usb.deviceNodes = places.deviceNodes;
    struct stat folder {};
    // True only for an existing directory.
    usb.deviceNodesExist = stat(places.deviceNodes.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
    usb.libusbVersion = LibusbVersion();
    usb.kernel = KernelVersion();

    libusb_context* ctx = nullptr;
    int r = libusb_init(&ctx);
    if (r != LIBUSB_SUCCESS) {
        usb.error = std::string("libusb cannot start: ") + libusb_error_name(r);
        return usb;
    }
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    if (n < 0) {
        usb.error = std::string("libusb cannot list the USB devices: ") + libusb_error_name(static_cast<int>(n));
        libusb_exit(ctx);
        return usb;
    }
    // Counts every device listed, not only the vendor's.
    usb.devicesSeen = static_cast<int>(n);
    std::vector<std::pair<std::vector<int>, libusb_device*>> members;
    // Every device of the box's vendor is reported, whether it is in the box's class or not;
    // classing.why records which way it went.
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) == LIBUSB_SUCCESS &&
            descriptor.idVendor == PROGRAM_BOX_VENDOR_ID)
            members.emplace_back(Topology(list[i]), list[i]);
    }
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    for (const auto& [key, dev] : members) {
        UsbDeviceReport report;
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(dev, &descriptor) == LIBUSB_SUCCESS) {
            report.vendorId = descriptor.idVendor;
            report.productId = descriptor.idProduct;
        }
        report.path = DevicePath(dev);
        report.programBox = IsProgramBox(dev);
        const BoxClassing classing = ClassifyForProgramBox(dev);
        report.boxClass = classing.member;
        report.classedAs = classing.why;
        const ConfigFacts config = ReadConfig(dev);
        report.interfaceClass = config.interfaceClass;
        report.kernelDriver = InterfaceDriver(report.path, config.value);
        report.node = ReadDeviceNode(places, libusb_get_bus_number(dev), libusb_get_device_address(dev));
        if (report.boxClass) {
            // Only devices of the box's class are opened, so no other device has a kernel driver
            // detached here.
            TryOpen(dev, &report);
            // Looked for once the report's own handle is closed, so that only
            // who else has the node open is named.
            report.holders = NodeHolders(places, report.node.path);
            // The problem text is written only when the open or the claim failed.
            if (!report.opens)
                report.problem = OpenProblemText(report.openError, report.programBox, report.path, report.holders);
        }
        usb.devices.push_back(std::move(report));
    }
    // Freed with unref only now, since dev pointers from the list are used throughout the loop.
    libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    return usb;
}

}  // namespace kalvi::usbx
