/*
 * Gathers, without privileges, what a report needs about a USB device node. Owner, group and mode
 * come from stat, the access ACL is decoded from the system.posix_acl_access attribute, and the
 * seat and tags come from udev's data file. The processes holding the node open are found by
 * walking /proc. ReadDeviceNode combines the first three for a bus and address, while NodeHolders
 * and HoldersText find and describe holders separately. Every path comes from SystemPlaces, and
 * whatever cannot be read is left at its default.
 */
#include "platform/libusb/device_node.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app/journal_text.h"

namespace kalvi::usbx {
namespace {

// The kernel's usb_device nodes: major 189, a minor of 128 per bus.
constexpr unsigned USB_DEVICE_MAJOR = 189;

// The layout of system.posix_acl_access (the kernel's ABI): a 32-bit
// version, then entries of a 16-bit tag, 16-bit permissions and a 32-bit
// id, all little-endian.
constexpr std::uint32_t ACL_XATTR_VERSION = 2;
constexpr std::size_t ACL_HEADER_SIZE = 4;
constexpr std::size_t ACL_ENTRY_SIZE = 8;
enum AclTag : std::uint16_t {
    ACL_USER_OBJ = 0x01,
    ACL_USER = 0x02,
    ACL_GROUP_OBJ = 0x04,
    ACL_GROUP = 0x08,
    ACL_MASK = 0x10,
    ACL_OTHER = 0x20,
};

std::uint32_t Little(const std::uint8_t* bytes, int size) {
    std::uint32_t value = 0;
    // Assembles size little-endian bytes from the last one down: {0x02, 0x00, 0x00, 0x00} with
    // size 4 gives 2.
    for (int i = size; i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

// The name the user or group database gives id, or else the number.
template <typename Entry, typename Id>
std::string Named(Id id, int (*lookup)(Id, Entry*, char*, std::size_t, Entry**), char* Entry::*name) {
    // A lookup that fails for any reason, including a buffer too small for the entry, yields the
    // number instead.
    std::vector<char> buffer(16384);
    Entry entry{};
    Entry* found = nullptr;
    if (lookup(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->*name;
    return std::to_string(id);
}

std::string UserName(uid_t uid) { return Named(uid, &getpwuid_r, &passwd::pw_name); }
std::string GroupName(gid_t gid) { return Named(gid, &getgrgid_r, &group::gr_name); }

std::string Permissions(unsigned perm) {
    // Shows the low three bits as getfacl does: 6 gives rw-, and 5 gives r-x.
    return std::string{perm & 4 ? 'r' : '-', perm & 2 ? 'w' : '-', perm & 1 ? 'x' : '-'};
}

bool ReadAcl(const std::string& path, std::vector<std::string>* entries) {
    // Room for the header and 32 entries. A larger ACL makes getxattr fail with ERANGE, and the
    // ACL then counts as not known.
    std::vector<std::uint8_t> bytes(ACL_HEADER_SIZE + 32 * ACL_ENTRY_SIZE);
    const ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size());
    // ENODATA: no ACL beyond the mode bits.
    if (n < 0) return errno == ENODATA;
    bytes.resize(static_cast<std::size_t>(n));
    *entries = AclEntries(bytes);
    // Bytes that do not parse as an ACL give no entries and count as unknown, just like a failed
    // read.
    return !entries->empty();
}

void ReadUdevData(const SystemPlaces& places, const struct stat& node, bool isDevice, std::uint8_t bus,
                  std::uint8_t address, DeviceNodeFacts* facts) {
    // With no character device to stat, the node number is derived from bus and address. Bus 2,
    // address 5 gives minor 1 × 128 + 4 = 132, read from c189:132.
    const unsigned major = isDevice ? ::major(node.st_rdev) : USB_DEVICE_MAJOR;
    const unsigned minor = isDevice ? ::minor(node.st_rdev) : (bus - 1u) * 128u + (address - 1u);
    std::ifstream data(places.udevData + "/c" + std::to_string(major) + ":" + std::to_string(minor));
    // No data file leaves seat empty, which tells an unreadable file apart from one that names no
    // seat.
    if (!data) return;
    facts->seat = "seat0";  // logind's seat for every device udev gives none
    std::string line;
    while (std::getline(data, line)) {
        // The prefix is 10 characters long, so an empty value keeps seat0.
        if (line.rfind("E:ID_SEAT=", 0) == 0 && line.size() > 10) facts->seat = line.substr(10);
        // Each G: line is one udev tag.
        if (line.rfind("G:", 0) == 0) facts->udevTags.push_back(line.substr(2));
    }
}

bool IsNumber(const char* text) {
    // Only non-empty strings of digits pass, the shape of the process and descriptor entries under
    // processes.
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

}  // namespace

std::string DeviceNodePath(const SystemPlaces& places, std::uint8_t bus, std::uint8_t address) {
    char tail[16];
    // Zero-pads to three digits: bus 1, address 7 gives /001/007.
    std::snprintf(tail, sizeof tail, "/%03u/%03u", bus, address);
    return places.deviceNodes + tail;
}

std::vector<std::string> AclEntries(const std::vector<std::uint8_t>& xattr) {
    std::vector<std::string> entries;
    // Rejected whole if there are fewer than 4 bytes, a tail that is not whole 8-byte entries, or
    // a version other than 2.
    if (xattr.size() < ACL_HEADER_SIZE || (xattr.size() - ACL_HEADER_SIZE) % ACL_ENTRY_SIZE != 0 ||
        Little(xattr.data(), 4) != ACL_XATTR_VERSION)
        return entries;
    for (std::size_t at = ACL_HEADER_SIZE; at < xattr.size(); at += ACL_ENTRY_SIZE) {
        const std::uint8_t* entry = xattr.data() + at;
        const auto tag = static_cast<std::uint16_t>(Little(entry, 2));
        const std::string perm = Permissions(Little(entry + 2, 2));
        const std::uint32_t id = Little(entry + 4, 4);
        switch (tag) {
            case ACL_USER_OBJ: entries.push_back("user::" + perm); break;
            case ACL_USER: entries.push_back("user:" + UserName(id) + ":" + perm); break;
            case ACL_GROUP_OBJ: entries.push_back("group::" + perm); break;
            case ACL_GROUP: entries.push_back("group:" + GroupName(id) + ":" + perm); break;
            case ACL_MASK: entries.push_back("mask::" + perm); break;
            case ACL_OTHER: entries.push_back("other::" + perm); break;
            // An unknown tag makes the whole attribute unreadable rather than a partial list.
            default: return {};
        }
    }
    return entries;
}

DeviceNodeFacts ReadDeviceNode(const SystemPlaces& places, std::uint8_t bus, std::uint8_t address) {
    DeviceNodeFacts facts;
    facts.path = DeviceNodePath(places, bus, address);
    struct stat node {};
    facts.exists = stat(facts.path.c_str(), &node) == 0;
    if (facts.exists) {
        facts.owner = UserName(node.st_uid);
        facts.group = GroupName(node.st_gid);
        // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
        facts.mode = node.st_mode & 07777;
        facts.aclKnown = ReadAcl(facts.path, &facts.acl);
    }
    // udev data is still looked up when stat fails, by the node number derived from bus and
    // address.
    ReadUdevData(places, node, facts.exists && S_ISCHR(node.st_mode), bus, address, &facts);
    return facts;
}

std::vector<NodeHolder> NodeHolders(const SystemPlaces& places, const std::string& path) {
    std::vector<NodeHolder> holders;
    struct stat node {};
    // The node's device and inode numbers identify it; a descriptor matches when stat through its
    // fd link lands on the same pair.
    if (stat(path.c_str(), &node) != 0) return holders;
    DIR* processes = opendir(places.processes.c_str());
    if (processes == nullptr) return holders;
    while (dirent* process = readdir(processes)) {
        // This process has no other handle on a node than the one it is
        // asking about.
        if (!IsNumber(process->d_name) || std::atoi(process->d_name) == getpid()) continue;
        const std::string dir = places.processes + "/" + process->d_name;
        // Another user's open files are not the user's to see.
        DIR* fds = opendir((dir + "/fd").c_str());
        if (fds == nullptr) continue;
        bool holds = false;
        while (dirent* fd = readdir(fds)) {
            if (!IsNumber(fd->d_name)) continue;
            struct stat target {};
            // stat follows the fd link to the opened file itself.
            if (stat((dir + "/fd/" + fd->d_name).c_str(), &target) == 0 && target.st_dev == node.st_dev &&
                target.st_ino == node.st_ino) {
                holds = true;
                // One matching descriptor is enough, so a process appears once however many it
                // holds.
                break;
            }
        }
        closedir(fds);
        if (!holds) continue;
        NodeHolder holder;
        holder.pid = std::atoi(process->d_name);
        std::ifstream comm(dir + "/comm");
        // An unreadable comm leaves the name empty.
        std::getline(comm, holder.name);
        holder.kalvi = holder.name == "kalvi" || holder.name == "kalvi-cli";
        holders.push_back(holder);
    }
    closedir(processes);
    return holders;
}

std::string HoldersText(const std::vector<NodeHolder>& holders) {
    std::string text;
    for (std::size_t i = 0; i < holders.size(); ++i) {
        const NodeHolder& holder = holders[i];
        // Puts commas between names and "and" before the last: three holders give A, B and C.
        if (i > 0) text += i + 1 == holders.size() ? " and " : ", ";
        const std::string pid = "pid " + std::to_string(holder.pid);
        // A program names itself as it likes: control bytes are shown, not
        // obeyed, wherever the text goes (a terminal, a window, a report).
        const std::string name = EscapedForDisplay(holder.name);
        // An empty name, as when comm could not be read, reads as "a program".
        if (holder.kalvi) text += "Kalvi (" + name + ", " + pid + ")";
        else text += (name.empty() ? "a program" : name) + " (" + pid + ")";
    }
    return text;
}

}  // namespace kalvi::usbx
