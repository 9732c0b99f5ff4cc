// `kalvi-cli devices`: what a user pastes into a bug report when the
// program box is not found or cannot be opened. How much USB the program
// sees at all (so that "no box" differs from "no USB"), the libusb and
// kernel versions, every attached device of the box's vendor with its ids,
// bus path, interface class, the kernel driver bound to it, its device
// node (owner, mode, ACL, seat), who else has it open and whether this
// program can open it (and if not, why), and whether udev reads the box's
// rule.
//
// Text on out, or one JSON object on out (json):
//   "ok" (a program box can be opened), "reason" (why not, when not),
//   "usb": {"devices_seen", "device_nodes" (the folder),
//     "device_nodes_exist", "libusb_version", "kernel"},
//   "devices": [{"path", "vendor_id", "product_id" (four hex digits),
//     "program_box", "box_class", "classed_as", "interface_class" (null:
//     unknown), "kernel_driver" (null: none or not named),
//     "kernel_driver_active" (libusb's yes or no, null when it could not be
//     asked), "opens", "open_error", "open_step", "problem" (null when it
//     opens), "node": {"path", "exists", "owner", "group", "mode" (octal
//     digits), "acl" (getfacl's entries; null: unreadable), "seat" (null:
//     no udev data), "udev_tags"}, "held_by": [{"pid", "name", "kalvi"}]}],
//   "udev_rule": {"name", "installed" (where udev reads it),
//     "read_by_udev": [paths], "not_read_by_udev": [paths]}.
// Exit status 0 when a program box can be opened, 1 otherwise.
//
// Needs the libusb USB layer (Linux); other builds say so and end with 1.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/guidance.h"

namespace kalvi::usbx {
struct SystemPlaces;
}  // namespace kalvi::usbx

namespace kalvi::cli {

using kalvi::UDEV_RULE_NAME;

struct RulesFolder {
    std::string path;
    bool readByUdev = true;
};

// Where udev reads rules, and where an install with the default prefix
// puts the rule although udev never reads it.
std::vector<RulesFolder> SystemRulesFolders();

int RunDevices(std::FILE* out, std::FILE* err, bool json);
// The same with the udev rule looked for in ruleFolders, and the device
// nodes, udev's data and the processes looked for in places.
int RunDevices(std::FILE* out, std::FILE* err, bool json, const std::vector<RulesFolder>& ruleFolders,
               const usbx::SystemPlaces& places);

}  // namespace kalvi::cli
