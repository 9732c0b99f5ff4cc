// The libusb layer's transfers against a device that behaves as a real one
// on the bus does: packet by packet, with transaction errors, stalls,
// partial writes and a host controller slow to unlink.
#include <cerrno>
#include <future>

#include "layer_fixture.h"
#include "platform/libusb/transfer_wait.h"

namespace kalvi {
namespace {

const Bytes VERSION_QUERY{0xD9};
const Bytes VERSION_REPLY{0xEE, 0x01, 0x00, 0x07};

// A reply that ends on a packet boundary, from a device that sends no
// zero-length packet after it, is counted as soon as it has arrived.
TEST_F(LibusbLayer, EveryByteThatArrivesIsCountedWhateverTheDeviceDoesAboutZeroLengthPackets) {
    const UsbHandle handle = OpenBox();
    std::uint8_t seed = 0;
    for (bool zeroLengthPacket : {false, true}) {
        for (DWORD size : {1u, 63u, 64u, 65u, 128u, 192u, 256u, 300u}) {
            SCOPED_TRACE(::testing::Message() << size << (zeroLengthPacket ? " bytes and a zero-length packet" : " bytes"));
            const Bytes sent = Counting(size, seed += 7);
            box.Send(sent, zeroLengthPacket);
            ASSERT_EQ(WaitForQueued(*usb, handle, size), size);
            Bytes read(size);
            DWORD got = 0;
            ASSERT_EQ(usb->Read(handle, read.data(), size, &got), USB_SUCCESS);
            EXPECT_EQ(read, sent);
        }
    }
}

// What went out is reported whether the write completes or not, and
// nothing of a failed write goes out afterwards.
TEST_F(LibusbLayer, AWriteReportsWhatWentOut) {
    ASSERT_EQ(usb->SetTimeouts(1000, 100), USB_SUCCESS);
    const UsbHandle handle = OpenBox();
    struct Case {
        DWORD size;
        std::size_t packetsTaken;  // before the box stops taking them
        bool succeeds;
        DWORD written;
    };
    const Case cases[] = {
        {6, 0, false, 0},
        {100, 1, false, 64},
        {200, 3, false, 192},
        {130, 3, true, 130},
        // Every byte went; only the zero-length packet after them did not.
        {64, 1, true, 64},
    };
    const BYTE marker = 0x5A;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::size_t before = box.Received().size();
        const Bytes frame = Counting(c.size, 1);
        box.TakeOut(c.packetsTaken);
        DWORD written = 999;
        EXPECT_EQ(usb->Write(handle, frame.data(), c.size, &written) == USB_SUCCESS, c.succeeds);
        EXPECT_EQ(written, c.written);

        // A write that goes through after the box takes packets again
        // arrives right behind what went of the frame.
        box.HoldWrites(false);
        ASSERT_EQ(usb->Write(handle, &marker, 1, &written), USB_SUCCESS);
        Bytes expected(frame.begin(), frame.begin() + c.written);
        expected.push_back(marker);
        const Bytes received = box.Received();
        EXPECT_EQ(Bytes(received.begin() + static_cast<std::ptrdiff_t>(before), received.end()), expected);
    }
}

TEST_F(LibusbLayer, ABoxPulledOutDuringAWriteEndsItWithWhatWentOut) {
    // Longer than the test waits, so that only the removal ends the write.
    ASSERT_EQ(usb->SetTimeouts(1000, 2 * std::chrono::milliseconds(HANG_GUARD).count()), USB_SUCCESS);
    const UsbHandle handle = OpenBox();
    box.TakeOut(1);
    const Bytes frame = Counting(100);
    DWORD written = 999;
    auto write = std::async(std::launch::async, [&] { return usb->Write(handle, frame.data(), 100, &written); });
    ASSERT_TRUE(box.WaitUntil([&] { return box.ReceivedLocked() == 64; }));
    bed.Unplug(box);
    ASSERT_EQ(write.wait_for(HANG_GUARD), std::future_status::ready);
    EXPECT_NE(write.get(), USB_SUCCESS);
    EXPECT_EQ(written, 64u);
    EXPECT_EQ(usb->Close(handle), USB_SUCCESS);
}

// Marginal cables, hubs and noise cost a transaction now and then, and a
// device may stall its endpoint: none of it may end the conversation.
struct InFault {
    const char* name;
    int error;  // 0: a stall
};

void PrintTo(const InFault& fault, std::ostream* out) { *out << fault.name; }

const InFault IN_FAULTS[] = {
    {"EPROTO", EPROTO},
    {"EILSEQ", EILSEQ},
    {"ETIME", ETIME},
    {"Stall", 0},
};

class InFaults : public LibusbLayer, public ::testing::WithParamInterface<InFault> {
protected:
    // One fault.
    void Inject() {
        if (GetParam().error == 0) {
            box.StallIn();
        } else {
            box.FailIn(GetParam().error);
        }
    }

    // The fault on every transaction, until the layer stops reading.
    void InjectUntilReadingEnds(UsbHandle handle) {
        box.BreakIn(GetParam().error == 0 ? EPIPE : GetParam().error);
        DWORD waiting = 0, status = 0;
        const auto end = std::chrono::steady_clock::now() + HANG_GUARD;
        while (usb->CheckRXQueue(handle, &waiting, &status) == USB_SUCCESS && std::chrono::steady_clock::now() < end) {
        }
        EXPECT_NE(usb->CheckRXQueue(handle, &waiting, &status), USB_SUCCESS);
        box.BreakIn(0);
    }
};

TEST_P(InFaults, ABoxGoesOnAnsweringAfterAnInError) {
    const UsbHandle handle = OpenBox();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        box.Send({0x01, 0x02});
        Inject();
        Bytes answer;
        ASSERT_EQ(Ask(handle, VERSION_QUERY, VERSION_REPLY, &answer), USB_SUCCESS);
        // Nothing lost around the error, nothing twice.
        EXPECT_EQ(answer, (Bytes{0x01, 0x02, 0xEE, 0x01}));
        Bytes rest(2);
        DWORD got = 0;
        ASSERT_EQ(usb->Read(handle, rest.data(), 2, &got), USB_SUCCESS);
        EXPECT_EQ(rest, (Bytes{0x00, 0x07}));
    }
    // A transaction error is followed by a clear too: it sets the data
    // toggles of host and box back in step, so no packet is taken for a
    // repeat and thrown away.
    EXPECT_EQ(box.ClearedHalts(), (std::vector<std::uint8_t>{BOX_BULK_IN, BOX_BULK_IN, BOX_BULK_IN}));
    EXPECT_EQ(box.LostInPackets(), 0u);
}

// In PROGRAM BOX mode the poll writes its probe, then closes and opens the
// box: after an IN error, or even after reading ended for good, the box
// answers again on the next tick.
TEST_P(InFaults, ABoxThatSeesAnInErrorDuringThePollAnswersOnTheNextTick) {
    for (bool endless : {false, true}) {
        SCOPED_TRACE(endless ? "until reading ends" : "once");
        const UsbHandle handle = OpenBox();
        if (endless) {
            InjectUntilReadingEnds(handle);
        } else {
            Inject();
        }

        DWORD written = 0;
        ASSERT_EQ(usb->Write(handle, BOX_PROBE, sizeof BOX_PROBE, &written), USB_SUCCESS);
        ASSERT_EQ(usb->Close(handle), USB_SUCCESS);
        const UsbHandle next = OpenBox();
        ASSERT_NE(next, INVALID_HANDLE_VALUE);
        Bytes answer;
        ASSERT_EQ(Ask(next, VERSION_QUERY, VERSION_REPLY, &answer), USB_SUCCESS);
        EXPECT_EQ(answer, VERSION_REPLY);
    }
}

// When reading has ended for good, the handle the caller holds is opened
// afresh by the next open of the box, without an unplug.
TEST_P(InFaults, AnOpenReplacesAHandleWhoseReadsEnded) {
    const UsbHandle handle = OpenBox();
    InjectUntilReadingEnds(handle);

    UsbHandle again = INVALID_HANDLE_VALUE;
    ASSERT_EQ(OpenAt(*usb, "1-1", &again), USB_SUCCESS);
    EXPECT_EQ(again, handle);
    Bytes answer;
    ASSERT_EQ(Ask(handle, VERSION_QUERY, VERSION_REPLY, &answer), USB_SUCCESS);
    EXPECT_EQ(answer, VERSION_REPLY);
}

// A burst of errors on a hub fails every transfer in flight at once, and
// may fail the resubmitted ones too: however many transfers it costs,
// reading goes on once the errors stop, and nothing of the reply is lost.
TEST_F(LibusbLayer, ABurstOfTransactionErrorsEndsNoReading) {
    const UsbHandle handle = OpenBox();
    for (int error : {EPROTO, EILSEQ, ETIME}) {
        SCOPED_TRACE(error);
        box.Send({0x01, 0x02});
        for (int i = 0; i < 24; ++i) box.FailIn(error);
        Bytes answer;
        ASSERT_EQ(Ask(handle, VERSION_QUERY, VERSION_REPLY, &answer), USB_SUCCESS);
        EXPECT_EQ(answer, (Bytes{0x01, 0x02, 0xEE, 0x01}));
        Bytes rest(2);
        DWORD got = 0;
        ASSERT_EQ(usb->Read(handle, rest.data(), 2, &got), USB_SUCCESS);
        EXPECT_EQ(rest, (Bytes{0x00, 0x07}));
    }
    EXPECT_EQ(box.LostInPackets(), 0u);
}

INSTANTIATE_TEST_SUITE_P(LibusbLayer, InFaults, ::testing::ValuesIn(IN_FAULTS),
                         [](const auto& info) { return std::string(info.param.name); });

// A host controller that acknowledges the unlink of a timed-out write but
// leaves the URB on the bus: the layer gives the transfer up. The write is
// reported as failed, so it must not go out later, whatever comes first
// next: the box taking writes again, or the caller closing the handle. And
// the given-up transfer must be freed once the box is let go.
TEST_F(LibusbLayer, AWriteGivenUpNeverGoesOutLaterAndIsFreed) {
    LibusbOptions options = Options();
    options.reportGrace = 300ms;
    usb = CreateLibusbLibrary(options);
    ASSERT_EQ(usb->SetTimeouts(1000, 50), USB_SUCCESS);
    const Bytes frame = Counting(6);
    for (bool closeFirst : {true, false}) {
        SCOPED_TRACE(closeFirst ? "closed first" : "box takes writes first");
        const UsbHandle handle = OpenBox();
        box.HoldWrites(true);
        box.SlowUnlink(true);
        DWORD written = 999;
        EXPECT_NE(usb->Write(handle, frame.data(), 6, &written), USB_SUCCESS);
        EXPECT_EQ(written, 0u);
        if (closeFirst) {
            EXPECT_EQ(usb->Close(handle), USB_SUCCESS);
            EXPECT_EQ(usbx::GivenUpTransfers::Outstanding(), 0u);
        }

        // Nothing of the write is left on the bus for the box to take.
        EXPECT_TRUE(box.WaitUntil([&] { return box.PendingOutLocked() == 0; }));
        box.SlowUnlink(false);
        const std::size_t before = box.Received().size();
        box.HoldWrites(false);
        EXPECT_EQ(box.Received().size(), before);

        if (!closeFirst) {
            EXPECT_EQ(usb->Close(handle), USB_SUCCESS);
        }
        EXPECT_EQ(usbx::GivenUpTransfers::Outstanding(), 0u);
    }
    // The next open works.
    Bytes answer;
    ASSERT_EQ(Ask(OpenBox(), VERSION_QUERY, VERSION_REPLY, &answer), USB_SUCCESS);
    EXPECT_EQ(answer, VERSION_REPLY);
}

// libusb forbids freeing a transfer it has not reported, and never reports
// one after its handle is closed. Each case leaves transfers with a host
// controller slow to unlink them when the box is let go; none may be freed
// before libusb has reported it, and the box goes back to its driver.
// Releasing the interface ends the bulk transfers, which are then reported
// and freed; a control request goes to the device, and one the controller
// never gives back is kept for good instead.
struct HeldAtClose {
    const char* name;
    void (*leave)(VendorUsbLibrary& usb, EmulatedDevice& box, UsbHandle handle);
    std::size_t kept;  // transfers never reported, kept for good
};

void PrintTo(const HeldAtClose& c, std::ostream* out) { *out << c.name; }

const HeldAtClose HELD_AT_CLOSE[] = {
    {"ReadsNotBackWhenTheCallerCloses",
     [](VendorUsbLibrary& usb, EmulatedDevice& box, UsbHandle handle) {
         box.SlowUnlink(true);
         EXPECT_EQ(usb.Close(handle), USB_SUCCESS);
     },
     0},
    {"AWriteGivenUp",
     [](VendorUsbLibrary& usb, EmulatedDevice& box, UsbHandle handle) {
         ASSERT_EQ(usb.SetTimeouts(1000, 50), USB_SUCCESS);
         box.HoldWrites(true);
         box.SlowUnlink(true);
         DWORD written = 0;
         EXPECT_NE(usb.Write(handle, BOX_PROBE, sizeof BOX_PROBE, &written), USB_SUCCESS);
     },
     0},
    // The kept box is let go, and opened afresh without the requests it
    // left unanswered.
    {"RequestsGivenUpAtTheNextOpen",
     [](VendorUsbLibrary& usb, EmulatedDevice& box, UsbHandle handle) {
         EXPECT_EQ(usb.Close(handle), USB_SUCCESS);
         box.IgnoreControl(true);
         box.SlowUnlink(true);
         const std::size_t requests = box.ControlRequests().size();
         UsbHandle again = INVALID_HANDLE_VALUE;
         EXPECT_EQ(OpenAt(usb, "1-1", &again), USB_SUCCESS);
         EXPECT_EQ(box.ControlRequests().size(), requests + 1);
     },
     1},
};

class TransfersAtClose : public LibusbLayer, public ::testing::WithParamInterface<HeldAtClose> {};

TEST_P(TransfersAtClose, NoTransferIsFreedBeforeLibusbReportsIt) {
    LibusbOptions options = Options();
    options.reportGrace = 300ms;
    usb = CreateLibusbLibrary(options);
    const std::size_t freedWhileHeld = usbx::FreedWhileHeld();
    const std::size_t kept = usbx::KeptForGood();
    GetParam().leave(*usb, box, OpenBox());
    usb.reset();
    EXPECT_EQ(usbx::FreedWhileHeld(), freedWhileHeld);
    EXPECT_EQ(usbx::KeptForGood() - kept, GetParam().kept);
    EXPECT_EQ(box.Driver(), "cp210x");
    EXPECT_FALSE(box.Claimed());
}

INSTANTIATE_TEST_SUITE_P(LibusbLayer, TransfersAtClose, ::testing::ValuesIn(HELD_AT_CLOSE),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kalvi
