/*
 * Reports on the USB devices the program sees and on whether a program box can be opened, as text
 * or as JSON. RunDevices takes a UsbReport from usbx::ReportUsb and looks for the udev rule file
 * in a list of folders, each marked as read by udev or not. It then prints a block per device
 * through PrintText, or builds one JSON object with DeviceJson for each device and NoBoxReason
 * when no box opens. The exit status is 0 when a device that is a program box opens, and 1
 * otherwise.
 */
#include "cli/devices.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/json_output.h"
#include "platform/libusb/device_report.h"
#include "platform/libusb/open_problem_text.h"

namespace kalvi::cli {

namespace {

using Json = nlohmann::ordered_json;
using usbx::DeviceNodeFacts;
using usbx::UsbDeviceReport;
using usbx::UsbReport;

// Paths of the rule file, split by whether udev reads their folder; both are empty when no folder
// holds it.
struct RuleFound {
    std::vector<std::string> readBy;
    std::vector<std::string> notRead;
};

// Folders are checked in the order given, so the split lists keep that order; a path that is not a
// regular file, or cannot be checked, is skipped.
RuleFound FindRule(const std::vector<RulesFolder>& folders) {
    RuleFound found;
    std::vector<std::filesystem::path> seen;
    for (const RulesFolder& folder : folders) {
        const std::filesystem::path file = std::filesystem::path(folder.path) / UDEV_RULE_NAME;
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error)) continue;
        // /lib is /usr/lib on most systems now: one file, named once.
        const std::filesystem::path real = std::filesystem::canonical(file, error);
        // Same file reached twice (for example /lib linked to /usr/lib) is listed once; if
        // canonical fails, the file is listed without this check.
        if (!error && std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
        if (!error) seen.push_back(real);
        (folder.readByUdev ? found.readBy : found.notRead).push_back(file.string());
    }
    return found;
}

// Low 16 bits as four upper-case hex digits: 0x10C4 gives "10C4", 0x1 gives "0001".
std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
    return text;
}

// A named driver wins; otherwise kernelDriverActive is 1 (active but unnamed), 0 (none) or any
// other value (unknown).
std::string DriverText(const UsbDeviceReport& device) {
    if (!device.kernelDriver.empty()) return device.kernelDriver;
    if (device.kernelDriverActive == 1) return "one that sysfs does not name";
    if (device.kernelDriverActive == 0) return "none";
    return "none named in sysfs";
}

// Negative means the class could not be read; 0xFF gives "class 0xFF (vendor-specific)", 3 gives
// "class 0x03".
std::string InterfaceText(int interfaceClass) {
    if (interfaceClass < 0) return "class unknown (no configuration could be read)";
    char text[48];
    std::snprintf(text, sizeof text, "class 0x%02X%s", static_cast<unsigned>(interfaceClass),
                  interfaceClass == 0xFF ? " (vendor-specific)" : "");
    return text;
}

// Comma-separated; an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// Permission bits with setuid, setgid and sticky, as four octal digits: 0100660 gives "0660".
std::string Octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}

// Whether the program sees any USB at all: without it, "no box" means
// nothing.
std::string UsbText(const UsbReport& usb) {
    // A report error ends the line; with no device seen, whether the node directory exists
    // separates "not yet found" from "no USB at all"; otherwise the count is pluralised, 1 giving
    // "device" and 3 "devices".
    std::string text = "USB: libusb " + usb.libusbVersion + " on " + (usb.kernel.empty() ? "an unknown kernel" : usb.kernel);
    if (!usb.error.empty()) return text + "; " + usb.error;
    const std::string nodes = usb.deviceNodes;
    if (usb.devicesSeen == 0)
        return text + "; no USB device seen at all, not even a root hub, " +
               (usb.deviceNodesExist ? "though " + nodes + " exists"
                                     : "and " + nodes + " does not exist: this system gives the program no USB (a "
                                       "container or sandbox without the host's USB devices?)");
    text += "; " + std::to_string(usb.devicesSeen) + " USB device" + (usb.devicesSeen == 1 ? "" : "s") +
            " seen, hubs included; device nodes in " + nodes;
    if (!usb.deviceNodesExist) text += ": missing, so no device can be opened";
    return text;
}

// The ACL has three states: unreadable, readable but empty, or a list.
std::string NodeText(const DeviceNodeFacts& node) {
    if (!node.exists) return node.path + ": missing";
    std::string text = node.path + ", owner " + node.owner + ", group " + node.group + ", mode " + Octal(node.mode);
    if (!node.aclKnown) text += ", ACL unreadable";
    else if (node.acl.empty()) text += ", no ACL";
    else text += ", ACL " + Joined(node.acl);
    return text;
}

// An empty seat is read as missing udev data on the node.
std::string SeatText(const DeviceNodeFacts& node) {
    if (node.seat.empty()) return "unknown (no udev data on the node)";
    return node.seat + ", udev tags: " + (node.udevTags.empty() ? "none" : Joined(node.udevTags));
}

// Why no program box can be opened, for a user who reads one line.
std::string NoBoxReason(const UsbReport& usb) {
    // Checks in order: a report error; then the first program box that fails to open, with its
    // problem; then no USB device at all; then a box-class device that is not a program box; else
    // the plain absence.
    if (!usb.error.empty()) return usb.error;
    for (const UsbDeviceReport& device : usb.devices)
        if (device.programBox && !device.opens) return device.problem;
    if (usb.devicesSeen == 0)
        return "no program box (USB 10C4:EA61) is attached, and the program sees no USB device at all" +
               std::string(usb.deviceNodesExist ? "" : " (" + usb.deviceNodes + " does not exist)");
    for (const UsbDeviceReport& device : usb.devices)
        if (device.boxClass)
            return "no program box (USB 10C4:EA61) is attached; the device at " + device.path +
                   " may be one whose firmware is too old";
    return "no program box (USB 10C4:EA61) is attached";
}

// boxOpens is computed by the caller so text and JSON agree on the result.
void PrintText(std::FILE* out, const UsbReport& usb, const RuleFound& rule, const std::vector<RulesFolder>& folders,
               bool boxOpens) {
    std::fprintf(out, "%s\n", UsbText(usb).c_str());
    const auto& devices = usb.devices;
    // Box-class devices are counted separately from all devices listed below.
    const auto members = static_cast<std::size_t>(
        std::count_if(devices.begin(), devices.end(), [](const UsbDeviceReport& d) { return d.boxClass; }));
    if (members == 0)
        std::fprintf(out, "program-box-class USB devices: none (no program box, USB 10C4:EA61, is attached)\n");
    else
        std::fprintf(out, "program-box-class USB devices: %zu\n", members);
    bool deniedBox = false;
    for (const UsbDeviceReport& device : devices) {
        std::fprintf(out, "%s  %04X:%04X  %s\n", device.path.c_str(), device.vendorId, device.productId,
                     device.classedAs.c_str());
        std::fprintf(out, "  interface 0: %s, kernel driver: %s\n", InterfaceText(device.interfaceClass).c_str(),
                     DriverText(device).c_str());
        // Only box-class devices carry open results; others are reported as not opened.
        if (!device.boxClass) {
            std::fprintf(out, "  not opened: it cannot be a program box, so it is left to its driver\n");
        } else if (device.opens) {
            std::fprintf(out, "  opens: yes\n");
        } else {
            std::fprintf(out, "  opens: no (%s at \"%s\")\n  %s\n", device.openErrorName.c_str(),
                         device.openStep.c_str(), device.problem.c_str());
            // Only an access error on a program box sets deniedBox, which adds the seat and replug
            // advice when the rule is installed.
            deniedBox = deniedBox || (device.programBox && device.openErrorName == "LIBUSB_ERROR_ACCESS");
        }
        std::fprintf(out, "  node: %s\n  seat: %s\n", NodeText(device.node).c_str(), SeatText(device.node).c_str());
        if (!device.holders.empty()) std::fprintf(out, "  open in: %s\n", usbx::HoldersText(device.holders).c_str());
    }
    std::fprintf(out, "udev rule %s: ", UDEV_RULE_NAME);
    if (!rule.readBy.empty()) {
        std::fprintf(out, "installed (%s)\n", Joined(rule.readBy).c_str());
        // The rule only tags the box for the seat's user; a box plugged in
        // before the rule came keeps its old node.
        if (deniedBox)
            std::fprintf(out, "  the rule lets the user logged in at the computer open the box, not a user over SSH "
                              "or another account; plug the box in again once the rule is installed\n");
    } else if (!rule.notRead.empty()) {
        // A copy only in folders udev ignores counts as not installed.
        std::fprintf(out, "found only in %s, which udev does not read: install it to /etc/udev/rules.d (see %s)\n",
                     Joined(rule.notRead).c_str(), usbx::PERMISSIONS_HELP);
    } else {
        // Only the folders udev reads are named as looked in.
        std::vector<std::string> looked;
        for (const RulesFolder& folder : folders)
            if (folder.readByUdev) looked.push_back(folder.path);
        std::fprintf(out, "not installed (looked in %s): see %s\n", Joined(looked).c_str(), usbx::PERMISSIONS_HELP);
    }
    std::fprintf(out, "%s\n", boxOpens ? "a program box can be opened" : "no program box can be opened");
}

// Empty strings and unknown values become JSON null: negative interfaceClass or
// kernelDriverActive, mode when the node is missing, acl when unreadable; held_by is always an
// array, empty when nothing holds the node.
Json DeviceJson(const UsbDeviceReport& device) {
    auto orNull = [](const std::string& text) { return text.empty() ? Json() : Json(text); };
    Json item;
    item["path"] = device.path;
    item["vendor_id"] = Hex4(device.vendorId);
    item["product_id"] = Hex4(device.productId);
    item["program_box"] = device.programBox;
    item["box_class"] = device.boxClass;
    item["classed_as"] = device.classedAs;
    item["interface_class"] = device.interfaceClass < 0 ? Json() : Json(device.interfaceClass);
    item["kernel_driver"] = orNull(device.kernelDriver);
    item["kernel_driver_active"] = device.kernelDriverActive < 0 ? Json() : Json(device.kernelDriverActive == 1);
    item["opens"] = device.opens;
    item["open_error"] = orNull(device.openErrorName);
    item["open_step"] = orNull(device.openStep);
    item["problem"] = orNull(device.problem);
    const DeviceNodeFacts& node = device.node;
    item["node"] = {{"path", node.path},
                    {"exists", node.exists},
                    {"owner", orNull(node.owner)},
                    {"group", orNull(node.group)},
                    {"mode", node.exists ? Json(Octal(node.mode)) : Json()},
                    {"acl", node.aclKnown ? Json(node.acl) : Json()},
                    {"seat", orNull(node.seat)},
                    {"udev_tags", node.udevTags}};
    item["held_by"] = Json::array();
    for (const usbx::NodeHolder& holder : device.holders)
        item["held_by"].push_back({{"pid", holder.pid}, {"name", holder.name}, {"kalvi", holder.kalvi}});
    return item;
}

}  // namespace

// /usr/local is searched so a misplaced copy can be reported, but is marked as not read by udev.
std::vector<RulesFolder> SystemRulesFolders() {
    return {{"/etc/udev/rules.d", true},
            {"/usr/lib/udev/rules.d", true},
            {"/lib/udev/rules.d", true},
            {"/usr/local/lib/udev/rules.d", false}};
}

// Uses the system's rule folders and USB places.
int RunDevices(std::FILE* out, std::FILE* err, bool json) {
    return RunDevices(out, err, json, SystemRulesFolders(), usbx::SystemPlaces{});
}

int RunDevices(std::FILE* out, std::FILE* err, bool json, const std::vector<RulesFolder>& ruleFolders,
               const usbx::SystemPlaces& places) {
    const UsbReport usb = usbx::ReportUsb(places);
    const RuleFound rule = FindRule(ruleFolders);
    bool boxOpens = false;
    // True as soon as any device is both a program box and opens.
    for (const UsbDeviceReport& device : usb.devices) boxOpens = boxOpens || (device.programBox && device.opens);

    if (!json) {
        // In text mode a report error also goes to err; JSON carries it through reason instead.
        if (!usb.error.empty()) std::fprintf(err, "kalvi-cli devices: %s\n", usb.error.c_str());
        PrintText(out, usb, rule, ruleFolders, boxOpens);
    } else {
        Json report;
        report["ok"] = boxOpens;
        if (!boxOpens) report["reason"] = NoBoxReason(usb);
        // devices_seen is null when the report failed, since the count is then meaningless.
        report["usb"] = {{"devices_seen", usb.error.empty() ? Json(usb.devicesSeen) : Json()},
                         {"device_nodes", usb.deviceNodes},
                         {"device_nodes_exist", usb.deviceNodesExist},
                         {"libusb_version", usb.libusbVersion},
                         {"kernel", usb.kernel}};
        report["devices"] = Json::array();
        for (const UsbDeviceReport& device : usb.devices) report["devices"].push_back(DeviceJson(device));
        report["udev_rule"] = {{"name", UDEV_RULE_NAME},
                               {"installed", !rule.readBy.empty()},
                               {"read_by_udev", rule.readBy},
                               {"not_read_by_udev", rule.notRead}};
        WriteJson(out, report);
    }
    // Exit status for scripts: 0 when a program box can be opened, 1 otherwise.
    return boxOpens ? 0 : 1;
}

}  // namespace kalvi::cli
