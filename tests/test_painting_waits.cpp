// The waits of a window front end: the window paints between slices of
// every wait, and a read that waits for its bytes ends as the library's own
// read would.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "app/painting_waits.h"
#include "sim/sim_clock.h"
#include "usb/link.h"

namespace kalvi::test {
namespace {

// A paint is due at the start of a wait and then once a frame, never more
// often, never inside a paint, and the wait never ends early.
TEST(PaintingTicks, PaintsOnceAFrameWhileWaitingNeverNestedNeverEarly) {
    sim::VirtualClock clock(1000, 0);
    std::vector<std::uint32_t> paints;
    bool nestedPaint = false;
    int depth = 0;
    PaintingTicks* self = nullptr;
    PaintingTicks ticks(clock, [&] {
        nestedPaint = nestedPaint || depth > 0;
        ++depth;
        paints.push_back(clock.Now());
        // A paint that itself waits (a control that pauses) paints nothing.
        self->WaitUntil(clock.Now() + 40);
        --depth;
    });
    self = &ticks;

    ticks.WaitUntil(1000);  // already there: no wait, no paint
    EXPECT_TRUE(paints.empty());
    ticks.WaitUntil(1200);
    EXPECT_GE(clock.Now(), 1200u);
    EXPECT_FALSE(nestedPaint);
    ASSERT_FALSE(paints.empty());
    EXPECT_EQ(paints.front(), 1000u);
    for (std::size_t i = 1; i < paints.size(); ++i) {
        EXPECT_GE(paints[i] - paints[i - 1], kPaintPeriodMs) << i;
        EXPECT_LE(paints[i] - paints[i - 1], 40 + kPaintPeriodMs) << i;
    }

    // Waits shorter than a frame, one after another: still a paint a frame.
    paints.clear();
    PaintingTicks plain(clock, [&] { paints.push_back(clock.Now()); });
    const std::uint32_t start = clock.Now();
    for (int i = 0; i < 100; ++i) plain.WaitUntil(clock.Now() + 1);
    EXPECT_EQ(clock.Now() - start, 100u);
    EXPECT_GE(paints.size(), 100u / kPaintPeriodMs);
    EXPECT_LE(paints.size(), 100u / kPaintPeriodMs + 1);
}

// Bytes that arrive at set times, as a device's replies do.
class ArrivingBytes : public VendorUsbLibrary {
public:
    explicit ArrivingBytes(sim::VirtualClock& clock) : m_clock(clock) {}
    struct Arrival {
        std::uint32_t at;
        BYTE byte;
    };
    std::vector<Arrival> arrivals;
    bool failQueue = false;
    int libraryWaits = 0;  // reads that waited inside the library
    int emptyReads = 0;    // reads asked for no byte at all, which the chip maker's library never got

    UsbStatus CheckRXQueue(UsbHandle, DWORD* waiting, DWORD* status) override {
        *waiting = Available();
        *status = 0;
        return failQueue ? USB_FAILURE : USB_SUCCESS;
    }
    UsbStatus Read(UsbHandle, BYTE* buffer, DWORD count, DWORD* got) override {
        if (count == 0) ++emptyReads;
        // The library's own read: waits up to its time-out for the bytes.
        if (Available() < count && m_timeout > 0) {
            ++libraryWaits;
            m_clock.WaitUntil(m_clock.Now() + m_timeout);
        }
        DWORD n = 0;
        while (n < count && Available() > 0) {
            buffer[n++] = arrivals.front().byte;
            arrivals.erase(arrivals.begin());
        }
        *got = n;
        return n == count ? USB_SUCCESS : USB_FAILURE;
    }
    UsbStatus SetTimeouts(DWORD read, DWORD) override {
        m_timeout = read;
        return USB_SUCCESS;
    }
    UsbStatus GetNumDevices(DWORD*) override { return USB_FAILURE; }
    UsbStatus GetDeviceString(DWORD, char*, DWORD) override { return USB_FAILURE; }
    UsbStatus Open(DWORD, UsbHandle*) override { return USB_FAILURE; }
    UsbStatus Close(UsbHandle) override { return USB_FAILURE; }
    UsbStatus Write(UsbHandle, const BYTE*, DWORD, DWORD*) override { return USB_FAILURE; }
    void SetDeviceChangeSink(DeviceChangeSink*) override {}

private:
    DWORD Available() const {
        DWORD n = 0;
        for (const Arrival& a : arrivals)
            if (static_cast<std::int32_t>(m_clock.Now() - a.at) >= 0) ++n;
        return n;
    }
    sim::VirtualClock& m_clock;
    DWORD m_timeout = 0;
};

TEST(UsbLink, ReadWaitsWhileTheWindowPaintsAndEndsAsTheLibrarysOwn) {
    struct Case {
        const char* what;
        std::vector<ArrivingBytes::Arrival> arrivals;  // times after the read starts
        DWORD timeoutMs;                               // 0: none set
        bool failQueue;
        UsbStatus status;
        DWORD got;
        std::uint32_t tookMs;
        bool painted;
    };
    const Case cases[] = {
        {"both bytes in time", {{30, 0x61}, {50, 0x01}}, 100, false, USB_SUCCESS, 2, 50, true},
        {"there already", {{0, 0x61}, {0, 0x01}}, 100, false, USB_SUCCESS, 2, 0, false},
        {"one byte, then the time-out", {{10, 0x61}}, 100, false, USB_FAILURE, 1, 100, true},
        {"nothing", {}, 100, false, USB_FAILURE, 0, 100, true},
        // Without a time-out set, or with a queue that cannot be asked, the
        // library's own read decides.
        {"no time-out set", {{0, 0x61}, {0, 0x01}}, 0, false, USB_SUCCESS, 2, 0, false},
        {"queue not answering", {{10, 0x61}, {20, 0x01}}, 100, true, USB_SUCCESS, 2, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::VirtualClock clock(5000, 0);
        ArrivingBytes usb(clock);
        for (ArrivingBytes::Arrival a : c.arrivals) usb.arrivals.push_back({clock.Now() + a.at, a.byte});
        usb.failQueue = c.failQueue;
        int paints = 0;
        bool lockHeldWhilePainting = false;
        PaintingTicks ticks(clock, [&] {
            ++paints;
            std::thread other([&] {
                if (g_usbLock.try_lock()) g_usbLock.unlock();
                else lockHeldWhilePainting = true;
            });
            other.join();
        });
        UsbLink library{usb, ticks};
        library.readsWaitOnTicks = true;
        if (c.timeoutMs != 0) {
            ASSERT_EQ(library.SetTimeouts(c.timeoutMs, 100), USB_SUCCESS);
        }
        const std::uint32_t start = clock.Now();
        BYTE buffer[2] = {};
        DWORD got = 99;
        EXPECT_EQ(library.Read(UsbHandle{}, buffer, 2, &got), c.status);
        EXPECT_EQ(got, c.got);
        EXPECT_EQ(clock.Now() - start, c.tookMs);
        EXPECT_EQ(paints > 0, c.painted);
        if (c.got > 0) {
            EXPECT_EQ(buffer[0], 0x61);
        }
        // The lock is never held across a wait: whatever the window does
        // while it paints, another thread may call the library meanwhile.
        EXPECT_FALSE(lockHeldWhilePainting);
        // The bytes taken are gone from the queue, as after the library's read.
        EXPECT_EQ(usb.arrivals.size(), c.arrivals.size() - c.got);
        EXPECT_EQ(usb.emptyReads, 0);
    }
}

}  // namespace
}  // namespace kalvi::test
