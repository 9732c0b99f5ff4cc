// Finding the box, following it in and out, and the once-a-second poll
// with its lamps.
#include <gtest/gtest.h>

#include <algorithm>

#include "rig.h"
#include "usb/box_list.h"

namespace kalvi::test {
namespace {

using Bytes = std::vector<BYTE>;

struct Lamps {
    bool usb, box, esc;
    bool operator==(const Lamps&) const = default;
};
Lamps LampsOf(sim::HeadlessHost& host) {
    auto lit = [&](int on, int off) {
        EXPECT_NE(host.Control(on).visible, host.Control(off).visible) << "exactly one picture of lamp " << on;
        return host.Control(on).visible;
    };
    return {lit(IDC_LED_USB_ON, IDC_LED_USB_OFF), lit(IDC_LED_BOX_ON, IDC_LED_BOX_OFF),
            lit(IDC_LED_ESC_ON, IDC_LED_ESC_OFF)};
}

sim::SimDeviceDesc Other(const char* vid, const char* pid) {
    sim::SimDeviceDesc d;
    d.vid = vid;
    d.pid = pid;
    return d;
}

TEST(Discovery, MatchesIdsInAnyCaseAndTakesTheFirstThatOpens) {
    struct Case {
        std::vector<sim::SimDeviceDesc> devices;  // in library order
        int opened;                               // index of the opened device, -1 none
        DWORD lastTried;
    };
    sim::SimDeviceDesc failing;
    failing.failOpen = true;
    std::vector<Case> cases = {
        {{Other("10c4", "ea61")}, 0, 0},
        {{Other("10C4", "EA60")}, -1, 0},
        {{Other("046D", "C077"), Other("10C4", "EA61"), Other("10C4", "EA61")}, 1, 1},
        {{failing, Other("10C4", "EA61")}, 1, 1},
        {{Other("10C4", "EA61"), failing}, 0, 0},
        {{failing}, -1, 0},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        sim::VirtualClock clock;
        sim::SimUsbLibrary library(clock);
        std::vector<int> ids;
        for (const auto& d : cases[n].devices) ids.push_back(library.Plug(d));
        ScriptedHost host;
        CKalviforQXupdateonlyDlg dlg(host, library, clock);
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.m_bUsbConnected, cases[n].opened >= 0 ? 1 : 0) << "case " << n;
        EXPECT_EQ(dlg.m_nDeviceCount, cases[n].devices.size());
        EXPECT_EQ(dlg.m_nDeviceIndex, cases[n].lastTried) << "case " << n;
        for (std::size_t i = 0; i < ids.size(); ++i)
            EXPECT_EQ(library.IsOpen(ids[i]), static_cast<int>(i) == cases[n].opened) << "case " << n << " device " << i;
        if (cases[n].opened >= 0) EXPECT_EQ(dlg.m_strDevicePath, library.PathOf(ids[cases[n].opened]));
        else EXPECT_EQ(dlg.m_hDevice, INVALID_HANDLE_VALUE);
    }
}

TEST(HotPlug, RemovalOfTheRecordedBoxClosesItAndDarkensTheLamps) {
    Rig rig;
    rig.Init();
    ASSERT_TRUE(rig.Ready(IDC_RADIO_BOX, 1));
    EXPECT_EQ(rig.dlg().m_nSignaturePage, 124);
    EXPECT_EQ(LampsOf(rig.host), (Lamps{true, true, false}));
    rig.world.library.Unplug(rig.world.boxDevice);
    rig.host.DeliverDeviceChanges();
    EXPECT_EQ(rig.dlg().m_hDevice, INVALID_HANDLE_VALUE);
    EXPECT_EQ(rig.dlg().m_strDevicePath, "Invalid");
    EXPECT_EQ(rig.dlg().m_nSignaturePage, APP_FIRST_PAGE);
    EXPECT_EQ(rig.dlg().m_bUsbConnected, 0);
    // Nothing of the box that left may be taken for the next one.
    EXPECT_EQ(rig.dlg().m_nLinkState, 0);
    EXPECT_EQ(rig.dlg().m_bVersionShown, 0);
    EXPECT_EQ(rig.dlg().m_bootInfo.deviceCode, 0);
    EXPECT_EQ(rig.dlg().m_bootInfo.signature, 0);
    EXPECT_EQ(rig.dlg().m_bootInfo.verMajor, 0);
    EXPECT_EQ(LampsOf(rig.host), (Lamps{false, false, false}));
    EXPECT_TRUE(rig.host.Messages().empty());
    EXPECT_FALSE(rig.world.library.IsOpen(rig.world.boxDevice));

    // Plugged in again: found, opened and lit by the next ticks.
    sim::SimDeviceDesc desc;
    desc.peer = &rig.world.box;
    rig.world.boxDevice = rig.world.library.Plug(desc);
    rig.host.DeliverDeviceChanges();
    EXPECT_EQ(rig.dlg().m_bUsbConnected, 1);
    EXPECT_FALSE(rig.dlg().m_bArrivalUnmatched);
    rig.Tick();
    EXPECT_EQ(LampsOf(rig.host), (Lamps{true, true, false}));
}

TEST(HotPlug, PullingTheSelectedOfTwoBoxesDarkensItsLampAtOnce) {
    Rig rig;
    sim::SimProgramBox second;
    sim::SimDeviceDesc desc;
    desc.peer = &second;
    rig.world.library.Plug(desc);
    rig.Init();
    ASSERT_TRUE(rig.Ready(IDC_RADIO_BOX, 1));
    rig.world.library.Unplug(rig.world.boxDevice);
    rig.host.DeliverDeviceChanges();
    EXPECT_EQ(rig.dlg().m_bUsbConnected, 1) << "the second box is opened";
    EXPECT_EQ(rig.dlg().m_nLinkState, 0);
    EXPECT_EQ(rig.dlg().m_bootInfo.deviceCode, 0);
    EXPECT_EQ(LampsOf(rig.host), (Lamps{true, false, false}));
    rig.Tick();
    EXPECT_EQ(rig.dlg().m_nLinkState, 1) << "until the poll has read the second box";
    EXPECT_EQ(LampsOf(rig.host), (Lamps{true, true, false}));
}

// A dialog given a box's ID takes that box and no other: not the first one
// found, not another after its own has gone, and its poll reopens it by its
// ID after the probe, whatever was counted meanwhile.
TEST(Discovery, AChosenBoxIsTheOnlyOneTaken) {
    sim::SimOptions options;
    options.boxes = 3;
    Rig rig(options);
    const std::string chosen = rig.world.library.PathOf(rig.world.Device(2));
    UsbLink link(rig.world.library, rig.clock);
    EXPECT_EQ(ListProgramBoxes(link), (std::vector<std::string>{"sim-usb:1-1", chosen, "sim-usb:1-3"}));
    rig.dlg().m_strChosenDevice = chosen;
    rig.Init();
    ASSERT_EQ(rig.dlg().m_bUsbConnected, 1);
    EXPECT_EQ(rig.dlg().m_strDevicePath, chosen);
    EXPECT_FALSE(rig.world.library.IsOpen(rig.world.Device(1)));
    // The box ahead of it leaves unheard, and another thread counts the
    // devices: the index the dialog kept now stands for the third box.
    rig.world.library.SetDeviceChangeSink(nullptr);
    rig.world.library.Unplug(rig.world.Device(1));
    rig.world.library.SetDeviceChangeSink(&rig.host);
    DWORD count = 0;
    ASSERT_EQ(rig.world.library.GetNumDevices(&count), USB_SUCCESS);
    rig.world.library.ClearWrites();
    ASSERT_TRUE(rig.Ready(IDC_RADIO_BOX, 1));
    for (const sim::SimWrite& write : rig.world.library.Writes()) EXPECT_EQ(write.device, rig.world.Device(2));
    EXPECT_TRUE(rig.world.library.IsOpen(rig.world.Device(2)));

    rig.world.library.Unplug(rig.world.Device(2));
    rig.host.DeliverDeviceChanges();
    EXPECT_EQ(rig.dlg().m_bUsbConnected, 0) << "another box is not taken in its place";
    EXPECT_FALSE(rig.world.library.IsOpen(rig.world.Device(3)));
    rig.world.library.Replug(rig.world.Device(2));
    rig.host.DeliverDeviceChanges();
    EXPECT_EQ(rig.dlg().m_bUsbConnected, 1) << "it is taken again when it comes back";
    EXPECT_TRUE(rig.world.library.IsOpen(rig.world.Device(2)));
}

// A second box plugged in while the last record or page goes out: the run
// holds its box, and the arrival is handled once the run is over. The box
// the run wrote is still claimed (a second open of it fails, as a busy
// device's does), so discovery takes the other one: the first box's handle
// must go with it, and nothing read from the first box may count for the
// second.
TEST(HotPlug, ABoxTakingTheOpenOnesPlaceAfterARunClosesTheFirst) {
    TempFile qx(":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n", ".qx");
    TempFile hex(HexBuilder().Pages({10, 11, 124}).Identity(124, 0x86, 1, 2).Eof().text, ".hex");
    struct Case {
        const char* name;
        int radio, state;
        std::string file;
        int pumps;  // one a record, or one a page
        const char* success;
    } cases[] = {
        {"the ESC road, during its last record", IDC_RADIO_ESC, 2, qx.path(), 2, "Update Successfull!"},
        {"the box road, during its last page", IDC_RADIO_BOX, 1, hex.path(), 3, "Successfully Loaded Image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Init();
        ASSERT_TRUE(rig.Ready(c.radio, c.state));
        rig.host.pumpAll = true;
        sim::SimEsc otherEsc;
        sim::SimProgramBox other;
        other.esc = &otherEsc;
        int pumps = 0, otherDevice = -1;
        rig.host.onPump = [&] {
            if (++pumps != c.pumps) return;
            rig.world.library.Desc(rig.world.boxDevice).failOpen = true;
            sim::SimDeviceDesc desc;
            desc.peer = &other;
            otherDevice = rig.world.library.Plug(desc);
        };
        rig.host.fileAnswer = c.file;
        rig.host.Click(IDC_BTN_UPDATE);
        ASSERT_EQ(rig.dlg().m_ctrlProcess.GetText(), c.success);
        ASSERT_GE(otherDevice, 0);

        rig.host.DeliverDeviceChanges();
        EXPECT_TRUE(rig.world.library.IsOpen(otherDevice));
        EXPECT_FALSE(rig.world.library.IsOpen(rig.world.boxDevice)) << "the first box's handle is closed";
        EXPECT_EQ(rig.world.library.OpenHandles(), 1u);
        EXPECT_EQ(rig.dlg().m_strDevicePath, rig.world.library.PathOf(otherDevice));
        EXPECT_EQ(rig.dlg().m_nLinkState, 0) << "the second box is not ready until the poll has asked it";
        EXPECT_EQ(rig.dlg().m_bootInfo.deviceCode, 0);
        EXPECT_TRUE(rig.host.Messages().empty());
        rig.Tick();
        EXPECT_EQ(rig.dlg().m_nLinkState, c.state) << "the poll finds the second box ready";
        EXPECT_EQ(rig.world.library.OpenHandles(), 1u);
    }
}

TEST(HotPlug, OtherDevicesComingAndGoingLeaveTheBoxAlone) {
    Rig rig;
    rig.Init();
    UsbHandle handle = rig.dlg().m_hDevice;
    int mouse = rig.world.library.Plug(Other("046D", "C077"));
    rig.host.DeliverDeviceChanges();
    EXPECT_EQ(rig.dlg().m_hDevice, handle) << "a second open returns the open handle";
    EXPECT_FALSE(rig.dlg().m_bArrivalUnmatched);
    rig.world.library.Unplug(mouse);
    rig.host.DeliverDeviceChanges();
    EXPECT_EQ(rig.dlg().m_hDevice, handle);
    EXPECT_EQ(rig.dlg().m_bUsbConnected, 1);
    EXPECT_TRUE(rig.world.library.IsOpen(rig.world.boxDevice));
}

TEST(HotPlug, AnUnmatchedArrivalWarnsOnceAndDisablesTheBoxRadio) {
    Rig rig;
    rig.world.library.Unplug(rig.world.boxDevice);
    rig.Init();
    // A serial adapter built on the maker's bridge is never taken for a box.
    rig.world.library.Plug(Other("10C4", "EA60"));
    rig.host.DeliverDeviceChanges();
    EXPECT_FALSE(rig.dlg().m_bArrivalUnmatched);
    // A box whose old firmware enumerates with another product id is.
    rig.world.library.Plug(Other("10C4", "8A31"));
    rig.host.DeliverDeviceChanges();
    EXPECT_TRUE(rig.dlg().m_bArrivalUnmatched);
    EXPECT_TRUE(rig.host.Messages().empty()) << "the warning waits for the tick";
    rig.Tick();
    rig.Tick();
    ASSERT_EQ(rig.host.Messages().size(), 1u);
    EXPECT_EQ(rig.host.Messages()[0].text,
              "The current program box firmware version is too low! Please unplug the USB interface and upgrade to the "
              "latest version!");
    EXPECT_EQ(rig.host.Messages()[0].caption, "Kalvi");
    EXPECT_EQ(rig.host.Messages()[0].flags, MB_OK | MB_ICONWARNING);
    EXPECT_FALSE(rig.host.Control(IDC_RADIO_BOX).enabled);
    EXPECT_EQ(rig.host.Control(IDC_VERSION).text, "");

    // The box with the right firmware arrives: PROGRAM BOX works again.
    sim::SimDeviceDesc desc;
    desc.peer = &rig.world.box;
    rig.world.boxDevice = rig.world.library.Plug(desc);
    rig.host.DeliverDeviceChanges();
    EXPECT_TRUE(rig.host.Control(IDC_RADIO_BOX).enabled);
    EXPECT_TRUE(rig.Ready(IDC_RADIO_BOX, 1));
}

TEST(Poll, ProgramBoxTargetProbesReopensAndShowsTheVersionOnce) {
    Rig rig;
    rig.Init();
    rig.world.library.ClearWrites();
    rig.host.Click(IDC_RADIO_BOX);
    EXPECT_EQ(rig.Frames(), (std::vector<Bytes>{{0x05}})) << "a radio click sends 0x05";
    rig.world.library.ClearWrites();
    rig.Tick();
    EXPECT_EQ(rig.Frames(), (std::vector<Bytes>{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x15}, {0x00}, {0xD9}}));
    EXPECT_EQ(rig.dlg().m_nLinkState, 1);
    EXPECT_EQ(rig.host.Control(IDC_VERSION).text, "EE010000");
    EXPECT_EQ(rig.dlg().m_strBoxVersion, "EE010000");
    EXPECT_EQ(rig.dlg().m_bootInfo.deviceCode, 0x86);
    rig.world.library.ClearWrites();
    rig.Tick();
    EXPECT_EQ(rig.Frames(), (std::vector<Bytes>{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x15}, {0x00}}));
}

TEST(Poll, ASilentBoxVersionEndsWithTheFrame05AfterTenAttempts) {
    Rig rig;
    rig.Init();
    rig.world.box.versionSilent = true;
    rig.host.Click(IDC_RADIO_BOX);
    rig.world.library.ClearWrites();
    rig.Tick();
    auto frames = rig.Frames();
    ASSERT_EQ(frames.size(), 13u);
    for (int i = 2; i < 12; ++i) EXPECT_EQ(frames[static_cast<std::size_t>(i)], Bytes{0xD9});
    EXPECT_EQ(frames[12], Bytes{0x05});
    EXPECT_EQ(rig.dlg().m_bVersionShown, 1);
    rig.world.library.ClearWrites();
    rig.Tick();
    EXPECT_EQ(rig.Frames().size(), 2u) << "no further version query";
}

TEST(Poll, EscTargetChecksThenReadsTheVersion) {
    Rig rig;
    rig.Init();
    rig.host.Click(IDC_RADIO_ESC);
    rig.world.library.ClearWrites();
    rig.Tick();
    EXPECT_EQ(rig.Frames(), (std::vector<Bytes>{{0xD5}, {0xD7}, {0xD7}, {0xD7}, {0xD7}}));
    EXPECT_EQ(rig.dlg().m_nLinkState, 2);
    EXPECT_EQ(rig.host.Control(IDC_VERSION).text, "B460205");
    EXPECT_EQ(LampsOf(rig.host), (Lamps{true, false, true}));
    EXPECT_EQ(rig.dlg().m_bVersionShown, 1) << "second byte 'F' settles the version";

    // An ESC whose second byte is 'A' with first byte 0x0B keeps being shown.
    BYTE reply[7] = {0x0B, 0x41, 0x01, 0x02, 0, 0, 0};
    std::copy(reply, reply + 7, rig.world.esc.version);
    rig.dlg().m_bVersionShown = 0;
    rig.host.ClearCalls();
    rig.Tick();
    rig.Tick();
    int shown = 0;
    for (const auto& call : rig.host.Calls()) shown += call == "SetControlText 1013 B410102";
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(rig.dlg().m_bVersionShown, 0);

    // The ESC gone quiet: state 0, lamp dark, progress cleared.
    rig.world.esc.silent = true;
    rig.Tick();
    EXPECT_EQ(rig.dlg().m_nLinkState, 0);
    EXPECT_EQ(LampsOf(rig.host), (Lamps{true, false, false}));
}

TEST(Poll, RepairModeTakesD7AsReadyWithoutAVersion) {
    Rig rig;
    rig.world.esc.StartInBootloader();
    rig.Init();
    rig.host.Click(IDC_CHK_REPAIR);
    rig.host.Click(IDC_RADIO_ESC);
    rig.world.library.ClearWrites();
    rig.Tick();
    EXPECT_EQ(rig.Frames(), (std::vector<Bytes>{{0xD6}}));
    EXPECT_EQ(rig.dlg().m_nLinkState, 2);
    EXPECT_EQ(LampsOf(rig.host), (Lamps{true, false, true}));
    EXPECT_EQ(rig.host.Control(IDC_VERSION).text, "");
}

TEST(Poll, NoTargetOnlySetsTheLamps) {
    Rig rig;
    rig.Init();
    rig.world.library.ClearWrites();
    rig.Tick();
    EXPECT_TRUE(rig.Frames().empty());
    EXPECT_EQ(LampsOf(rig.host), (Lamps{true, false, false}));
}

// An ESC that keeps silent (left in its bootloader) makes every poll wait
// out its read, longer than the poll's period. The window hears its user
// all the same: what the user does during one poll runs before the next,
// also where the window system takes a due tick before input.
TEST(Poll, InputGetsItsTurnBetweenPollsWhileTheEscIsSilent) {
    struct Case {
        const char* what;
        int control;
        std::function<bool(Rig&)> answered;
    };
    const Case cases[] = {
        {"REPAIR MODE", IDC_CHK_REPAIR, [](Rig& r) { return r.host.GetCheck(IDC_CHK_REPAIR) == BST_CHECKED; }},
        {"PROGRAM BOX", IDC_RADIO_BOX, [](Rig& r) { return r.dlg().m_nTarget == 1; }},
        {"CLOSE", IDC_BTN_CLOSE, [](Rig& r) { return r.host.Destroyed(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::SimOptions options;
        options.escInBootloader = true;
        Rig rig(options);
        rig.host.clock = &rig.clock;
        rig.Init();
        rig.host.Click(IDC_RADIO_ESC);
        const std::uint32_t start = rig.clock.Now();
        // The polls begun when the click is taken: each asks the ESC once.
        auto polls = [&rig] {
            const auto& writes = rig.world.library.Writes();
            return std::count_if(writes.begin(), writes.end(),
                                 [](const sim::SimWrite& w) { return w.bytes == Bytes{CMD_ESC_CHECK}; });
        };
        long pollsBefore = -1;
        // Half a second into the first poll's wait.
        const int ticks = rig.RunEventLoop(start + 10 * POLL_PERIOD_MS, {{start + POLL_PERIOD_MS + 500, [&] {
                                                                              pollsBefore = polls();
                                                                              rig.host.Click(c.control);
                                                                          }}});
        EXPECT_EQ(pollsBefore, 1) << "polls started before the click was taken (" << ticks << " ticks in all)";
        EXPECT_TRUE(c.answered(rig));
    }
}

TEST(Poll, TicksInsideAMessageBoxOfATickDoNothing) {
    Rig rig;
    rig.Init();
    rig.world.box.refuseWrite = [](const BYTE* data, DWORD count) { return count == 1 && data[0] == 0x00; };
    int nested = 0;
    rig.host.onMessage = [&](const sim::ShownMessage&) {
        if (nested++ < 3) rig.Tick();
    };
    rig.host.Click(IDC_RADIO_BOX);
    rig.Tick();
    EXPECT_EQ(rig.host.MessageTexts(), std::vector<std::string>{"Error reading device bootloader version"});
}

}  // namespace
}  // namespace kalvi::test

namespace kalvi::test {
namespace {

TEST(HotPlug, ABoxThatCannotBeOpenedSaysWhy) {
    const std::string why = "The program box was found but cannot be opened: no permission.";
    {
        Rig rig;
        rig.world.library.Desc(rig.world.boxDevice).openProblem = why;
        rig.Init();
        EXPECT_EQ(rig.dlg().m_bUsbConnected, 0);
        ASSERT_EQ(rig.host.Messages().size(), 1u);
        EXPECT_EQ(rig.host.Messages()[0].text, why);
        EXPECT_EQ(rig.host.Messages()[0].flags, MB_OK | MB_ICONWARNING);
    }
    // Plugged in later: the arrival's warning names the reason instead of
    // guessing at old firmware.
    Rig rig;
    rig.world.library.Unplug(rig.world.boxDevice);
    rig.Init();
    sim::SimDeviceDesc locked;
    locked.openProblem = why;
    rig.world.library.Plug(locked);
    rig.host.DeliverDeviceChanges();
    rig.Tick();
    EXPECT_EQ(rig.host.MessageTexts(), std::vector<std::string>{why});
}

TEST(HotPlug, ABoxThatCanBeOpenedAtLastIsTakenWithoutARestart) {
    const std::string why = "The program box was found but cannot be opened: no permission.";
    for (bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "present at start" : "plugged in later");
        Rig rig;
        if (atStart) {
            rig.world.library.Desc(rig.world.boxDevice).openProblem = why;
            rig.Init();
        } else {
            rig.world.library.Unplug(rig.world.boxDevice);
            rig.Init();
            sim::SimDeviceDesc locked;
            locked.openProblem = why;
            locked.peer = &rig.world.box;
            rig.world.boxDevice = rig.world.library.Plug(locked);
            rig.host.DeliverDeviceChanges();
        }
        rig.Tick();
        EXPECT_EQ(rig.host.MessageTexts(), std::vector<std::string>{why});
        EXPECT_EQ(rig.dlg().m_bUsbConnected, 0);
        // The rule is installed: the next tick opens the box.
        rig.world.library.Desc(rig.world.boxDevice).openProblem.clear();
        rig.Tick();
        EXPECT_EQ(rig.dlg().m_bUsbConnected, 1);
        EXPECT_TRUE(rig.host.Control(IDC_RADIO_BOX).enabled);
        EXPECT_EQ(LampsOf(rig.host), (Lamps{true, false, false}));
        EXPECT_TRUE(rig.Ready(IDC_RADIO_BOX, 1));
        EXPECT_EQ(rig.host.Messages().size(), 1u) << "the reason is told once";
    }
}

}  // namespace
}  // namespace kalvi::test
