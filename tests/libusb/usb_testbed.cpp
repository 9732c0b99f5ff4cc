/*
 * Builds the emulated bus on umockdev's single process-wide test bed. Each Plug turns a
 * DeviceSetup into a device node answered by an EmulatedDevice, plus a sysfs record that carries
 * its descriptors. Unplug or the destructor takes both away again. Devices are kept in plug order,
 * in slots that outlive an unplug, so the references handed out stay valid until the UsbTestbed
 * goes. Only one UsbTestbed may exist at a time and it must run under umockdev-wrapper; the root
 * hub is always plugged first, which makes it the front slot.
 */
#include "usb_testbed.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kalvi::testing {
namespace {

// Appends a 16-bit value low byte first, as USB descriptors store it: 0x0200 becomes 00 02.
void Put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Device descriptor and the one configuration, as the kernel keeps them in
// the sysfs "descriptors" file (bus byte order).
Bytes Descriptors(const DeviceSetup& setup) {
    // Interface class 0x09 is the USB hub class, used only by the root hub setup; the device
    // class, protocol and configuration attributes follow it.
    const bool hub = setup.interfaceClass == 0x09;
    // The 18-byte device descriptor. For a setup that lists no configuration, its last byte, the
    // configuration count, is 0 and nothing follows it.
    Bytes out{18, 0x01};
    Put16(out, 0x0200);
    out.insert(out.end(), {static_cast<std::uint8_t>(hub ? 0x09 : 0x00), 0x00, static_cast<std::uint8_t>(hub ? 0x01 : 0x00), 64});
    Put16(out, setup.vendor);
    Put16(out, setup.product);
    Put16(out, 0x0100);
    out.insert(out.end(), {1, 2, 3, static_cast<std::uint8_t>(setup.listsConfiguration ? 1 : 0)});
    if (!setup.listsConfiguration) return out;

    // The total length covers the configuration, its single interface and each 7-byte endpoint
    // descriptor: the program box's three endpoints give 9 + 9 + 21 = 39.
    const std::uint16_t total = static_cast<std::uint16_t>(9 + 9 + 7 * setup.endpoints.size());
    out.insert(out.end(), {9, 0x02});
    Put16(out, total);
    out.insert(out.end(), {1, 1, 0, static_cast<std::uint8_t>(hub ? 0xE0 : 0x80), 50});
    out.insert(out.end(), {9, 0x04, 0, 0, static_cast<std::uint8_t>(setup.endpoints.size()), setup.interfaceClass, 0, 0, 0});
    for (const Endpoint& ep : setup.endpoints) {
        out.insert(out.end(), {7, 0x05, ep.address, ep.attributes});
        Put16(out, ep.maxPacket);
        // Attribute type 0x03 marks an interrupt endpoint, which gets a polling interval of 12;
        // bulk endpoints get 0.
        out.push_back(ep.attributes == 0x03 ? 12 : 0);
    }
    return out;
}

// Lowercase hex, two digits per byte with no separators: {0x12, 0x01} gives "1201", the form an H:
// line of the record in Plug holds.
std::string Hex(const Bytes& bytes) {
    std::string text;
    char digits[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

// Device 4 on bus 1 gives "bus/usb/001/004", relative both to /dev and to umockdev's ioctl
// directory.
std::string NodeName(int devnum) {
    char name[32];
    std::snprintf(name, sizeof name, "bus/usb/001/%03d", devnum);
    return name;
}

// The root hub's sysname "usb1" is the top of the tree and every other device hangs below it, so
// "1-3" gives "/devices/usb1/1-3".
std::string SysPath(const DeviceSetup& setup) {
    return setup.sysname == "usb1" ? "/devices/usb1" : "/devices/usb1/" + setup.sysname;
}

// Made on first use, never destroyed (see UsbTestbed).
UMockdevTestbed* SharedTestbed() {
    // A function-local static, so the test bed is made once for the process and every later
    // UsbTestbed reuses it.
    static UMockdevTestbed* testbed = umockdev_testbed_new();
    return testbed;
}

// Set while a UsbTestbed exists; a second constructor throws instead of sharing the bed.
bool g_bedInUse = false;

}  // namespace

DeviceSetup ProgramBoxSetup(const std::string& sysname, int devnum) {
    DeviceSetup setup;
    setup.sysname = sysname;
    setup.devnum = devnum;
    setup.vendor = 0x10C4;
    setup.product = 0xEA61;
    setup.endpoints = {{0x83, 0x03, 8}, {0x82, 0x02, 64}, {0x02, 0x02, 64}};
    setup.kernelDriver = "cp210x";
    return setup;
}

DeviceSetup UsbSerialBridgeSetup(const std::string& sysname, int devnum, std::uint16_t product) {
    DeviceSetup setup;
    setup.sysname = sysname;
    setup.devnum = devnum;
    setup.vendor = 0x10C4;
    setup.product = product;
    setup.endpoints = {{0x81, 0x02, 64}, {0x01, 0x02, 64}};
    setup.kernelDriver = "cp210x";
    return setup;
}

DeviceSetup RootHubSetup() {
    DeviceSetup setup;
    setup.sysname = "usb1";
    setup.devnum = 1;
    setup.vendor = 0x1D6B;
    setup.product = 0x0002;
    setup.interfaceClass = 0x09;
    setup.endpoints = {{0x81, 0x03, 4}};
    setup.kernelDriver = "hub";
    setup.answersIoctls = false;
    return setup;
}

DeviceSetup KeyboardSetup(const std::string& sysname, int devnum) {
    DeviceSetup setup;
    setup.sysname = sysname;
    setup.devnum = devnum;
    setup.vendor = 0x046D;
    setup.product = 0xC31C;
    setup.interfaceClass = 0x03;
    setup.endpoints = {{0x81, 0x03, 8}};
    setup.kernelDriver = "usbhid";
    setup.answersIoctls = false;
    return setup;
}

// Checks the wrapper first, then the one-at-a-time rule. The root hub is plugged before anything
// else so that RootHub() finds it at the front.
UsbTestbed::UsbTestbed() : testbed_(SharedTestbed()) {
    if (!umockdev_in_mock_environment()) throw std::runtime_error("run under umockdev-wrapper");
    if (g_bedInUse) throw std::logic_error("one UsbTestbed at a time");
    g_bedInUse = true;
    Plug(RootHubSetup());
}

UsbTestbed::~UsbTestbed() {
    // Children before their parent, the root hub last.
    for (auto it = devices_.rbegin(); it != devices_.rend(); ++it)
        if (it->plugged) Remove(*it);
    // Clearing destroys every EmulatedDevice, so the references returned by Plug end here.
    devices_.clear();
    g_bedInUse = false;
}

std::string UsbTestbed::RootDir() const {
    // umockdev hands back a newly allocated string, which is copied and then freed with g_free.
    gchar* dir = umockdev_testbed_get_root_dir(testbed_);
    std::string text = dir;
    g_free(dir);
    return text;
}

EmulatedDevice& UsbTestbed::Plug(const DeviceSetup& setup) {
    // The device lives on the heap, so the reference returned stays valid while devices_ grows.
    auto device = std::make_unique<EmulatedDevice>(setup);
    const std::string node = NodeName(setup.devnum);
    // The node must answer before udev announces the device.
    if (setup.answersIoctls) {
        umockdev_testbed_attach_ioctl(testbed_, ("/dev/" + node).c_str(), device->Handler(), nullptr);
        // Waiting here keeps a node that is removed quickly from being detached before umockdev
        // accepts on it.
        AwaitListener(*device, RootDir() + "/ioctl/dev/" + node);
    }
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "E: BUSNUM=001\nE: DEVNUM=%03d\n", setup.devnum);
    // A umockdev record: P: is the sysfs path, N: the node, E: udev properties, A: attributes and
    // H: the binary descriptors in hex. bConfigurationValue is left empty for an unconfigured
    // device, and the root hub reports speed 480 where every other device reports 12.
    const std::string text = "P: " + SysPath(setup) + "\nN: " + node + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" +
                             "E: DRIVER=usb\n" + numbers + "E: DEVNAME=/dev/" + node + "\n" +
                             "A: busnum=1\\n\nA: devnum=" + std::to_string(setup.devnum) + "\\n\n" +
                             "A: bConfigurationValue=" + (setup.configured ? "1" : "") + "\\n\n" +
                             "A: speed=" + (setup.sysname == "usb1" ? "480" : "12") + "\\n\n" +
                             "H: descriptors=" + Hex(Descriptors(setup)) + "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, text.c_str(), &error)) {
        std::string message = error != nullptr ? error->message : "unknown";
        g_clear_error(&error);
        // When the record is refused, the handler attached above is detached again, so nothing of
        // this setup stays in the bed.
        if (setup.answersIoctls) umockdev_testbed_detach_ioctl(testbed_, ("/dev/" + node).c_str(), nullptr);
        throw std::runtime_error("umockdev refused " + setup.sysname + ": " + message);
    }
    // Only now, with the node file in place, is it replaced by the FIFO that signals reapable
    // URBs.
    if (setup.answersIoctls) device->ServeNode(RootDir() + "/dev/" + node);
    // The slots keep plug order, which the destructor walks backwards.
    devices_.push_back(Slot{std::move(device), true});
    return *devices_.back().device;
}

// umockdev starts accepting on a node's socket on its own thread, a moment
// after attaching it; a node detached before that keeps its socket open for
// good. One connection, seen through, shows the accepting has begun.
void UsbTestbed::AwaitListener(EmulatedDevice& device, const std::string& socketPath) {
    // If the socket or the connect fails, the function returns without waiting.
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // OnClientConnected counts a successful connect, so waiting for the count to rise shows that
    // umockdev's thread has accepted it.
    if (sock >= 0 && connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        device.WaitUntil([&] { return device.ConnectsLocked() > 0; });
    if (sock >= 0) close(sock);
}

void UsbTestbed::Unplug(EmulatedDevice& device) {
    for (Slot& slot : devices_) {
        // Only the slot holding this device while plugged matches; an unknown or already unplugged
        // device leaves the bed unchanged.
        if (slot.device.get() != &device || !slot.plugged) continue;
        // Vanish runs before udev's remove event is sent.
        device.Vanish();
        umockdev_testbed_uevent(testbed_, ("/sys" + SysPath(device.Setup())).c_str(), "remove");
        // The slot itself stays, so the EmulatedDevice remains readable.
        Remove(slot);
        return;
    }
}

void UsbTestbed::Remove(Slot& slot) {
    const DeviceSetup& setup = slot.device->Setup();
    // Devices without an ioctl handler, such as the root hub and the keyboard, have no node to
    // detach and no FIFO to close.
    if (setup.answersIoctls) {
        umockdev_testbed_detach_ioctl(testbed_, ("/dev/" + NodeName(setup.devnum)).c_str(), nullptr);
        slot.device->ReleaseNode();
    }
    umockdev_testbed_remove_device(testbed_, ("/sys" + SysPath(setup)).c_str());
    // Marked so the destructor does not remove the device a second time.
    slot.plugged = false;
}

}  // namespace kalvi::testing
