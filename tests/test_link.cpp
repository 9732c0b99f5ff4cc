// The link transport, its commands and the bootloader's command frames,
// checked by the bytes that cross the link.
#include <gtest/gtest.h>

#include "box_update/bootloader.h"
#include "rig.h"

namespace kalvi::test {
namespace {

using Bytes = std::vector<BYTE>;

// The table shows the layout: the first byte in hex without padding, the next two as two hex
// digits each, and the fourth in decimal with at least two digits, so 0xEE, 0x01, 0x00, 100 gives
// EE, 01, 00 and 100.
TEST(VersionText, FormatsTheFirstFourBytes) {
    struct Case {
        Bytes reply;
        const char* text;
    } cases[] = {
        {{0x0B, 0x41, 0x02, 0x05}, "B410205"},
        {{0xEE, 0x01, 0x10, 0x07}, "EE011007"},
        {{0xEE, 0x01, 0x00, 100}, "EE0100100"},
        {{0x00, 0x00, 0x00, 0x00}, "0000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(VersionText(c.reply.data()), c.text);
}

TEST(LinkCommands, SendCommand05NeedsAHandle) {
    Rig rig;
    rig.Init();
    UsbHandle none = INVALID_HANDLE_VALUE;
    // Init has already written frames of its own, so clearing them leaves Frames with only what
    // SendCommand05 puts on the link.
    rig.world.library.ClearWrites();
    EXPECT_FALSE(SendCommand05(rig.dlg().Link(), &none));
    EXPECT_TRUE(rig.Frames().empty());
    EXPECT_TRUE(SendCommand05(rig.dlg().Link(), &rig.dlg().m_hDevice));
    EXPECT_EQ(rig.Frames(), (std::vector<Bytes>{{0x05}}));
}

TEST(LinkCommands, BoxVersionMustStartWithEE) {
    Rig rig;
    rig.Init();
    EXPECT_TRUE(rig.dlg().QueryBoxVersion());
    // The simulated box answers the query with a reply that starts with 0xEE, formatted as
    // VersionText lays it out above.
    EXPECT_EQ(VersionText(rig.dlg().m_rxBuf), "EE010000");
    // A reply that is read but has the wrong mark fails and stays in the buffer.
    rig.world.box.versionSilent = true;
    rig.world.library.Inject(rig.world.boxDevice, {0x12, 0x34, 0x56, 0x78});
    EXPECT_FALSE(rig.dlg().QueryBoxVersion());
    EXPECT_EQ(rig.dlg().m_rxBuf[0], 0x12);
    EXPECT_EQ(rig.dlg().m_rxBuf[3], 0x78);
}

TEST(LinkCommands, EscVersionFlushesThreeTimesAndRestartsThePollTimer) {
    Rig rig;
    rig.Init();
    rig.world.library.ClearWrites();
    // Stopping the poll timer first shows that the query itself sets it again, at 1000 ms.
    rig.host.KillTimer(POLL_TIMER_ID);
    EXPECT_TRUE(rig.dlg().QueryEscVersion());
    // The three flushes and the query all send the one byte 0xD7, so four frames go out.
    EXPECT_EQ(rig.Frames(), (std::vector<Bytes>(4, Bytes{0xD7})));
    EXPECT_EQ(VersionText(rig.dlg().m_rxBuf), "B460205");
    EXPECT_EQ(rig.host.TimerPeriod(POLL_TIMER_ID), 1000u);

    // A silent ESC: four read time-outs, false, and the timer runs again.
    rig.world.esc.silent = true;
    rig.host.KillTimer(POLL_TIMER_ID);
    std::uint32_t before = rig.clock.Now();
    EXPECT_FALSE(rig.dlg().QueryEscVersion());
    // Four waits of 2000 ms each on the virtual clock make at least 8000 ms.
    EXPECT_GE(rig.clock.Now() - before, 4 * 2000u);
    EXPECT_EQ(rig.host.TimerPeriod(POLL_TIMER_ID), 1000u);
}

// Bootloader frames, by the bytes they put on the link.
class Bootloader : public ::testing::Test {
protected:
    // Bootloader mode is set after Init and the writes are cleared, so each test's Frames begins
    // with its own first command.
    void SetUp() override {
        rig.Init();
        rig.world.box.SetMode(sim::SimProgramBox::Mode::Bootloader);
        rig.world.library.ClearWrites();
    }
    UsbLink& link() { return rig.dlg().Link(); }
    UsbHandle h() { return rig.dlg().m_hDevice; }
    Rig rig;
};

TEST_F(Bootloader, FramesAreExact) {
    BootloaderInfo info;
    ASSERT_TRUE(GetBootloaderInfo(link(), h(), &info));
    EXPECT_EQ(info.deviceCode, 0x86);
    EXPECT_EQ(info.verMajor, 1);
    EXPECT_EQ(info.verMinor, 0);
    EXPECT_EQ(info.signature, VALIDATION_SIGNATURE);
    ASSERT_TRUE(SetFlashKeys(link(), h(), 0xA5, 0xF1));
    ASSERT_TRUE(SetFlashPage(link(), h(), 12));
    ASSERT_TRUE(EraseFlashPage(link(), h(), 12));
    FlashImage image;
    image.fill(0xFF);
    // Page 12 starts at byte 12 × 512 = 6144, and each byte holds its index cast to BYTE, so the
    // page runs 0..255 twice.
    for (int i = 0; i < 512; ++i) image[12 * 512 + i] = static_cast<BYTE>(i);
    std::uint32_t crc = 0;
    ASSERT_TRUE(WriteFlashPage(link(), h(), 12, image, &crc));
    // The CRC the write reports equals PageCrc over the same page of the image.
    EXPECT_EQ(crc, PageCrc(12, image));
    ASSERT_TRUE(WriteValidationSignature(link(), h()));

    auto frames = rig.Frames();
    // There are ten frames: information, keys, the select of SetFlashPage, the select and erase of
    // EraseFlashPage, the select and erase that WriteFlashPage repeats, its two halves and the
    // signature.
    ASSERT_EQ(frames.size(), 10u);
    EXPECT_EQ(frames[0], Bytes{0x00});
    EXPECT_EQ(frames[1], (Bytes{0x06, 0xA5, 0xF1}));
    EXPECT_EQ(frames[2], (Bytes{0x01, 12}));
    EXPECT_EQ(frames[3], (Bytes{0x01, 12}));
    EXPECT_EQ(frames[4], Bytes{0x02});
    // A page write selects and erases its page first.
    EXPECT_EQ(frames[5], (Bytes{0x01, 12}));
    EXPECT_EQ(frames[6], Bytes{0x02});
    // A half-page frame is 0x03, the half's index and 256 data bytes, 1 + 1 + 256 = 258; its last
    // byte is page byte 255, which holds 255.
    ASSERT_EQ(frames[7].size(), 258u);
    EXPECT_EQ(frames[7][0], 0x03);
    EXPECT_EQ(frames[7][1], 0);
    EXPECT_EQ(frames[7][2], 0);
    EXPECT_EQ(frames[7][257], 255);
    ASSERT_EQ(frames[8].size(), 258u);
    EXPECT_EQ(frames[8][1], 1);
    EXPECT_EQ(frames[8][2], 0);  // byte 256 of the page
    // The signature goes out low byte first.
    EXPECT_EQ(frames[9], (Bytes{0x07, static_cast<BYTE>(VALIDATION_SIGNATURE & 0xFF),
                                static_cast<BYTE>(VALIDATION_SIGNATURE >> 8)}));
    // Afterwards the box's flash holds the page, byte for byte.
    for (int i = 0; i < 512; ++i) ASSERT_EQ(rig.world.box.flash[12 * 512 + i], static_cast<BYTE>(i));
}

TEST_F(Bootloader, RefusalsFailTheCommand) {
    // Page select refused: neither erase nor write sends its frame.
    FlashImage image{};
    std::uint32_t crc = 0;
    // The keys are set, so only the page select can refuse; page 5 lies below the pages this box
    // accepts.
    ASSERT_TRUE(SetFlashKeys(link(), h(), 0xA5, 0xF1));
    rig.world.library.ClearWrites();
    EXPECT_FALSE(EraseFlashPage(link(), h(), 5));
    EXPECT_FALSE(WriteFlashPage(link(), h(), 5, image, &crc));
    // Each command stopped after its select frame: no 0x02 and no half-page frame went out.
    EXPECT_EQ(rig.Frames(), (std::vector<Bytes>{{0x01, 5}, {0x01, 5}}));
    // A signature the bootloader does not expect is answered with 0x03.
    rig.world.box.expectedSignature = static_cast<std::uint16_t>(VALIDATION_SIGNATURE ^ 1);
    EXPECT_FALSE(WriteValidationSignature(link(), h()));
    // Without the keys the bootloader refuses the erase.
    ASSERT_TRUE(SetFlashKeys(link(), h(), 0, 0));
    // SetFlashKeys still succeeds with keys 0 and 0; only the erase that follows is refused.
    EXPECT_FALSE(EraseFlashPage(link(), h(), 20));
}

TEST_F(Bootloader, SilenceIsNotAnError) {
    rig.world.box.bootloaderSilent = true;
    BootloaderInfo info;
    info.deviceCode = 0x42;
    // A silent box still gives true here; the record is left untouched.
    EXPECT_TRUE(GetBootloaderInfo(link(), h(), &info));
    EXPECT_EQ(info.deviceCode, 0x42) << "the record keeps its value without a reply";
    EXPECT_TRUE(SetFlashKeys(link(), h(), 0xA5, 0xF1));
    FlashImage image{};
    std::uint32_t crc = 0x1234;
    std::uint32_t start = rig.clock.Now();
    EXPECT_TRUE(WriteFlashPage(link(), h(), 30, image, &crc));
    // When no acknowledgement arrives, the CRC output keeps its preset 0x1234.
    EXPECT_EQ(crc, 0x1234u);
    // Select, erase, and the first acknowledgement of each half: four waits.
    EXPECT_GE(rig.clock.Now() - start, 4 * REPLY_TIMEOUT_MS);
    EXPECT_TRUE(WriteValidationSignature(link(), h()));
}

TEST_F(Bootloader, AnInvalidHandleSendsNothing) {
    FlashImage image{};
    std::uint32_t crc = 0;
    BootloaderInfo info;
    EXPECT_FALSE(GetBootloaderInfo(link(), INVALID_HANDLE_VALUE, &info));
    EXPECT_FALSE(SetFlashPage(link(), INVALID_HANDLE_VALUE, 10));
    EXPECT_FALSE(EraseFlashPage(link(), INVALID_HANDLE_VALUE, 10));
    EXPECT_FALSE(WriteFlashPage(link(), INVALID_HANDLE_VALUE, 10, image, &crc));
    EXPECT_FALSE(WriteValidationSignature(link(), INVALID_HANDLE_VALUE));
    EXPECT_TRUE(rig.Frames().empty());
    // With the dialog's own handle invalid, ReadBootloaderVersion fails quietly and shows no
    // message, unlike the failed write in AFailedInformationReadIsReported.
    rig.dlg().m_hDevice = INVALID_HANDLE_VALUE;
    EXPECT_FALSE(rig.dlg().ReadBootloaderVersion());
    EXPECT_TRUE(rig.host.Messages().empty());
}

TEST_F(Bootloader, ExcessBytesStayQueuedForTheNextCommand) {
    rig.world.box.bootloaderSilent = true;  // only the injected bytes answer
    // The injected 0x00 accepts the first select, and the 0x77 behind it is left queued.
    rig.world.library.Inject(rig.world.boxDevice, {0x00, 0x77});
    EXPECT_TRUE(SetFlashPage(link(), h(), 10));
    EXPECT_EQ(rig.world.library.Pending(rig.world.boxDevice), 1u);
    EXPECT_FALSE(SetFlashPage(link(), h(), 10)) << "the leftover 0x77 is taken as the reply";
}

// Bytes that were waiting before the information request answer an
// earlier one, too late for its wait: the box's record is what answers
// the request itself, and silence leaves it unread.
TEST_F(Bootloader, LateBytesAreNoRecordOfTheBox) {
    rig.world.box.bootloaderSilent = true;
    // Nine bytes wait before the request. The call consumes all of them and takes none as the
    // record, so deviceCode keeps its preset 0x86 and replied turns false.
    rig.world.library.Inject(rig.world.boxDevice, {1, 2, 3, 4, 0x01, 0x00, 0x12, 0x34, 0x81});
    BootloaderInfo info;
    info.deviceCode = 0x86;
    bool replied = true;
    ASSERT_TRUE(GetBootloaderInfo(link(), h(), &info, &replied));
    EXPECT_FALSE(replied);
    EXPECT_EQ(info.deviceCode, 0x86) << "the record is left as it was";
    EXPECT_EQ(rig.world.library.Pending(rig.world.boxDevice), 0u);
    // An answering box is read as ever after the late bytes are gone.
    rig.world.box.bootloaderSilent = false;
    rig.world.box.deviceCode = 0x83;
    // This time two late bytes come before the box's own reply; replied turns true and the record
    // takes the box's 0x83.
    rig.world.library.Inject(rig.world.boxDevice, {0x55, 0x66});
    ASSERT_TRUE(GetBootloaderInfo(link(), h(), &info, &replied));
    EXPECT_TRUE(replied);
    EXPECT_EQ(info.deviceCode, rig.world.box.deviceCode);
}

TEST_F(Bootloader, DeviceCodeOutsideTheTableLeavesTheSignaturePage) {
    // Codes 0x80 and 0x87 lie outside the table: the read fails, m_bootInfo still takes the code,
    // and m_nSignaturePage stays at the preset 62.
    for (BYTE code : {BYTE{0x80}, BYTE{0x87}}) {
        rig.world.box.deviceCode = code;
        rig.dlg().m_nSignaturePage = 62;
        EXPECT_FALSE(rig.dlg().ReadBootloaderVersion());
        EXPECT_EQ(rig.dlg().m_bootInfo.deviceCode, code);
        EXPECT_EQ(rig.dlg().m_nSignaturePage, 62);
    }
    struct Case {
        BYTE code;
        int page;
    } cases[] = {{0x81, 29}, {0x82, 29}, {0x83, 62}, {0x84, 124}, {0x85, 62}, {0x86, 124}};
    for (const Case& c : cases) {
        rig.world.box.deviceCode = c.code;
        EXPECT_TRUE(rig.dlg().ReadBootloaderVersion());
        EXPECT_EQ(rig.dlg().m_nSignaturePage, c.page);
    }
}

TEST_F(Bootloader, AFailedInformationReadIsReported) {
    // Only the one-byte 0x00 information frame is refused, so the failure comes from that write
    // and yields exactly one message.
    rig.world.box.refuseWrite = [](const BYTE* data, DWORD count) { return count == 1 && data[0] == 0x00; };
    EXPECT_FALSE(rig.dlg().ReadBootloaderVersion());
    ASSERT_EQ(rig.host.MessageTexts(), std::vector<std::string>{"Error reading device bootloader version"});
}

}  // namespace
}  // namespace kalvi::test
