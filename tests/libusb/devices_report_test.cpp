// `kalvi-cli devices` on an emulated bus: how much USB it sees, which
// devices it lists, the kernel driver it names, the device node and who
// holds it, whether and why a box cannot be opened, and where it finds the
// udev rule. sysfs has no interfaces in the test bed; each case gives
// interface 0 of the box the driver sysfs names for it.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/devices.h"
#include "platform/libusb/device_node.h"
#include "../rig.h"
#include "layer_fixture.h"

namespace kalvi {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

using test::TempDir;

struct Output : test::CapturedOutput {
    Json json;
};

Output Devices(bool json, const std::vector<cli::RulesFolder>& folders, const usbx::SystemPlaces& places) {
    Output result;
    static_cast<test::CapturedOutput&>(result) = test::CaptureOutput(
        [&](std::FILE* out, std::FILE* err) { return cli::RunDevices(out, err, json, folders, places); });
    if (json) result.json = Json::parse(result.out, nullptr, false);
    return result;
}

const Json* Listed(const Json& report, const std::string& path) {
    for (const Json& device : report["devices"])
        if (device.value("path", "") == path) return &device;
    return nullptr;
}

void PutRule(const std::string& folder) {
    std::ofstream(fs::path(folder) / cli::UDEV_RULE_NAME) << "SUBSYSTEM==\"usb\", TAG+=\"uaccess\"\n";
}

class DevicesReport : public ::testing::Test {
protected:
    ~DevicesReport() override {
        std::error_code ignored;
        for (const fs::path& made : sysfsMade_) fs::remove_all(made, ignored);
    }

    // What sysfs shows of interface 0 of the device at sysname: its
    // directory, and the link to the driver bound to it.
    void BindInSysfs(const std::string& sysname, const std::string& driver) {
        const fs::path interface = fs::path(bed.RootDir()) / "sys/devices/usb1" / sysname / (sysname + ":1.0");
        fs::create_directories(interface);
        sysfsMade_.push_back(interface);
        fs::create_symlink("../../../../bus/usb/drivers/" + driver, interface / "driver");
    }

    // A folder udev reads, with or without the rule in it.
    std::vector<cli::RulesFolder> Rules(bool installed) {
        const std::string folder = rules.Folder(installed ? "with" : "without");
        if (installed) PutRule(folder);
        return {{folder, true}};
    }

    Output Devices(bool json, const std::vector<cli::RulesFolder>& folders) {
        return kalvi::Devices(json, folders, places);
    }

    // The node of the box, as the test bed keeps it.
    std::string BoxNode() const { return bed.RootDir() + "/dev/bus/usb/001/002"; }

    UsbTestbed bed;
    EmulatedDevice& box = bed.Plug(testing::ProgramBoxSetup("1-1", 2));
    EmulatedDevice& keyboard = bed.Plug(testing::KeyboardSetup("1-2", 3));
    TempDir rules;
    TempDir udev;
    // The test bed's nodes, an empty udev database, this machine's
    // processes.
    usbx::SystemPlaces places{bed.RootDir() + "/dev/bus/usb", udev.path(), "/proc"};

private:
    std::vector<fs::path> sysfsMade_;
};

// ---- One program box, in each state a user meets ----------------------------

struct BoxCase {
    const char* name;
    const char* sysfsDriver;  // the driver sysfs names for interface 0; null: none
    bool heldElsewhere;       // another program has claimed the interface
    bool asUser;              // the node is root's, read-only to others, and the test not root
    bool ruleInstalled;
    // What the report says of the box.
    bool opens;
    const char* openError;     // null when it opens
    const char* openStep;
    const char* problem;       // a part of it
    int driverActive;          // libusb's yes (1) or no (0); -1: it could not be asked
    std::vector<std::string> driverLog;  // what the report did to the box's driver
    const char* textLine;      // a line of the text form
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class DevicesReportBox : public DevicesReport, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(DevicesReportBox, SaysWhoHoldsTheBoxAndWhetherItOpens) {
    const BoxCase& c = GetParam();
    if (c.sysfsDriver) BindInSysfs("1-1", c.sysfsDriver);
    box.ClaimElsewhere(c.heldElsewhere);
    if (c.asUser) {
        ASSERT_EQ(chmod((bed.RootDir() + "/dev/bus/usb/001/002").c_str(), 0444), 0);
    }
    const std::vector<cli::RulesFolder> folders = Rules(c.ruleInstalled);
    auto run = [&](bool json) {
        Output output;
        {
            std::optional<WithoutPermissionOverride> asUser;
            if (c.asUser) asUser.emplace();
            output = Devices(json, folders);
        }
        // umockdev files the socket of an open that failed under
        // descriptor -1 (see the layer's permission test).
        if (c.asUser) close(-1);
        return output;
    };

    const Output report = run(true);
    EXPECT_EQ(report.rc, c.opens ? 0 : 1);
    EXPECT_EQ(report.err, "");
    ASSERT_FALSE(report.json.is_discarded()) << report.out;
    EXPECT_EQ(report.json.value("ok", !c.opens), c.opens);
    ASSERT_EQ(report.json["devices"].size(), 1u) << report.out;
    const Json& device = report.json["devices"][0];
    EXPECT_EQ(device.value("path", ""), "1-1");
    EXPECT_EQ(device.value("vendor_id", ""), "10C4");
    EXPECT_EQ(device.value("product_id", ""), "EA61");
    EXPECT_TRUE(device.value("program_box", false));
    EXPECT_EQ(device.value("interface_class", 0), 0xFF);
    EXPECT_EQ(device["kernel_driver"], c.sysfsDriver ? Json(c.sysfsDriver) : Json()) << report.out;
    EXPECT_EQ(device["kernel_driver_active"], c.driverActive < 0 ? Json() : Json(c.driverActive == 1)) << report.out;
    EXPECT_EQ(device.value("opens", !c.opens), c.opens);
    EXPECT_EQ(device["open_error"], c.openError ? Json(c.openError) : Json());
    EXPECT_EQ(device["open_step"], c.openStep ? Json(c.openStep) : Json());
    if (c.problem) {
        EXPECT_NE(device.value("problem", "").find(c.problem), std::string::npos) << report.out;
        // The one line a script reads says the same.
        EXPECT_EQ(report.json.value("reason", ""), device.value("problem", "?")) << report.out;
    } else {
        EXPECT_TRUE(device["problem"].is_null()) << report.out;
        EXPECT_FALSE(report.json.contains("reason")) << report.out;
    }
    // Whatever it did, the box's driver is back where it was.
    EXPECT_EQ(box.DriverLog(), c.driverLog);
    EXPECT_EQ(box.Driver(), "cp210x");
    EXPECT_FALSE(box.Claimed());

    const Output text = run(false);
    EXPECT_EQ(text.rc, report.rc);
    EXPECT_NE(text.out.find("1-1  10C4:EA61  the program box\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(c.textLine), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(c.opens ? "\na program box can be opened\n" : "\nno program box can be opened\n"),
              std::string::npos)
        << text.out;
}

const BoxCase kBoxCases[] = {
    {"BoundToItsSerialDriver", "cp210x", false, false, false, true, nullptr, nullptr, nullptr, 1,
     {"detach cp210x", "claim", "release", "attach cp210x"},
     "  interface 0: class 0xFF (vendor-specific), kernel driver: cp210x\n  opens: yes\n"},
    {"DriverNotNamedBySysfs", nullptr, false, false, false, true, nullptr, nullptr, nullptr, 1,
     {"detach cp210x", "claim", "release", "attach cp210x"}, "kernel driver: one that sysfs does not name\n"},
    {"HeldByAnotherProgram", "usbfs", true, false, false, false, "LIBUSB_ERROR_BUSY", "claim interface 0",
     "another program is using it", 1, {},
     "  opens: no (LIBUSB_ERROR_BUSY at \"claim interface 0\")\n  The program box was found but another program is "
     "using it."},
    {"NotThisUsers", "cp210x", false, true, false, false, "LIBUSB_ERROR_ACCESS", "open", "no permission", -1, {},
     "  opens: no (LIBUSB_ERROR_ACCESS at \"open\")\n  The program box was found but cannot be opened: no permission."},
    {"NotThisUsersThoughTheRuleIsInstalled", "cp210x", false, true, true, false, "LIBUSB_ERROR_ACCESS", "open",
     "no permission", -1, {}, "not a user over SSH or another account; plug the box in again"},
};

INSTANTIATE_TEST_SUITE_P(States, DevicesReportBox, ::testing::ValuesIn(kBoxCases),
                         [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

// ---- Which devices are listed -----------------------------------------------

// A box whose old firmware enumerates with another product id is of the
// class and tried; the vendor's HID device and its USB-serial bridge are
// listed, for a bug report, but never opened: the bridge's serial driver is
// not detached, so a terminal using it keeps its port.
TEST_F(DevicesReport, ListsTheBoxVendorsDevicesInPortOrderAndTriesOnlyTheBoxClass) {
    testing::DeviceSetup oldBox = testing::ProgramBoxSetup("1-4", 5);
    oldBox.product = OLD_FIRMWARE_PRODUCT_ID;
    bed.Plug(oldBox);
    testing::DeviceSetup vendorHid = testing::KeyboardSetup("1-3", 4);
    vendorHid.vendor = 0x10C4;
    bed.Plug(vendorHid);
    EmulatedDevice& bridge = bed.Plug(testing::UsbSerialBridgeSetup("1-5", 6, 0xEA60));

    const Output report = Devices(true, Rules(false));
    EXPECT_EQ(report.rc, 0);
    std::vector<std::string> paths;
    for (const Json& device : report.json["devices"]) paths.push_back(device.value("path", ""));
    EXPECT_EQ(paths, (std::vector<std::string>{"1-1", "1-3", "1-4", "1-5"})) << report.out;
    const Json* old = Listed(report.json, "1-4");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->value("product_id", ""), "8A31");
    EXPECT_FALSE(old->value("program_box", true));
    EXPECT_TRUE(old->value("box_class", false));
    EXPECT_EQ(old->value("classed_as", ""), "the box's vendor with a vendor-specific interface");
    EXPECT_TRUE(old->value("opens", false));
    for (const char* path : {"1-3", "1-5"}) {
        SCOPED_TRACE(path);
        const Json* other = Listed(report.json, path);
        ASSERT_NE(other, nullptr);
        EXPECT_FALSE(other->value("box_class", true));
        EXPECT_FALSE(other->value("opens", true));
        EXPECT_TRUE(other->at("open_error").is_null());
    }
    EXPECT_EQ(Listed(report.json, "1-5")->value("classed_as", ""),
              "the box's vendor's USB-serial bridge, not a program box");
    EXPECT_TRUE(bridge.DriverLog().empty());
    EXPECT_EQ(bridge.Driver(), "cp210x");

    const Output text = Devices(false, Rules(false));
    EXPECT_NE(text.out.find("program-box-class USB devices: 2\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("1-5  10C4:EA60  the box's vendor's USB-serial bridge, not a program box\n"
                            "  interface 0: class 0xFF (vendor-specific), kernel driver: none named in sysfs\n"
                            "  not opened: it cannot be a program box, so it is left to its driver\n"),
              std::string::npos)
        << text.out;
    EXPECT_TRUE(bridge.DriverLog().empty());
}

TEST_F(DevicesReport, WithoutAProgramBoxTheAnswerIsNo) {
    bed.Unplug(box);
    // A box of the class that is not the program box opens, but is none.
    testing::DeviceSetup oldBox = testing::ProgramBoxSetup("1-4", 5);
    oldBox.product = OLD_FIRMWARE_PRODUCT_ID;
    EmulatedDevice& old = bed.Plug(oldBox);
    Output report = Devices(true, Rules(false));
    EXPECT_EQ(report.rc, 1);
    EXPECT_FALSE(report.json.value("ok", true));
    ASSERT_EQ(report.json["devices"].size(), 1u) << report.out;
    EXPECT_TRUE(report.json["devices"][0].value("opens", false));
    EXPECT_EQ(report.json.value("reason", ""),
              "no program box (USB 10C4:EA61) is attached; the device at 1-4 may be one whose firmware is too old");

    bed.Unplug(old);
    report = Devices(true, Rules(false));
    EXPECT_EQ(report.rc, 1);
    EXPECT_EQ(report.json["devices"], Json::array()) << report.out;
    EXPECT_EQ(report.json.value("reason", ""), "no program box (USB 10C4:EA61) is attached");
    const Output text = Devices(false, Rules(false));
    EXPECT_EQ(text.rc, 1);
    EXPECT_NE(text.out.find("program-box-class USB devices: none (no program box, USB 10C4:EA61, is attached)\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("\nno program box can be opened\n"), std::string::npos) << text.out;
}

// ---- The udev rule ----------------------------------------------------------

TEST_F(DevicesReport, TheUdevRuleCountsOnlyWhereUdevReadsIt) {
    BindInSysfs("1-1", "cp210x");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, bool>> folders;  // folder, read by udev
        std::vector<std::string> withRule;                  // of those, the ones holding the rule
        bool installed;
        std::vector<std::string> readBy, notRead;  // folders where it is reported
        std::string textLine;                      // "<folder>" stands for the folder under the test's own
    };
    const Case cases[] = {
        {"where udev reads it", {{"etc", true}, {"local", false}}, {"etc"}, true, {"etc"}, {},
         "udev rule 60-kalvi-program-box.rules: installed (<etc>/60-kalvi-program-box.rules)\n"},
        {"only under a local prefix", {{"etc", true}, {"usr", true}, {"local", false}}, {"local"}, false, {}, {"local"},
         "udev rule 60-kalvi-program-box.rules: found only in <local>/60-kalvi-program-box.rules, which udev does not "
         "read: install it to /etc/udev/rules.d (see man kalvi-cli, section USB PERMISSIONS)\n"},
        {"in both", {{"etc", true}, {"local", false}}, {"etc", "local"}, true, {"etc"}, {"local"}, "installed (<etc>/"},
        {"nowhere", {{"etc", true}, {"usr", true}, {"local", false}}, {}, false, {}, {},
         "udev rule 60-kalvi-program-box.rules: not installed (looked in <etc>, <usr>): see man kalvi-cli, section USB "
         "PERMISSIONS\n"},
        // Where /lib is a link to /usr/lib the one file is named once.
        {"one file through two folders", {{"usr", true}, {"lib", true}}, {"usr"}, true, {"usr"}, {}, "installed (<usr>/"
         "60-kalvi-program-box.rules)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        auto at = [&](const std::string& name) { return root.PathOf(name); };
        std::vector<cli::RulesFolder> folders;
        for (const auto& [name, read] : c.folders) {
            if (name == "lib") fs::create_directory_symlink(at("usr"), at("lib"));
            else root.Folder(name);
            folders.push_back({at(name), read});
        }
        for (const std::string& name : c.withRule) PutRule(at(name));
        auto files = [&](const std::vector<std::string>& names) {
            Json list = Json::array();
            for (const std::string& name : names) list.push_back(at(name) + "/" + cli::UDEV_RULE_NAME);
            return list;
        };

        const Output report = Devices(true, folders);
        EXPECT_EQ(report.rc, 0) << "the rule does not decide whether the box opens";
        const Json& rule = report.json["udev_rule"];
        EXPECT_EQ(rule.value("name", ""), cli::UDEV_RULE_NAME);
        EXPECT_EQ(rule.value("installed", !c.installed), c.installed);
        EXPECT_EQ(rule["read_by_udev"], files(c.readBy)) << report.out;
        EXPECT_EQ(rule["not_read_by_udev"], files(c.notRead)) << report.out;

        std::string line = c.textLine;
        for (const char* name : {"etc", "usr", "local"}) {
            const std::string token = std::string("<") + name + ">";
            for (std::size_t at_ = line.find(token); at_ != std::string::npos; at_ = line.find(token))
                line.replace(at_, token.size(), at(name));
        }
        const Output text = Devices(false, folders);
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
    }
}

// ---- How much USB there is ----------------------------------------------------

// A user without a box and a user whose system shows the program no USB at
// all (a container, a sandbox) see different reports.
TEST_F(DevicesReport, TellsNoBoxFromNoUsbAtAll) {
    struct Step {
        const char* name;
        std::vector<EmulatedDevice*> unplug;  // before the step
        bool nodesThere;                      // the folder of the device nodes exists
        int seen;
        const char* textPart;  // of the report's first line
        const char* reason;    // a part of it; null: the box opens
    };
    const std::string missing = udev.PathOf("no-such-folder");
    const Step steps[] = {
        {"a box and a keyboard", {}, true, 3, "; 3 USB devices seen, hubs included; device nodes in <nodes>\n", nullptr},
        {"the keyboard alone", {&box}, true, 2, "; 2 USB devices seen, hubs included; device nodes in <nodes>\n",
         "no program box (USB 10C4:EA61) is attached"},
        {"the root hub alone", {&keyboard}, true, 1, "; 1 USB device seen, hubs included; device nodes in <nodes>\n",
         "no program box (USB 10C4:EA61) is attached"},
        {"a hub but no device nodes", {}, false, 1, "device nodes in <nodes>: missing, so no device can be opened\n",
         "no program box (USB 10C4:EA61) is attached"},
        {"no USB at all", {&bed.RootHub()}, false, 0,
         "; no USB device seen at all, not even a root hub, and <nodes> does not exist: this system gives the program no "
         "USB (a container or sandbox without the host's USB devices?)\n",
         "the program sees no USB device at all (<nodes> does not exist)"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        for (EmulatedDevice* device : step.unplug) bed.Unplug(*device);
        usbx::SystemPlaces where = places;
        if (!step.nodesThere) where.deviceNodes = missing;
        auto expand = [&](std::string text) {
            const std::string token = "<nodes>";
            for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token))
                text.replace(at, token.size(), where.deviceNodes);
            return text;
        };

        const Output report = kalvi::Devices(true, Rules(false), where);
        ASSERT_FALSE(report.json.is_discarded()) << report.out;
        const Json& usb = report.json["usb"];
        EXPECT_EQ(usb.value("devices_seen", -1), step.seen) << report.out;
        EXPECT_EQ(usb.value("device_nodes", ""), where.deviceNodes);
        EXPECT_EQ(usb.value("device_nodes_exist", !step.nodesThere), step.nodesThere);
        EXPECT_EQ(usb.value("libusb_version", "").rfind("1.", 0), 0u) << report.out;
        EXPECT_EQ(usb.value("kernel", "").rfind("Linux ", 0), 0u) << report.out;
        if (step.reason) {
            EXPECT_NE(report.json.value("reason", "").find(expand(step.reason)), std::string::npos) << report.out;
        } else {
            EXPECT_FALSE(report.json.contains("reason")) << report.out;
        }

        const Output text = kalvi::Devices(false, Rules(false), where);
        EXPECT_EQ(text.out.rfind("USB: libusb " + usb.value("libusb_version", "?") + " on Linux ", 0), 0u) << text.out;
        EXPECT_NE(text.out.find(expand(step.textPart)), std::string::npos) << text.out;
    }
}

// ---- The box's device node --------------------------------------------------

// The access ACL that udev's uaccess tag gives the seat's user, as the
// kernel keeps it: a version, then tag, permissions and id, little-endian.
std::vector<std::uint8_t> AclBytes(const std::vector<std::array<unsigned, 3>>& entries, unsigned version = 2) {
    std::vector<std::uint8_t> bytes;
    auto put = [&](unsigned value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    put(version, 4);
    for (const auto& [tag, perm, id] : entries) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    return bytes;
}

// An id no user or group of a test machine has: it is shown as a number.
constexpr unsigned NOBODYS_ID = 54321;

const std::vector<std::array<unsigned, 3>> UACCESS_ACL = {
    {0x01, 6, 0}, {0x02, 6, NOBODYS_ID}, {0x04, 6, 0}, {0x08, 4, NOBODYS_ID}, {0x10, 6, 0}, {0x20, 4, 0}};

TEST(DeviceNodeAcl, IsReadAsGetfaclShowsIt) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::vector<std::string> entries;
    };
    const std::string id = std::to_string(NOBODYS_ID);
    std::vector<std::uint8_t> cut = AclBytes(UACCESS_ACL);
    cut.pop_back();
    const Case cases[] = {
        {"the uaccess ACL", AclBytes(UACCESS_ACL),
         {"user::rw-", "user:" + id + ":rw-", "group::rw-", "group:" + id + ":r--", "mask::rw-", "other::r--"}},
        {"nothing", {}, {}},
        {"a header alone", AclBytes({}), {}},
        {"another version", AclBytes(UACCESS_ACL, 1), {}},
        {"a cut-off entry", cut, {}},
        {"an unknown tag", AclBytes({{0x01, 7, 0}, {0x40, 7, 0}}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(usbx::AclEntries(c.bytes), c.entries);
    }
}

TEST_F(DevicesReport, DescribesTheBoxsNodeItsAclAndItsSeat) {
    ASSERT_EQ(chmod(BoxNode().c_str(), 0640), 0);
    const std::vector<std::uint8_t> acl = AclBytes(UACCESS_ACL);
    // Where the test's file system keeps no ACLs, the report says there is
    // none. Where it does, the ACL's mask and other entries become the
    // mode's group and other bits.
    const bool aclKept = setxattr(BoxNode().c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    const Json aclEntries = aclKept ? Json(usbx::AclEntries(acl)) : Json::array();
    const std::string mode = aclKept ? "0664" : "0640";

    struct Case {
        const char* name;
        const char* udevData;  // for c189:1, the minor of bus 1, address 2; null: none
        Json seat;
        Json tags;
        const char* textLine;
    };
    const Case cases[] = {
        {"on a second seat", "I:123\nE:ID_SEAT=seat1\nG:seat\nG:uaccess\nQ:uaccess\n", "seat1", {"seat", "uaccess"},
         "  seat: seat1, udev tags: seat, uaccess\n"},
        {"on the first seat", "E:ID_VENDOR_ID=10c4\nG:uaccess\n", "seat0", {"uaccess"},
         "  seat: seat0, udev tags: uaccess\n"},
        {"without udev data", nullptr, Json(), Json::array(), "  seat: unknown (no udev data on the node)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(udev.PathOf("c189:1").c_str());
        if (c.udevData) udev.Write("c189:1", c.udevData);

        const Output report = Devices(true, Rules(false));
        const Json* device = Listed(report.json, "1-1");
        ASSERT_NE(device, nullptr) << report.out;
        const Json& facts = device->at("node");
        EXPECT_EQ(facts.value("path", ""), BoxNode());
        EXPECT_TRUE(facts.value("exists", false));
        EXPECT_EQ(facts.value("owner", ""), usbx::ReadDeviceNode(places, 1, 2).owner);
        EXPECT_FALSE(facts.value("owner", "").empty());
        EXPECT_EQ(facts.value("mode", ""), mode);
        EXPECT_EQ(facts["acl"], aclEntries) << report.out;
        EXPECT_EQ(facts["seat"], c.seat) << report.out;
        EXPECT_EQ(facts["udev_tags"], c.tags) << report.out;

        const Output text = Devices(false, Rules(false));
        EXPECT_NE(text.out.find("  node: " + BoxNode() + ", owner " + facts.value("owner", "") + ", group " +
                                facts.value("group", "") + ", mode " + mode + ", " +
                                (aclKept ? "ACL user::rw-, user:" + std::to_string(NOBODYS_ID) + ":rw-" : "no ACL")),
                  std::string::npos)
            << text.out;
        EXPECT_NE(text.out.find(c.textLine), std::string::npos) << text.out;
    }
}

// ---- Who holds a busy box -----------------------------------------------------

// Kalvi keeps the box while it runs, so `devices` run beside the window, or
// beside another kalvi-cli, finds it busy: the report names the holder
// rather than some other program.
TEST_F(DevicesReport, NamesTheProcessThatHoldsABusyBox) {
    struct Case {
        const char* name;
        const char* holder;  // its command name
        bool kalvi;
        const char* problem;
        const char* holderText;
    };
    const Case cases[] = {
        {"the window", "kalvi", true,
         "The program box was found but Kalvi (kalvi, pid 4242) is using it. Kalvi keeps the box while it runs. Close it "
         "and try again.",
         "  open in: Kalvi (kalvi, pid 4242)\n"},
        {"another kalvi-cli", "kalvi-cli", true,
         "The program box was found but Kalvi (kalvi-cli, pid 4242) is using it. Kalvi keeps the box while it runs. "
         "Close it and try again.",
         "  open in: Kalvi (kalvi-cli, pid 4242)\n"},
        {"another USB tool", "usb-tool", false,
         "The program box was found but usb-tool (pid 4242) is using it. Close it and try again.",
         "  open in: usb-tool (pid 4242)\n"},
        // Any program names itself as it likes: its name reaches the
        // terminal and the windows with its control bytes shown, not obeyed.
        {"a name with a terminal escape", "x\x1b[2Jy", false,
         "The program box was found but x\\x1B[2Jy (pid 4242) is using it. Close it and try again.",
         "  open in: x\\x1B[2Jy (pid 4242)\n"},
    };
    box.ClaimElsewhere(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A process table as /proc shows it: the holder, a process with
        // other files open, and another user's, whose files cannot be seen.
        TempDir proc;
        for (const char* folder : {"4242/fd", "4243/fd", "4244", "self"}) fs::create_directories(proc.PathOf(folder));
        proc.Write("4242/comm", std::string(c.holder) + "\n");
        fs::create_symlink("/dev/null", proc.PathOf("4242/fd/0"));
        fs::create_symlink(BoxNode(), proc.PathOf("4242/fd/7"));
        proc.Write("4243/comm", "bash\n");
        fs::create_symlink("/dev/null", proc.PathOf("4243/fd/1"));
        proc.Write("4244/comm", "systemd\n");
        proc.Write("self/comm", "kalvi-cli\n");
        usbx::SystemPlaces where = places;
        where.processes = proc.path();

        const Output report = kalvi::Devices(true, Rules(false), where);
        const Json* device = Listed(report.json, "1-1");
        ASSERT_NE(device, nullptr) << report.out;
        EXPECT_EQ(device->value("open_error", ""), "LIBUSB_ERROR_BUSY");
        const Json holder = {{"pid", 4242}, {"name", c.holder}, {"kalvi", c.kalvi}};
        EXPECT_EQ(device->at("held_by"), Json::array({holder})) << report.out;
        EXPECT_EQ(device->value("problem", ""), c.problem);
        EXPECT_EQ(report.json.value("reason", ""), c.problem);
        const Output text = kalvi::Devices(false, Rules(false), where);
        EXPECT_NE(text.out.find(c.holderText), std::string::npos) << text.out;
    }
}

// The same through this machine's /proc: a process named as the window is
// holds the node open while another claim keeps the box busy.
TEST_F(DevicesReport, NamesAHolderFoundInTheSystemsProcessTable) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string node = BoxNode();
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        prctl(PR_SET_NAME, "kalvi");
        const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK);
        const char done = fd >= 0 ? 'y' : 'n';
        [[maybe_unused]] ssize_t n = write(ready[1], &done, 1);
        for (;;) pause();
    }
    close(ready[1]);
    char opened = 0;
    ASSERT_EQ(read(ready[0], &opened, 1), 1);
    close(ready[0]);
    box.ClaimElsewhere(true);

    const Output report = Devices(true, Rules(false));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    ASSERT_EQ(opened, 'y');
    const Json* device = Listed(report.json, "1-1");
    ASSERT_NE(device, nullptr) << report.out;
    const Json expected = {{"pid", holder}, {"name", "kalvi"}, {"kalvi", true}};
    EXPECT_EQ(device->at("held_by"), Json::array({expected})) << report.out;
    EXPECT_EQ(report.json.value("reason", ""), "The program box was found but Kalvi (kalvi, pid " +
                                                   std::to_string(holder) +
                                                   ") is using it. Kalvi keeps the box while it runs. Close it and try "
                                                   "again.");
}

}  // namespace
}  // namespace kalvi
