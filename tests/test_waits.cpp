// How the protocol's waits pass time: never shorter than asked, and without
// asking the USB library more than once a millisecond.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/sim_clock.h"
#include "usb/link.h"

namespace kalvi::test {
namespace {

// A receive queue that fills only after a number of queries, so that the
// queries a wait makes can be counted.
class QueryCountingLibrary : public VendorUsbLibrary {
public:
    int queries = 0;
    int readyAfter = -1;  // queries before the byte is there; -1: never
    bool failQueries = false;

    UsbStatus CheckRXQueue(UsbHandle, DWORD* waiting, DWORD* status) override {
        ++queries;
        *waiting = readyAfter >= 0 && queries > readyAfter ? 1 : 0;
        *status = 0;
        return failQueries ? USB_FAILURE : USB_SUCCESS;
    }
    UsbStatus GetNumDevices(DWORD*) override { return USB_FAILURE; }
    UsbStatus GetDeviceString(DWORD, char*, DWORD) override { return USB_FAILURE; }
    UsbStatus Open(DWORD, UsbHandle*) override { return USB_FAILURE; }
    UsbStatus Close(UsbHandle) override { return USB_FAILURE; }
    UsbStatus Read(UsbHandle, BYTE*, DWORD, DWORD*) override { return USB_FAILURE; }
    UsbStatus Write(UsbHandle, const BYTE*, DWORD, DWORD*) override { return USB_FAILURE; }
    UsbStatus SetTimeouts(DWORD, DWORD) override { return USB_SUCCESS; }
    void SetDeviceChangeSink(DeviceChangeSink*) override {}
};

bool Reached(TickSource& ticks, std::uint32_t t) { return static_cast<std::int32_t>(ticks.GetTickCount() - t) >= 0; }

TEST(SteadyTickSource, WaitUntilReturnsOnceTheCountHasReachedItAndAtOnceForThePast) {
    SteadyTickSource ticks;
    for (std::uint32_t ahead : {0u, 1u, 2u, 7u}) {
        const std::uint32_t t = ticks.GetTickCount() + ahead;
        ticks.WaitUntil(t);
        EXPECT_TRUE(Reached(ticks, t)) << ahead;
    }
    // Behind by up to half the count's range is the past, wrap-around or not.
    ticks.WaitUntil(ticks.GetTickCount() - 5);
    ticks.WaitUntil(ticks.GetTickCount() - 0x7FFFFFFFu);
}

TEST(Pause, LastsAtLeastItsCountOnEitherClock) {
    QueryCountingLibrary usb;
    SteadyTickSource steady;
    sim::VirtualClock virtualClock;
    for (TickSource* ticks : {static_cast<TickSource*>(&steady), static_cast<TickSource*>(&virtualClock)}) {
        UsbLink link{usb, *ticks};
        for (DWORD ms : {1u, 5u, 20u}) {
            const std::uint32_t start = ticks->GetTickCount();
            link.Pause(ms);
            EXPECT_TRUE(Reached(*ticks, start + ms)) << ms;
        }
    }
    // The virtual clock jumps: the pause is exact and costs no readings.
    UsbLink link{usb, virtualClock};
    const std::uint32_t before = virtualClock.Now();
    link.Pause(100);
    EXPECT_EQ(virtualClock.Now() - before, 100u);
}

TEST(ReplyWait, AsksTheQueueAtMostOnceAMillisecond) {
    SteadyTickSource steady;
    sim::VirtualClock virtualClock;
    for (TickSource* ticks : {static_cast<TickSource*>(&steady), static_cast<TickSource*>(&virtualClock)}) {
        QueryCountingLibrary usb;
        UsbLink link{usb, *ticks};
        const std::uint32_t start = ticks->GetTickCount();
        EXPECT_EQ(WaitForReply(link, 1, 1, false), ReplyWait::TimedOut);
        EXPECT_TRUE(Reached(*ticks, start + REPLY_TIMEOUT_MS));
        EXPECT_GE(usb.queries, 1);
        EXPECT_LE(usb.queries, static_cast<int>(REPLY_TIMEOUT_MS) + 1);

        // The wait ends with the query that finds the reply.
        usb.queries = 0;
        usb.readyAfter = 3;
        EXPECT_EQ(WaitForReply(link, 1, 1, false), ReplyWait::Ready);
        EXPECT_EQ(usb.queries, 4);

        // A failing query ends the wait at once when asked to, or is
        // remembered to the end.
        usb.queries = 0;
        usb.failQueries = true;
        EXPECT_EQ(WaitForReply(link, 1, 1, true), ReplyWait::QueryFailed);
        EXPECT_EQ(usb.queries, 1);
        usb.readyAfter = -1;
        usb.queries = 0;
        EXPECT_EQ(WaitForReply(link, 1, 1, false), ReplyWait::QueryFailed);
        EXPECT_LE(usb.queries, static_cast<int>(REPLY_TIMEOUT_MS) + 1);
    }
}

// The thread kept off the processor past the deadline, or a reply landing
// in the wait's last millisecond: the queue is asked once more at the end,
// and what arrived by then counts.
TEST(ReplyWait, AsksOnceMoreAtTheDeadline) {
    struct Case {
        const char* name;
        std::uint32_t lateEvery, lateMs;
        int readyAfter;
    } cases[] = {
        {"woken 150 ms late after the first query", 1, 150, 1},
        {"woken 30 ms late near the end", 90, 30, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueryCountingLibrary usb;
        usb.readyAfter = c.readyAfter;
        sim::VirtualClock clock;
        clock.SetLateWakes(c.lateEvery, c.lateMs);
        UsbLink link{usb, clock};
        EXPECT_EQ(WaitForReply(link, 1, 1, false), ReplyWait::Ready);
        EXPECT_EQ(usb.queries, c.readyAfter + 1);
    }
    // Nothing there at the end either: a time-out, after one last look.
    QueryCountingLibrary usb;
    sim::VirtualClock clock;
    clock.SetLateWakes(1, 150);
    UsbLink link{usb, clock};
    EXPECT_EQ(WaitForReply(link, 1, 1, false), ReplyWait::TimedOut);
    EXPECT_EQ(usb.queries, 2);
}

}  // namespace
}  // namespace kalvi::test
