// `kalvi-cli devices`: what a user pastes into a bug report when the
// program box is not found or cannot be opened. Every attached device of
// the box's class with its ids, bus path, interface class, the kernel
// driver bound to it and whether this program can open it (and if not,
// why), and whether udev reads the box's rule.
//
// Text on out, or one JSON object on out (json):
//   "ok" (a program box can be opened),
//   "devices": [{"path", "vendor_id", "product_id" (four hex digits),
//     "program_box", "classed_as", "interface_class" (null: unknown),
//     "kernel_driver" (null: none or not named), "kernel_driver_active"
//     (libusb's yes or no, null when it could not be asked), "opens",
//     "open_error", "open_step", "problem" (null when it opens)}],
//   "udev_rule": {"name", "installed" (where udev reads it),
//     "read_by_udev": [paths], "not_read_by_udev": [paths]},
//   "reason" when the buses cannot be looked at.
// Exit status 0 when a program box can be opened, 1 otherwise.
//
// Needs the libusb USB layer (Linux); other builds say so and end with 1.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kalvi::cli {

inline constexpr const char* UDEV_RULE_NAME = "60-kalvi-program-box.rules";

struct RulesFolder {
    std::string path;
    bool readByUdev = true;
};

// Where udev reads rules, and where an install with the default prefix
// puts the rule although udev never reads it.
std::vector<RulesFolder> SystemRulesFolders();

int RunDevices(std::FILE* out, std::FILE* err, bool json);
// The same with the udev rule looked for in ruleFolders.
int RunDevices(std::FILE* out, std::FILE* err, bool json, const std::vector<RulesFolder>& ruleFolders);

}  // namespace kalvi::cli
