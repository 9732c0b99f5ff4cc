// The libusb layer exercised below libusb: every test talks to emulated
// devices through the kernel's usbfs interface as umockdev presents it.
// Here: finding, opening and closing boxes, plain reads and writes, and
// the arrivals and removals the front end hears of.
#include <dirent.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <future>
#include <ostream>
#include <thread>
#include <tuple>

#include <libusb.h>

#include "layer_fixture.h"
#include "usb/box_list.h"
#include "usb/layer_facts.h"
#include "usb/open_problem.h"

namespace kalvi {
namespace {

TEST_F(LibusbLayer, CountsEveryDeviceAndNamesItsIdsAndPath) {
    DWORD count = 0;
    ASSERT_EQ(usb->GetNumDevices(&count), USB_SUCCESS);
    ASSERT_EQ(count, 3u);

    struct Expected {
        const char* path;
        const char* vid;
        const char* pid;
    };
    // In bus and port order, whatever order the system lists them in.
    const Expected expected[] = {{"usb1", "1D6B", "0002"}, {"1-1", "10C4", "EA61"}, {"1-2", "046D", "C31C"}};
    for (DWORD i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(DeviceString(*usb, i, DEVICE_STRING_PATH), expected[i].path);
        EXPECT_EQ(DeviceString(*usb, i, DEVICE_STRING_VID), expected[i].vid);
        EXPECT_EQ(DeviceString(*usb, i, DEVICE_STRING_PID), expected[i].pid);
    }

    char buffer[DEVICE_STRING_SIZE];
    EXPECT_NE(usb->GetDeviceString(count, buffer, DEVICE_STRING_VID), USB_SUCCESS);
    for (DWORD option : {0u, 1u, 5u}) EXPECT_NE(usb->GetDeviceString(1, buffer, option), USB_SUCCESS) << option;
}

// A report names the libusb it runs on, as libusb tells its version.
TEST_F(LibusbLayer, TheReportNamesLibusbAndItsVersion) {
    const libusb_version* v = libusb_get_version();
    EXPECT_EQ(UsbLayerFactsOf(*usb), "libusb " + std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
                                         std::to_string(v->micro) + "." + std::to_string(v->nano) + (v->rc ? v->rc : ""));
}

TEST_F(LibusbLayer, OpenTakesTheBoxFromItsKernelDriverAndSendsTheOpenRequests) {
    ASSERT_EQ(box.Driver(), "cp210x");
    const UsbHandle handle = OpenBox();
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_NE(handle, 0u);

    EXPECT_TRUE(box.Claimed());
    EXPECT_EQ(box.DriverLog(), (std::vector<std::string>{"detach cp210x", "claim"}));
    EXPECT_EQ(box.ControlRequests(), (std::vector<ControlRequest>{FLUSH, CLEAR_TO_SEND}));
    // Reading is under way, on the bulk IN endpoint, not the interrupt one
    // before it.
    const std::vector<std::uint8_t> reading = box.InEndpointsPending();
    EXPECT_FALSE(reading.empty());
    EXPECT_EQ(std::count(reading.begin(), reading.end(), BOX_BULK_IN), static_cast<long>(reading.size()));
    EXPECT_EQ(LastOpenProblem(*usb), "");
}

TEST_F(LibusbLayer, ASecondOpenOfAnOpenBoxReturnsItsHandle) {
    const UsbHandle first = OpenBox();
    UsbHandle second = INVALID_HANDLE_VALUE;
    ASSERT_EQ(OpenAt(*usb, "1-1", &second), USB_SUCCESS);
    EXPECT_EQ(second, first);
    // Opened once: one set of open requests, one claim.
    EXPECT_EQ(box.ControlRequests(), (std::vector<ControlRequest>{FLUSH, CLEAR_TO_SEND}));

    EXPECT_EQ(usb->Close(first), USB_SUCCESS);
    EXPECT_NE(usb->Close(first), USB_SUCCESS);
    EXPECT_NE(usb->Close(INVALID_HANDLE_VALUE), USB_SUCCESS);

    UsbHandle reopened = INVALID_HANDLE_VALUE;
    ASSERT_EQ(OpenAt(*usb, "1-1", &reopened), USB_SUCCESS);
    EXPECT_NE(reopened, INVALID_HANDLE_VALUE);
}

// PROGRAM BOX mode closes and opens the box every second: the serial
// driver must not be handed the box back and taken it away each time.
TEST_F(LibusbLayer, CloseSendsNotClearToSendButTheSerialDriverGetsTheBoxBackOnlyWhenTheLibraryGoes) {
    std::vector<ControlRequest> expected;
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        const UsbHandle handle = OpenBox();
        ASSERT_EQ(usb->Close(handle), USB_SUCCESS);
        expected.insert(expected.end(), {FLUSH, CLEAR_TO_SEND, NOT_CLEAR_TO_SEND});
        EXPECT_EQ(box.ControlRequests(), expected);
        EXPECT_TRUE(box.InEndpointsPending().empty());  // the reads were cancelled
        DWORD waiting = 0, status = 0;
        EXPECT_NE(usb->CheckRXQueue(handle, &waiting, &status), USB_SUCCESS);
        EXPECT_EQ(box.DriverLog(), (std::vector<std::string>{"detach cp210x", "claim"}));
    }

    usb.reset();
    EXPECT_FALSE(box.Claimed());
    EXPECT_EQ(box.Driver(), "cp210x");
    EXPECT_EQ(box.DriverLog(), (std::vector<std::string>{"detach cp210x", "claim", "release", "attach cp210x"}));
    EXPECT_EQ(box.ControlRequests(), expected);  // nothing more to tell a box that was closed
}

TEST_F(LibusbLayer, ARefusedRequestDoesNotFailTheOpen) {
    box.StallControl(true);
    const UsbHandle handle = OpenBox();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(box.ControlRequests(), (std::vector<ControlRequest>{FLUSH, CLEAR_TO_SEND}));

    const BYTE command = 0xD9;
    DWORD written = 0;
    EXPECT_EQ(usb->Write(handle, &command, 1, &written), USB_SUCCESS);
}

// A box that leaves a request unanswered costs one bounded wait, once: the
// verdict holds for that box across the poll's re-opens, also when its
// handle had to be opened afresh, so that the poll is not blocked for the
// request budget every second. It stays usable. Only a box plugged in again
// is asked again.
TEST_F(LibusbLayer, AnUnansweredRequestCostsOneWaitForTheBoxNotOneEveryOpen) {
    box.IgnoreControl(true);
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        const UsbHandle handle = OpenBox();
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        Bytes answer;
        EXPECT_EQ(Ask(handle, {0xD9}, {0xEE, 0x01}, &answer), USB_SUCCESS);
        EXPECT_EQ(answer, (Bytes{0xEE, 0x01}));
        if (cycle == 1) {
            // Its reads end: the next open is a fresh one.
            box.BreakIn(EPROTO);
            DWORD waiting = 0, status = 0;
            const auto end = std::chrono::steady_clock::now() + HANG_GUARD;
            while (usb->CheckRXQueue(handle, &waiting, &status) == USB_SUCCESS && std::chrono::steady_clock::now() < end) {
            }
            box.BreakIn(0);
        }
        ASSERT_EQ(usb->Close(handle), USB_SUCCESS);
    }
    // The first open tried the first request only; no request followed.
    EXPECT_EQ(box.ControlRequests(), (std::vector<ControlRequest>{FLUSH}));

    // Plugged in again, it is asked again.
    box.IgnoreControl(false);
    RecordingSink sink;
    usb->SetDeviceChangeSink(&sink);
    bed.Unplug(box);
    ASSERT_TRUE(sink.WaitFor(DBT_DEVICEREMOVECOMPLETE, "1-1"));
    EmulatedDevice& again = bed.Plug(testing::ProgramBoxSetup("1-1", 7));
    ASSERT_TRUE(sink.WaitFor(DBT_DEVICEARRIVAL, "1-1"));
    usb->SetDeviceChangeSink(nullptr);
    OpenBox();
    EXPECT_EQ(again.ControlRequests(), (std::vector<ControlRequest>{FLUSH, CLEAR_TO_SEND}));
}

TEST_F(LibusbLayer, WritesGoOutOnTheBulkOutEndpointEndedByAZeroLengthPacketWhenFull) {
    const UsbHandle handle = OpenBox();
    struct Case {
        DWORD size;
        std::vector<std::size_t> packets;
    };
    const Case cases[] = {
        {1, {1}},   {63, {63}},         {64, {64, 0}},
        {65, {64, 1}}, {128, {64, 64, 0}}, {258, {64, 64, 64, 64, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::size_t packetsBefore = box.OutPackets().size();
        const std::size_t bytesBefore = box.Received().size();
        const Bytes data = Counting(c.size);
        DWORD written = 0;
        ASSERT_EQ(usb->Write(handle, data.data(), c.size, &written), USB_SUCCESS);
        EXPECT_EQ(written, c.size);

        const std::vector<std::size_t> packets = box.OutPackets();
        EXPECT_EQ(std::vector<std::size_t>(packets.begin() + static_cast<std::ptrdiff_t>(packetsBefore), packets.end()),
                  c.packets);
        const Bytes received = box.Received();
        EXPECT_EQ(Bytes(received.begin() + static_cast<std::ptrdiff_t>(bytesBefore), received.end()), data);
    }
}

TEST_F(LibusbLayer, AWriteTheBoxDoesNotTakeFailsAfterTheWriteTimeout) {
    ASSERT_EQ(usb->SetTimeouts(2000, 100), USB_SUCCESS);
    const UsbHandle handle = OpenBox();
    box.HoldWrites(true);
    const BYTE frame[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x15};
    DWORD written = 99;
    EXPECT_NE(usb->Write(handle, frame, sizeof frame, &written), USB_SUCCESS);
    EXPECT_EQ(written, 0u);

    // The box is still usable afterwards, and the failed write never went.
    box.HoldWrites(false);
    EXPECT_EQ(usb->Write(handle, frame, sizeof frame, &written), USB_SUCCESS);
    EXPECT_EQ(box.Received(), Bytes(frame, frame + sizeof frame));
}

TEST_F(LibusbLayer, AReadWaitsForItsBytes) {
    const UsbHandle handle = OpenBox();
    BYTE reply[7] = {};
    DWORD got = 0;
    auto read = std::async(std::launch::async, [&] { return usb->Read(handle, reply, sizeof reply, &got); });
    box.Send({0x01, 0x02, 0x03});
    box.Send({0x04, 0x05, 0x06, 0x07});
    const bool ended = read.wait_for(HANG_GUARD) == std::future_status::ready;
    if (!ended) usb->Close(handle);  // so that the read returns and the test can end
    ASSERT_TRUE(ended);
    EXPECT_EQ(read.get(), USB_SUCCESS);
    EXPECT_EQ(got, 7u);
    EXPECT_EQ(Bytes(reply, reply + 7), (Bytes{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(LibusbLayer, AReadThatIsNotAnsweredInTimeFailsWithWhatArrived) {
    ASSERT_EQ(usb->SetTimeouts(100, 2000), USB_SUCCESS);
    const UsbHandle handle = OpenBox();
    box.Send({0xEE, 0x01});
    // Both bytes are there before the read begins, however slow the machine.
    ASSERT_EQ(WaitForQueued(*usb, handle, 2), 2u);
    BYTE reply[4] = {};
    DWORD got = 0;
    EXPECT_NE(usb->Read(handle, reply, sizeof reply, &got), USB_SUCCESS);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(reply[0], 0xEE);
    EXPECT_EQ(reply[1], 0x01);

    // What arrived was consumed.
    DWORD waiting = 99, status = 99;
    ASSERT_EQ(usb->CheckRXQueue(handle, &waiting, &status), USB_SUCCESS);
    EXPECT_EQ(waiting, 0u);
}

TEST_F(LibusbLayer, TheReceiveQueueCountsWhatArrivedAndKeepsItsOrder) {
    const UsbHandle handle = OpenBox();
    DWORD waiting = 99, status = 99;
    ASSERT_EQ(usb->CheckRXQueue(handle, &waiting, &status), USB_SUCCESS);
    EXPECT_EQ(waiting, 0u);
    EXPECT_EQ(status, 0u);

    // More than the IN transfers hold at once: they must be resubmitted.
    const Bytes sent = Counting(1000);
    box.Send(sent);
    ASSERT_EQ(WaitForQueued(*usb, handle, static_cast<DWORD>(sent.size())), sent.size());
    ASSERT_EQ(usb->CheckRXQueue(handle, &waiting, &status), USB_SUCCESS);
    ASSERT_EQ(waiting, sent.size());
    EXPECT_EQ(status, 2u);

    Bytes read(sent.size());
    DWORD got = 0;
    ASSERT_EQ(usb->Read(handle, read.data(), 10, &got), USB_SUCCESS);
    ASSERT_EQ(usb->CheckRXQueue(handle, &waiting, &status), USB_SUCCESS);
    EXPECT_EQ(waiting, sent.size() - 10);
    ASSERT_EQ(usb->Read(handle, read.data() + 10, static_cast<DWORD>(sent.size() - 10), &got), USB_SUCCESS);
    EXPECT_EQ(read, sent);
}

// With libusb's hot-plug events and with polling for devices.
class PulledOut : public LibusbLayer, public ::testing::WithParamInterface<bool> {};

TEST_P(PulledOut, ABoxPulledOutDuringAReadEndsTheReadAndEveryLaterCall) {
    usb = CreateLibusbLibrary(Options(GetParam()));
    RecordingSink sink;
    usb->SetDeviceChangeSink(&sink);
    // Only the removal can end this read.
    ASSERT_EQ(usb->SetTimeouts(0xFFFFFFFFu, 2000), USB_SUCCESS);
    const UsbHandle handle = OpenBox();

    BYTE reply[4] = {};
    DWORD got = 0;
    auto read = std::async(std::launch::async, [&] { return usb->Read(handle, reply, sizeof reply, &got); });
    // Part of the reply arrives, then the box goes.
    box.Send({0xEE});
    ASSERT_TRUE(box.WaitUntil([&] { return box.AllDeliveredLocked(); }));
    bed.Unplug(box);
    const bool ended = read.wait_for(HANG_GUARD) == std::future_status::ready;
    if (!ended) usb->Close(handle);  // so that the read returns and the test can end
    ASSERT_TRUE(ended);
    EXPECT_NE(read.get(), USB_SUCCESS);

    DeviceChange removal;
    ASSERT_TRUE(sink.WaitFor(DBT_DEVICEREMOVECOMPLETE, "1-1", &removal));
    EXPECT_EQ(removal.classGuid, PROGRAM_BOX_INTERFACE_CLASS);

    const BYTE command = 0xD9;
    DWORD written = 0, waiting = 0, status = 0;
    EXPECT_NE(usb->Write(handle, &command, 1, &written), USB_SUCCESS);
    EXPECT_NE(usb->CheckRXQueue(handle, &waiting, &status), USB_SUCCESS);
    EXPECT_NE(usb->Read(handle, reply, 1, &got), USB_SUCCESS);
    // The handle of a box that has gone is still released.
    EXPECT_EQ(usb->Close(handle), USB_SUCCESS);
    usb->SetDeviceChangeSink(nullptr);
}

INSTANTIATE_TEST_SUITE_P(LibusbLayer, PulledOut, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Polling" : "HotPlug"; });

TEST_F(LibusbLayer, ABoxTheUserMayNotOpenIsReportedWithWhatToDo) {
    // Without the udev rule the node is root's and read-only to others.
    ASSERT_EQ(chmod((bed.RootDir() + "/dev/bus/usb/001/002").c_str(), 0444), 0);
    UsbHandle handle = INVALID_HANDLE_VALUE;
    {
        WithoutPermissionOverride asUser;
        EXPECT_NE(OpenAt(*usb, "1-1", &handle), USB_SUCCESS);
    }
    // umockdev's preload connects its ioctl socket even for an open that
    // failed, and files it under descriptor -1: closing -1 lets it go.
    close(-1);
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(LastOpenProblem(*usb),
              "The program box was found but cannot be opened: no permission. Install the udev rule "
              "60-kalvi-program-box.rules and plug the box in again.");

    // The next discovery starts without it.
    DWORD count = 0;
    ASSERT_EQ(usb->GetNumDevices(&count), USB_SUCCESS);
    EXPECT_EQ(LastOpenProblem(*usb), "");
}

TEST_F(LibusbLayer, ABoxHeldByAnotherProgramIsReportedSo) {
    box.ClaimElsewhere(true);
    UsbHandle handle = INVALID_HANDLE_VALUE;
    EXPECT_NE(OpenAt(*usb, "1-1", &handle), USB_SUCCESS);
    EXPECT_EQ(LastOpenProblem(*usb),
              "The program box was found but another program is using it. Close that program and try again.");

    box.ClaimElsewhere(false);
    ASSERT_EQ(OpenAt(*usb, "1-1", &handle), USB_SUCCESS);
    EXPECT_EQ(LastOpenProblem(*usb), "");
}

TEST_F(LibusbLayer, TracingAlsoAsksForThePartNumber) {
    LibusbOptions options = Options();
    options.trace = true;
    usb = CreateLibusbLibrary(options);
    box.SetControlAnswer({0x20});
    OpenBox();
    EXPECT_EQ(box.ControlRequests(), (std::vector<ControlRequest>{FLUSH, CLEAR_TO_SEND, PART_NUMBER}));
}

// Arrivals and removals, from libusb's hot-plug events and from polling.
class DeviceChanges : public LibusbLayer, public ::testing::WithParamInterface<bool> {};

TEST_P(DeviceChanges, ArePostedWithTheDevicePathAndTheBoxClass) {
    usb = CreateLibusbLibrary(Options(GetParam()));
    RecordingSink sink;
    usb->SetDeviceChangeSink(&sink);

    bed.Plug(testing::ProgramBoxSetup("1-3", 4));
    DeviceChange arrival;
    ASSERT_TRUE(sink.WaitFor(DBT_DEVICEARRIVAL, "1-3", &arrival));
    EXPECT_EQ(arrival.devicetype, DBT_DEVTYP_DEVICEINTERFACE);
    EXPECT_EQ(arrival.classGuid, PROGRAM_BOX_INTERFACE_CLASS);

    // The name is the path that discovery reads for the same device.
    UsbHandle handle = INVALID_HANDLE_VALUE;
    EXPECT_EQ(OpenAt(*usb, arrival.name, &handle), USB_SUCCESS);

    // Devices present at start are not announced.
    for (const DeviceChange& change : sink.Changes()) EXPECT_NE(change.name, "1-1");

    // A sink that was taken away hears nothing more. Changes are posted in
    // the order they happen, so once the next sink has the later arrival,
    // the removal before it has been dealt with.
    usb->SetDeviceChangeSink(nullptr);
    const std::size_t seen = sink.Changes().size();
    bed.Unplug(box);
    RecordingSink next;
    usb->SetDeviceChangeSink(&next);
    bed.Plug(testing::ProgramBoxSetup("1-5", 6));
    ASSERT_TRUE(next.WaitFor(DBT_DEVICEARRIVAL, "1-5"));
    EXPECT_EQ(sink.Changes().size(), seen);
    usb->SetDeviceChangeSink(nullptr);
}

INSTANTIATE_TEST_SUITE_P(LibusbLayer, DeviceChanges, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Polling" : "HotPlug"; });

// Which devices the front end hears of: any arrival it cannot match with
// a box it takes for a box with old firmware.
struct ClassCase {
    const char* name;
    testing::DeviceSetup device;
    bool posted;
};

void PrintTo(const ClassCase& c, std::ostream* out) { *out << c.name; }

testing::DeviceSetup Device(std::uint16_t vendor, std::uint16_t product, std::uint8_t interfaceClass) {
    testing::DeviceSetup setup;
    setup.sysname = "1-3";
    setup.devnum = 4;
    setup.vendor = vendor;
    setup.product = product;
    setup.interfaceClass = interfaceClass;
    setup.endpoints = {{0x81, 0x03, 8}};
    setup.answersIoctls = false;
    return setup;
}

testing::DeviceSetup Unconfigured(testing::DeviceSetup setup) {
    setup.configured = false;
    return setup;
}

testing::DeviceSetup WithoutConfiguration(testing::DeviceSetup setup) {
    setup.listsConfiguration = false;
    return setup;
}

const ClassCase CLASS_CASES[] = {
    {"Mouse", Device(0x046D, 0xC077, 0x03), false},
    {"Hub", Device(0x05E3, 0x0608, 0x09), false},
    {"Storage", Device(0x0781, 0x5567, 0x08), false},
    {"VendorSpecificOfAnotherVendor", Device(0x0403, 0x6001, 0xFF), false},
    {"ProgramBox", testing::ProgramBoxSetup("1-3", 4), true},
    {"BoxWithOldFirmware", Device(0x10C4, OLD_FIRMWARE_PRODUCT_ID, 0xFF), true},
    {"HidOfTheBoxVendor", Device(0x10C4, 0x8468, 0x03), false},
    // The maker's USB-serial bridges have a vendor-specific interface too,
    // but are never a box.
    {"UsbSerialBridge", testing::UsbSerialBridgeSetup("1-3", 4, 0xEA60), false},
    {"DualUsbSerialBridge", testing::UsbSerialBridgeSetup("1-3", 4, 0xEA70), false},
    {"QuadUsbSerialBridge", testing::UsbSerialBridgeSetup("1-3", 4, 0xEA71), false},
    // Not configured yet: the first configuration tells.
    {"UnconfiguredBoxWithOldFirmware", Unconfigured(Device(0x10C4, OLD_FIRMWARE_PRODUCT_ID, 0xFF)), true},
    {"UnconfiguredHidOfTheBoxVendor", Unconfigured(Device(0x10C4, 0x8468, 0x03)), false},
    // No configuration to read: only the ids are known.
    {"BoxVendorWithoutConfiguration", WithoutConfiguration(Device(0x10C4, 0x8468, 0x03)), true},
    {"UsbSerialBridgeWithoutConfiguration", WithoutConfiguration(Device(0x10C4, 0xEA60, 0xFF)), false},
    {"OtherVendorWithoutConfiguration", WithoutConfiguration(Device(0x046D, 0xC077, 0x03)), false},
};

class DeviceClassing : public LibusbLayer, public ::testing::WithParamInterface<std::tuple<bool, ClassCase>> {};

TEST_P(DeviceClassing, OnlyProgramBoxClassDevicesArePosted) {
    const auto& [poll, c] = GetParam();
    usb = CreateLibusbLibrary(Options(poll));
    RecordingSink sink;
    usb->SetDeviceChangeSink(&sink);

    // A box plugged and pulled after the device (at a later port, as
    // polling posts one round's changes in port order) marks when the
    // device's own changes must have been posted.
    EmulatedDevice& device = bed.Plug(c.device);
    EmulatedDevice& marker = bed.Plug(testing::ProgramBoxSetup("1-4", 5));
    ASSERT_TRUE(sink.WaitFor(DBT_DEVICEARRIVAL, "1-4"));
    bed.Unplug(device);
    bed.Unplug(marker);
    ASSERT_TRUE(sink.WaitFor(DBT_DEVICEREMOVECOMPLETE, "1-4"));

    std::vector<UINT> events;
    for (const DeviceChange& change : sink.Changes()) {
        EXPECT_EQ(change.classGuid, PROGRAM_BOX_INTERFACE_CLASS) << change.name;
        if (change.name == "1-3") events.push_back(change.event);
    }
    EXPECT_EQ(events, c.posted ? (std::vector<UINT>{DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE}) : std::vector<UINT>{});
    usb->SetDeviceChangeSink(nullptr);
}

INSTANTIATE_TEST_SUITE_P(LibusbLayer, DeviceClassing,
                         ::testing::Combine(::testing::Values(false, true), ::testing::ValuesIn(CLASS_CASES)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Polling" : "HotPlug") + "_" +
                                    std::get<1>(info.param).name;
                         });

// Names of this process's threads.
std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name)) names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LibusbLifetime, NoThreadOutlivesTheLibrary) {
    UsbTestbed bed;
    EmulatedDevice& box = bed.Plug(testing::ProgramBoxSetup("1-1", 2));
    auto running = [](const char* name) {
        const std::vector<std::string> names = ThreadNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    {
        auto usb = CreateLibusbLibrary(LibusbOptions{});
        UsbHandle handle = INVALID_HANDLE_VALUE;
        ASSERT_EQ(OpenAt(*usb, "1-1", &handle), USB_SUCCESS);
        box.Send({1, 2, 3});
        // The layer's event thread and libusb's udev monitor. Each thread
        // names itself once it runs, so the name may come a moment late.
        auto named = [&](const char* name) {
            const auto end = std::chrono::steady_clock::now() + HANG_GUARD;
            while (!running(name) && std::chrono::steady_clock::now() < end) std::this_thread::yield();
            return running(name);
        };
        ASSERT_TRUE(named("kalvi-usb"));
        ASSERT_TRUE(named("libusb_event"));
        // Destroyed with the box open and its reads under way.
    }
    // A joined thread leaves the process's task list a moment later.
    auto gone = [&](const char* name) {
        const auto end = std::chrono::steady_clock::now() + HANG_GUARD;
        while (running(name) && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        return !running(name);
    };
    EXPECT_TRUE(gone("kalvi-usb"));
    EXPECT_TRUE(gone("libusb_event"));
    EXPECT_FALSE(box.Claimed());
}


// Two boxes on one computer, each updated on a thread of its own: both are
// listed by their paths, each has its own handle, and a read that waits on
// one box never holds up the other's exchange.
TEST_F(LibusbLayer, TwoBoxesAreListedAndNeitherWaitsForTheOther) {
    EmulatedDevice& second = bed.Plug(testing::ProgramBoxSetup("1-3", 4));
    SteadyTickSource ticks;
    UsbLink link(*usb, ticks);
    EXPECT_EQ(ListProgramBoxes(link), (std::vector<std::string>{"1-1", "1-3"}));

    UsbHandle first = INVALID_HANDLE_VALUE, other = INVALID_HANDLE_VALUE;
    ASSERT_EQ(OpenAt(*usb, "1-1", &first), USB_SUCCESS);
    ASSERT_EQ(OpenAt(*usb, "1-3", &other), USB_SUCCESS);
    EXPECT_NE(first, other);

    // The first box keeps its reader waiting...
    BYTE reply[4] = {};
    DWORD got = 0;
    auto waiting = std::async(std::launch::async, [&] { return link.Read(first, reply, sizeof reply, &got); });
    // ...while the second answers at once, through a link of its own.
    UsbLink otherLink(*usb, ticks);
    const BYTE frame[] = {0xD9};
    DWORD written = 0;
    ASSERT_EQ(otherLink.Write(other, frame, sizeof frame, &written), USB_SUCCESS);
    second.Send({0xEE, 0x01, 0x00, 0x05});
    BYTE otherReply[4] = {};
    DWORD otherGot = 0;
    EXPECT_EQ(otherLink.Read(other, otherReply, sizeof otherReply, &otherGot), USB_SUCCESS);
    EXPECT_EQ(Bytes(otherReply, otherReply + 4), (Bytes{0xEE, 0x01, 0x00, 0x05}));
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "the first box's read is still waiting";

    box.Send({0x01, 0x02, 0x03, 0x04});
    const bool ended = waiting.wait_for(HANG_GUARD) == std::future_status::ready;
    if (!ended) usb->Close(first);
    ASSERT_TRUE(ended);
    EXPECT_EQ(waiting.get(), USB_SUCCESS);
    EXPECT_EQ(Bytes(reply, reply + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(box.Received(), Bytes{});
    EXPECT_EQ(second.Received(), (Bytes{0xD9}));
}

}  // namespace
}  // namespace kalvi
