// Several program boxes in the window: the line that says how many are
// attached, and "Program box..." in the system menu.
#include <gtest/gtest.h>

#include <algorithm>

#include "rig.h"

namespace kalvi::test {
namespace {

using Bytes = std::vector<BYTE>;

// Only the box count differs from the default options, so every other setting of the simulated
// world stays as in a plain Rig.
sim::SimOptions Boxes(int n) {
    sim::SimOptions options;
    options.boxes = n;
    return options;
}

bool Has(const std::vector<std::string>& calls, const std::string& prefix) {
    // rfind(prefix, 0) == 0 is a prefix test, so "ShowBoxCount" would match a call recorded as
    // "ShowBoxCount 3" as well as the bare name.
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

// Every device that a write since the last clear went to.
std::vector<int> WrittenDevices(Rig& rig) {
    // Each device appears once, in the order of its first write, so writes to devices 3, 3, 1 give
    // {3, 1}.
    std::vector<int> devices;
    for (const sim::SimWrite& w : rig.world.library.Writes())
        if (std::find(devices.begin(), devices.end(), w.device) == devices.end()) devices.push_back(w.device);
    return devices;
}

void Choose(Rig& rig, int answer) {
    // The single queued answer is the list index picked: 0 is the first box and -1 is taken as a
    // cancel in these tests.
    rig.host.choiceAnswers = {answer};
    rig.dlg().OnSysCommand(IDM_PROGRAM_BOX);
}

TEST(BoxChoice, TheMenuItemSitsJustAboveTheHistoryAndOneBoxLooksAsEver) {
    Rig rig;
    rig.Init();
    std::vector<std::string> menu;
    // Only the AppendSystemMenu calls are kept, in their order, so the check below sees the menu's
    // layout and nothing else the host recorded.
    for (const std::string& call : rig.host.Calls())
        if (call.rfind("AppendSystemMenu", 0) == 0) menu.push_back(call);
    EXPECT_EQ(menu, (std::vector<std::string>{"AppendSystemMenuSeparator", "AppendSystemMenuItem 48 Save report...",
                                              "AppendSystemMenuItem 64 Program box...",
                                              "AppendSystemMenuItem 32 Update history...",
                                              std::string("AppendSystemMenuItem 16 ") + IDS_ABOUTBOX}));
    EXPECT_FALSE(Has(rig.host.Calls(), "ShowBoxCount")) << "no line about boxes with a single one";
    ASSERT_TRUE(rig.Ready(IDC_RADIO_BOX, 1));
    const UsbHandle before = rig.dlg().m_hDevice;
    // Writes are cleared after the box is ready, so any write seen later comes from the choice
    // alone.
    rig.world.library.ClearWrites();

    // Its own box chosen again: nothing changes and nothing is sent.
    Choose(rig, 0);
    // The list is shown even with a single box, with that box marked as the current one.
    ASSERT_EQ(rig.host.Choices().size(), 1u);
    const sim::ShownChoice& shown = rig.host.Choices()[0];
    EXPECT_EQ(shown.caption, "Program box");
    EXPECT_EQ(shown.items, (std::vector<std::string>{"sim-usb:1-1  firmware EE010000, can be opened (in use)"}));
    EXPECT_EQ(shown.current, 0);
    // The same handle and link state show that choosing the box already in use neither reopens it
    // nor probes it again.
    EXPECT_EQ(rig.dlg().m_hDevice, before);
    EXPECT_EQ(rig.dlg().m_nLinkState, 1);
    EXPECT_TRUE(rig.world.library.Writes().empty());
    EXPECT_TRUE(rig.host.Messages().empty());
}

TEST(BoxChoice, SeveralBoxesAreCountedAndListed) {
    Rig rig(Boxes(3));
    // The second box refuses to open. It is still listed, with the reason, but without a firmware
    // version.
    rig.world.library.Desc(rig.world.Device(2)).openProblem = "held by another program";
    rig.Init();
    EXPECT_EQ(rig.host.BoxCountLine(), "3 program boxes attached");
    ASSERT_TRUE(rig.Ready(IDC_RADIO_BOX, 1));

    // A cancelled list leaves the current box in use and opens none of the others.
    Choose(rig, -1);
    ASSERT_EQ(rig.host.Choices().size(), 1u);
    EXPECT_EQ(rig.host.Choices()[0].items,
              (std::vector<std::string>{"sim-usb:1-1  firmware EE010000, can be opened (in use)",
                                        "sim-usb:1-2  cannot be opened: held by another program",
                                        "sim-usb:1-3  can be opened"}));
    EXPECT_EQ(rig.host.Choices()[0].current, 0);
    EXPECT_EQ(rig.dlg().m_strDevicePath, "sim-usb:1-1") << "cancelled: the box in use stays";
    EXPECT_FALSE(rig.world.library.IsOpen(rig.world.Device(3))) << "trying a box leaves it closed";

    // The count follows boxes coming and going; one left takes the line away.
    rig.world.library.Unplug(rig.world.Device(3));
    rig.host.DeliverDeviceChanges();
    EXPECT_EQ(rig.host.BoxCountLine(), "2 program boxes attached");
    rig.world.library.Unplug(rig.world.Device(2));
    rig.host.DeliverDeviceChanges();
    // With one box left the count line is empty, the same as with a single box from the start.
    EXPECT_EQ(rig.host.BoxCountLine(), "");
    rig.world.library.Replug(rig.world.Device(3));
    rig.host.DeliverDeviceChanges();
    EXPECT_EQ(rig.host.BoxCountLine(), "2 program boxes attached");
}

// The box chosen is the one that is probed, read and written; the box left
// is told to leave its bootloader and closed.
TEST(BoxChoice, TheChosenBoxIsTheOneUpdated) {
    Rig rig(Boxes(3));
    rig.Init();
    ASSERT_TRUE(rig.Ready(IDC_RADIO_BOX, 1));
    rig.world.library.ClearWrites();
    // Index 2 picks the third box. The one write is CMD_05 to the first box, sent before that box
    // is closed.
    Choose(rig, 2);
    EXPECT_EQ(rig.world.library.Writes().size(), 1u);
    EXPECT_EQ(rig.world.library.Writes().at(0).device, rig.world.Device(1));
    EXPECT_EQ(rig.world.library.Writes().at(0).bytes, Bytes{CMD_05});
    EXPECT_FALSE(rig.world.library.IsOpen(rig.world.Device(1)));
    EXPECT_TRUE(rig.world.library.IsOpen(rig.world.Device(3)));
    // The link state and version text are reset, so the third box must be probed afresh before
    // anything from it is shown.
    EXPECT_EQ(rig.dlg().m_nLinkState, 0) << "nothing read from the first box counts for the third";
    EXPECT_EQ(rig.host.Control(IDC_VERSION).text, "");

    // Setting the third box's minor version to 7 and reading "EE010700" back shows that the probe
    // reads the chosen box.
    rig.world.Box(3).versionMinor = 7;
    ASSERT_TRUE(rig.Ready(IDC_RADIO_BOX, 1));
    EXPECT_EQ(rig.dlg().m_strBoxVersion, "EE010700");
    TempFile hex(HexBuilder().Pages({10, 11, 124}).Identity(124, 0x86, 2, 0).Eof().text, ".hex");
    rig.host.fileAnswer = hex.path();
    rig.world.library.ClearWrites();
    rig.host.Click(IDC_BTN_UPDATE);
    EXPECT_EQ(rig.dlg().m_ctrlProcess.GetText(), "Successfully Loaded Image");
    EXPECT_EQ(rig.world.Box(3).PagesWritten(), (std::vector<int>{10, 11, 124}));
    EXPECT_TRUE(rig.world.Box(1).PagesWritten().empty());
    // Every write of the update went to the third box. The first box received none.
    EXPECT_EQ(WrittenDevices(rig), std::vector<int>{rig.world.Device(3)});

    // A box plugged in meanwhile does not take its place.
    rig.world.library.Replug(rig.world.Device(1));
    rig.host.DeliverDeviceChanges();
    EXPECT_EQ(rig.dlg().m_strDevicePath, "sim-usb:1-3");
}

// The choice holds until that box leaves; then the first box is used
// again, as with one box, and the chosen one coming back changes nothing.
TEST(BoxChoice, TheChoiceIsDroppedWhenItsBoxLeaves) {
    Rig rig(Boxes(3));
    rig.Init();
    // Index 1 picks sim-usb:1-2, which becomes both the chosen and the current path.
    Choose(rig, 1);
    ASSERT_EQ(rig.dlg().m_strDevicePath, "sim-usb:1-2");
    // Another box leaving keeps it.
    rig.world.library.Unplug(rig.world.Device(3));
    rig.host.DeliverDeviceChanges();
    EXPECT_EQ(rig.dlg().m_strDevicePath, "sim-usb:1-2");
    rig.world.library.Replug(rig.world.Device(3));
    rig.host.DeliverDeviceChanges();

    // When the chosen box leaves, the choice is cleared and the first box is connected in its
    // place.
    rig.world.library.Unplug(rig.world.Device(2));
    rig.host.DeliverDeviceChanges();
    EXPECT_EQ(rig.dlg().m_strChosenDevice, "");
    EXPECT_EQ(rig.dlg().m_strDevicePath, "sim-usb:1-1");
    EXPECT_EQ(rig.dlg().m_bUsbConnected, 1);
    // The chosen box returning does not bring the cleared choice back.
    rig.world.library.Replug(rig.world.Device(2));
    rig.host.DeliverDeviceChanges();
    EXPECT_EQ(rig.dlg().m_strDevicePath, "sim-usb:1-1");
    ASSERT_TRUE(rig.Ready(IDC_RADIO_BOX, 1));
    EXPECT_TRUE(rig.world.library.IsOpen(rig.world.Device(1)));
}

// A front end's own box (kalvi-cli --device) is not dropped when it leaves:
// nothing else may be taken in its place.
TEST(BoxChoice, AFrontEndsChoiceOutlivesItsBox) {
    Rig rig(Boxes(2));
    // The choice is set before Init, as a front end would set it, rather than through the menu.
    rig.dlg().m_strChosenDevice = "sim-usb:1-2";
    rig.Init();
    rig.world.library.Unplug(rig.world.Device(2));
    rig.host.DeliverDeviceChanges();
    EXPECT_EQ(rig.dlg().m_strChosenDevice, "sim-usb:1-2");
    // With the chosen box gone, no other box is connected.
    EXPECT_EQ(rig.dlg().m_bUsbConnected, 0);
}

TEST(BoxChoice, RefusedWhileAnUpdateRuns) {
    TempFile hex(HexBuilder().Pages({10, 11, 124}).Identity(124, 0x86, 2, 0).Eof().text, ".hex");
    const char* refusal =
        "The program box cannot be changed while an update runs. Choose it again once the update has ended.";
    struct Case {
        const char* name;
        // inFileDialog selects where the menu command arrives during the update run.
        bool inFileDialog;  // else between two pages
    } cases[] = {{"in the file dialog", true}, {"while the pages go out", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(Boxes(2));
        rig.Init();
        ASSERT_TRUE(rig.Ready(IDC_RADIO_BOX, 1));
        rig.host.pumpAll = true;
        bool asked = false;
        // The guard makes the command arrive only once, even though the file dialog or pump hook
        // can fire again during the run.
        auto ask = [&] {
            if (asked) return;
            asked = true;
            rig.host.choiceAnswers = {1};
            rig.dlg().OnSysCommand(IDM_PROGRAM_BOX);
        };
        if (c.inFileDialog) rig.host.onFileDialog = ask;
        else rig.host.onPump = ask;
        rig.host.fileAnswer = hex.path();
        rig.host.Click(IDC_BTN_UPDATE);
        ASSERT_TRUE(asked);
        EXPECT_TRUE(rig.host.Choices().empty()) << "no list is offered";
        ASSERT_FALSE(rig.host.Messages().empty());
        EXPECT_EQ(rig.host.Messages()[0].text, refusal);
        EXPECT_EQ(rig.dlg().m_ctrlProcess.GetText(), "Successfully Loaded Image");
        EXPECT_EQ(rig.world.Box(1).PagesWritten(), (std::vector<int>{10, 11, 124}));
        EXPECT_EQ(rig.dlg().m_strDevicePath, "sim-usb:1-1");
        // The queued answer is still there, so no list consumed it.
        EXPECT_EQ(rig.host.choiceAnswers.size(), 1u);
    }
}

TEST(BoxChoice, ABoxGoneWhileTheListIsOpenIsNotTaken) {
    Rig rig(Boxes(3));
    rig.Init();
    // The third box leaves while the list is open, so the answer picking it names a box that is
    // gone.
    rig.host.onChoice = [&](const sim::ShownChoice&) {
        rig.world.library.Unplug(rig.world.Device(3));
        rig.host.DeliverDeviceChanges();
    };
    Choose(rig, 2);
    ASSERT_EQ(rig.host.MessageTexts(), (std::vector<std::string>{"The program box sim-usb:1-3 is no longer attached."}));
    // The refused choice leaves the first box in use and no choice recorded.
    EXPECT_EQ(rig.dlg().m_strDevicePath, "sim-usb:1-1");
    EXPECT_EQ(rig.dlg().m_strChosenDevice, "");
}

TEST(BoxChoice, ABoxThatCannotBeOpenedIsWaitedForAndSaysWhy) {
    Rig rig(Boxes(2));
    rig.Init();
    // lockedOpens makes the second box refuse its next opens. The choice's own attempt fails, and
    // the box is left waiting rather than dropped.
    rig.world.library.Desc(rig.world.Device(2)).lockedOpens = 2;
    Choose(rig, 1);
    ASSERT_EQ(rig.host.Messages().size(), 1u);
    EXPECT_FALSE(rig.host.Messages()[0].text.empty());
    EXPECT_EQ(rig.dlg().m_bUsbConnected, 0);
    EXPECT_FALSE(rig.world.library.IsOpen(rig.world.Device(1))) << "the first box was let go";
    EXPECT_TRUE(rig.dlg().IsBoxWaitingToOpen());
    // The poll retries the open on each tick. After two ticks it succeeds and the box becomes
    // current.
    rig.Tick();
    rig.Tick();
    EXPECT_EQ(rig.dlg().m_bUsbConnected, 1) << "the poll opens it once it can";
    EXPECT_EQ(rig.dlg().m_strDevicePath, "sim-usb:1-2");
}

TEST(BoxChoice, NoBoxAttachedSaysSo) {
    Rig rig;
    // The only box is unplugged before Init, so the dialog starts with none attached.
    rig.world.library.Unplug(rig.world.boxDevice);
    rig.Init();
    // Messages from startup are cleared, so the list below holds only what the menu command shows.
    rig.host.ClearMessages();
    Choose(rig, 0);
    EXPECT_TRUE(rig.host.Choices().empty());
    EXPECT_EQ(rig.host.MessageTexts(), (std::vector<std::string>{"No program box is attached."}));
}

}  // namespace
}  // namespace kalvi::test
