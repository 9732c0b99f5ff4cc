// The libusb layer over many opens, closes, plug-ins and removals: what it
// holds must not grow, and it must keep following the box.
#include <atomic>
#include <map>
#include <thread>

#include "layer_fixture.h"

namespace kalvi {
namespace {

const Bytes VERSION_QUERY{0xD9};
const Bytes VERSION_REPLY{0xEE, 0x01, 0x00, 0x07};

// Descriptors are closed by umockdev's thread a moment after the host
// lets go: waits until their count is back to fds.
int DescriptorsSettleTo(int fds) {
    const auto end = std::chrono::steady_clock::now() + HANG_GUARD;
    int now = OpenDescriptors();
    while (now != fds && std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
        now = OpenDescriptors();
    }
    return now;
}

class Lifecycle : public LibusbLayer {
protected:
    // One tick of PROGRAM BOX mode: find and open the box, ask it, close it.
    ::testing::AssertionResult Tick() {
        const UsbHandle handle = OpenBox();
        Bytes answer;
        if (Ask(handle, VERSION_QUERY, VERSION_REPLY, &answer) != USB_SUCCESS || answer != VERSION_REPLY)
            return ::testing::AssertionFailure() << "no answer";
        if (usb->Close(handle) != USB_SUCCESS) return ::testing::AssertionFailure() << "close failed";
        return ::testing::AssertionSuccess();
    }
};

TEST_F(Lifecycle, AThousandOpenCloseCyclesLeaveDescriptorsAndMemoryFlat) {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(Tick());
    const int fds = OpenDescriptors();
    const std::size_t heap = HeapInUse();
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(Tick()) << "cycle " << i;
    EXPECT_EQ(DescriptorsSettleTo(fds), fds);
    // Generous: the device's own records grow by a few dozen bytes a cycle.
    EXPECT_LT(HeapInUse(), heap + 256 * 1024);
}

TEST_F(Lifecycle, ClosingWhileDataStreamsInStopsReadingCleanly) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const UsbHandle handle = OpenBox();
        std::atomic<bool> stop{false};
        std::thread talker([&] {
            std::uint8_t first = 0;
            while (!stop) {
                box.Send(Counting(64, first += 64));
                box.WaitUntil([&] { return box.AllDeliveredLocked(); }, 20ms);
            }
        });
        EXPECT_GE(WaitForQueued(*usb, handle, 64), 64u);
        EXPECT_EQ(usb->Close(handle), USB_SUCCESS);
        EXPECT_TRUE(box.InEndpointsPending().empty());
        stop = true;
        talker.join();
    }

    // What the box had still to send arrives after the next open, in whole
    // packets, then its answer.
    const UsbHandle handle = OpenBox();
    DWORD written = 0, waiting = 0, status = 0, got = 0;
    ASSERT_EQ(usb->Write(handle, VERSION_QUERY.data(), 1, &written), USB_SUCCESS);
    box.Send(VERSION_REPLY);
    const auto end = std::chrono::steady_clock::now() + HANG_GUARD;
    while (usb->CheckRXQueue(handle, &waiting, &status) == USB_SUCCESS && waiting % 64 != VERSION_REPLY.size() &&
           std::chrono::steady_clock::now() < end) {
    }
    Bytes all(waiting);
    ASSERT_EQ(usb->Read(handle, all.data(), waiting, &got), USB_SUCCESS);
    ASSERT_GE(all.size(), VERSION_REPLY.size());
    EXPECT_EQ(Bytes(all.end() - 4, all.end()), VERSION_REPLY);
}

TEST_F(Lifecycle, AHotPlugStormLeavesTheLayerFollowingTheBox) {
    RecordingSink sink;
    usb->SetDeviceChangeSink(&sink);
    // The box that is there all along, opened and closed once: it stays
    // claimed, with its file open.
    ASSERT_TRUE(Tick());
    const int fds = OpenDescriptors();

    // Boxes and keyboards plugged and pulled in quick succession. After
    // each round a marker box comes and goes, and the next round waits until
    // the layer has heard of both: umockdev's uevent socket holds only a few
    // messages, and it takes one that would overflow it for a fatal error.
    // Paced by its reader, the storm cannot outrun it, however slow the
    // machine (under load, under ThreadSanitizer); a fixed pause could.
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        EmulatedDevice& storm = bed.Plug(testing::ProgramBoxSetup("1-3", 10 + i));
        EmulatedDevice& keys = bed.Plug(testing::KeyboardSetup("1-4", 40 + i));
        bed.Unplug(storm);
        bed.Unplug(keys);
        EmulatedDevice& marker = bed.Plug(testing::ProgramBoxSetup("1-6", 70 + i));
        ASSERT_TRUE(sink.WaitFor(DBT_DEVICEARRIVAL, "1-6", nullptr, i + 1));
        bed.Unplug(marker);
        ASSERT_TRUE(sink.WaitFor(DBT_DEVICEREMOVECOMPLETE, "1-6", nullptr, i + 1));
    }
    // Boxes opened as they arrive and pulled while open, as a user would.
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EmulatedDevice& next = bed.Plug(testing::ProgramBoxSetup("1-5", 100 + i));
        ASSERT_TRUE(sink.WaitFor(DBT_DEVICEARRIVAL, "1-5", nullptr, i + 1));
        UsbHandle handle = INVALID_HANDLE_VALUE;
        ASSERT_EQ(OpenAt(*usb, "1-5", &handle), USB_SUCCESS);
        Bytes answer;
        ASSERT_EQ(Ask(handle, VERSION_QUERY, VERSION_REPLY, &answer, &next), USB_SUCCESS);
        bed.Unplug(next);
        ASSERT_TRUE(sink.WaitFor(DBT_DEVICEREMOVECOMPLETE, "1-5", nullptr, i + 1));
        EXPECT_EQ(usb->Close(handle), USB_SUCCESS);
    }
    usb->SetDeviceChangeSink(nullptr);

    // For each path, removals follow arrivals one for one; the keyboards
    // were never heard of.
    std::map<std::string, std::vector<UINT>> events;
    for (const DeviceChange& change : sink.Changes()) events[change.name].push_back(change.event);
    EXPECT_EQ(events.count("1-4"), 0u);
    for (const auto& [path, list] : events) {
        SCOPED_TRACE(path);
        ASSERT_EQ(list.size() % 2, 0u);
        for (std::size_t i = 0; i < list.size(); ++i)
            EXPECT_EQ(list[i], i % 2 == 0 ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE);
    }
    EXPECT_EQ(events["1-5"].size(), 20u);

    // The box that was there all along still answers.
    ASSERT_TRUE(Tick());
    EXPECT_EQ(DescriptorsSettleTo(fds), fds);
}

// The bed itself: every UsbTestbed gives back what it took, so a long run
// of tests cannot run out of descriptors.
TEST(UsbTestbedHygiene, BedsAndLibrariesComeAndGoWithoutLeavingDescriptors) {
    auto round = [] {
        UsbTestbed bed;
        EmulatedDevice& box = bed.Plug(testing::ProgramBoxSetup("1-1", 2));
        auto usb = CreateLibusbLibrary(LibusbOptions{});
        UsbHandle handle = INVALID_HANDLE_VALUE;
        ASSERT_EQ(OpenAt(*usb, "1-1", &handle), USB_SUCCESS);
        box.Send(VERSION_REPLY);
        ASSERT_EQ(WaitForQueued(*usb, handle, 4), 4u);
    };
    round();
    const int fds = OpenDescriptors();
    for (int i = 0; i < 50; ++i) round();
    EXPECT_EQ(DescriptorsSettleTo(fds), fds);
}

}  // namespace
}  // namespace kalvi
