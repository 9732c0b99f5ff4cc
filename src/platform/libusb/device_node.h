// A USB device's node in /dev/bus/usb, as a bug report needs it: who may
// open it (owner, group, mode, the ACL udev's uaccess tag adds for the
// seat's user), which seat udev gives it, and which processes have it
// open. Everything is read as the user running the program, without
// privileges: what the user may not see is left out, never guessed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvi::usbx {

// Where the system keeps what is read here. Tests point them elsewhere.
struct SystemPlaces {
    std::string deviceNodes = "/dev/bus/usb";
    std::string udevData = "/run/udev/data";
    std::string processes = "/proc";
};

// "<deviceNodes>/BBB/DDD", as the kernel names the node of the device at
// bus and address.
std::string DeviceNodePath(const SystemPlaces& places, std::uint8_t bus, std::uint8_t address);

struct DeviceNodeFacts {
    std::string path;
    bool exists = false;
    std::string owner;   // user name, or the number when it has none
    std::string group;   // likewise
    unsigned mode = 0;   // permission bits: 0664
    // The access ACL in getfacl's words ("user:alice:rw-"); empty when the
    // node has none (aclKnown) or it could not be read (!aclKnown).
    std::vector<std::string> acl;
    bool aclKnown = false;
    // udev's seat for the node ("seat0" when udev names none), and its tags
    // ("uaccess", "seat"); the seat is empty when udev's data on the node
    // cannot be read.
    std::string seat;
    std::vector<std::string> udevTags;
};

DeviceNodeFacts ReadDeviceNode(const SystemPlaces& places, std::uint8_t bus, std::uint8_t address);

// The access ACL held in the extended attribute system.posix_acl_access,
// in getfacl's words; empty when the bytes are not such an ACL. Ids are
// named through the user and group databases where they can be.
std::vector<std::string> AclEntries(const std::vector<std::uint8_t>& xattr);

struct NodeHolder {
    int pid = 0;
    std::string name;    // the process's command name
    bool kalvi = false;  // one of this program's own (kalvi, kalvi-cli)
};

// The other processes that have the node at path open, among those whose
// open files the user may look at (the user's own).
std::vector<NodeHolder> NodeHolders(const SystemPlaces& places, const std::string& path);

// "Kalvi (kalvi-cli, pid 4242)", "minicom (pid 4243)", several joined with
// "and"; empty for none.
std::string HoldersText(const std::vector<NodeHolder>& holders);

}  // namespace kalvi::usbx
