// Start-up and the small handlers of the main dialog.
#include <gtest/gtest.h>

#include <algorithm>

#include "rig.h"

namespace kalvi::test {
namespace {

// Init runs OnInitDialog against the recording host. The list fixes the whole order: the system
// menu items, the icon and window shape, device notifications, the lamp and control placements,
// and the poll timer last.
TEST(DialogStart, OnInitDialogCallsTheHostInItsOrder) {
    Rig rig;
    rig.Init();
    const std::vector<std::string> expected = {
        "AppendSystemMenuSeparator",
        std::string("AppendSystemMenuItem 48 ") + IDS_SAVE_REPORT,
        std::string("AppendSystemMenuItem 64 ") + IDS_PROGRAM_BOX,
        std::string("AppendSystemMenuItem 32 ") + IDS_HISTORY,
        std::string("AppendSystemMenuItem 16 ") + IDS_ABOUTBOX,
        "SetIcon 128",
        "ApplyWindowShape",
        "RegisterDeviceNotification",
        "MoveControl 1003 19 62 20 20",
        "MoveControl 1004 19 102 20 20",
        "MoveControl 1005 19 127 20 20",
        "InvalidateControl 1012 1",  // SetPos(0) repaints
        "SetButtonBitmaps 1001 142 141",
        "SetButtonBitmaps 1000 139 140",
        "SetButtonBitmaps 1002 138 137",
        "SetControlText 1013 ",
        "MoveControl 1010 14 290 16 16",
        "MoveControl 1007 14 290 16 16",
        "MoveControl 1011 252 290 16 16",
        "MoveControl 1008 252 290 16 16",
        "MoveControl 1009 465 290 16 16",
        "MoveControl 1006 465 290 16 16",
        "MoveControl 1013 106 200 120 15",
        "MoveControl 1012 92 234 400 25",
        "MoveControl 1001 16 234 65 25",
        "MoveControl 1000 520 4 28 23",
        "MoveControl 1002 554 4 40 23",
        "SetTimer 1 1000",
    };
    // A start that finds the box shows no message box.
    EXPECT_EQ(rig.host.Calls(), expected);
    EXPECT_TRUE(rig.host.Messages().empty());
    // The box was found and opened at start; the lamps wait for the first tick.
    EXPECT_EQ(rig.dlg().m_bUsbConnected, 1);
    EXPECT_NE(rig.dlg().m_hDevice, INVALID_HANDLE_VALUE);
    EXPECT_EQ(rig.dlg().m_strDevicePath, rig.world.library.PathOf(rig.world.boxDevice));
    for (int id : {IDC_LED_USB_ON, IDC_LED_USB_OFF, IDC_LED_BOX_ON, IDC_LED_BOX_OFF, IDC_LED_ESC_ON, IDC_LED_ESC_OFF})
        EXPECT_TRUE(rig.host.Control(id).visible) << id;
    EXPECT_EQ(rig.dlg().m_ctrlProcess.GetText(), "");
    EXPECT_EQ(rig.dlg().m_ctrlProcess.GetPos(), 0);
    // Opening the box at start sets a read timeout of 2000 ms.
    EXPECT_EQ(rig.world.library.ReadTimeout(), 2000u);
}

// A failed timeout call gives one MB_OK message. The box stays connected, and the 1000 ms poll
// timer still starts.
TEST(DialogStart, FailingTimeoutsAreReportedAndStartGoesOn) {
    Rig rig;
    rig.world.library.SetFailTimeouts(true);
    rig.Init();
    ASSERT_EQ(rig.host.Messages().size(), 1u);
    EXPECT_EQ(rig.host.Messages()[0].text, "Unable to set Read/Write Timeouts!");
    EXPECT_EQ(rig.host.Messages()[0].caption, "kalvi");
    EXPECT_EQ(rig.host.Messages()[0].flags, MB_OK);
    EXPECT_EQ(rig.dlg().m_bUsbConnected, 1);
    EXPECT_EQ(rig.host.TimerPeriod(POLL_TIMER_ID), 1000u);
}

// Without a box the path reads "Invalid" and the handle stays invalid. The lamps change only on
// the first tick, and the tick shows no message.
TEST(DialogStart, WithoutABoxNothingIsShownAndTheLampsGoDarkOnTheFirstTick) {
    Rig rig;
    rig.world.library.Unplug(rig.world.boxDevice);
    rig.Init();
    EXPECT_EQ(rig.dlg().m_bUsbConnected, 0);
    EXPECT_EQ(rig.dlg().m_hDevice, INVALID_HANDLE_VALUE);
    EXPECT_EQ(rig.dlg().m_strDevicePath, "Invalid");
    rig.Tick();
    EXPECT_TRUE(rig.host.Messages().empty());
    EXPECT_FALSE(rig.host.Control(IDC_LED_USB_ON).visible);
    EXPECT_TRUE(rig.host.Control(IDC_LED_USB_OFF).visible);
    EXPECT_FALSE(rig.host.Control(IDC_LED_BOX_ON).visible);
    EXPECT_FALSE(rig.host.Control(IDC_LED_ESC_ON).visible);
}

TEST(DialogHandlers, SystemCommandsOpenTheAboutBoxOnlyForItsId) {
    Rig rig;
    rig.Init();
    // Ids 0x10 to 0x1F all open the about box, while 0xF020 and 0x20 do not. The handler ignores
    // the low four bits of the command, so 16 boxes are counted.
    for (unsigned id = 0x10; id <= 0x1F; ++id) rig.dlg().OnSysCommand(id);
    EXPECT_EQ(rig.host.AboutBoxes(), 16);
    rig.dlg().OnSysCommand(0xF020);  // minimise goes to the framework
    rig.dlg().OnSysCommand(0x20);
    EXPECT_EQ(rig.host.AboutBoxes(), 16);
}

// The drag begins a system move at the point of the press, 300,150. Closing destroys the window
// without writing any frame to the box.
TEST(DialogHandlers, ButtonsAndDragReachTheWindow) {
    Rig rig;
    rig.Init();
    rig.host.ClearCalls();
    rig.dlg().OnLButtonDown(300, 150);
    rig.host.Click(IDC_BTN_MIN);
    EXPECT_EQ(rig.host.Calls(), (std::vector<std::string>{"BeginSystemMove 300 150", "MinimizeWindow"}));
    rig.world.library.ClearWrites();
    rig.host.Click(IDC_BTN_CLOSE);
    EXPECT_TRUE(rig.host.Destroyed());
    EXPECT_TRUE(rig.Frames().empty()) << "closing sends nothing to the box";
}

TEST(DialogHandlers, AnyTimerIdRunsThePoll) {
    Rig rig;
    rig.Init();
    rig.host.Click(IDC_RADIO_BOX);
    rig.world.library.ClearWrites();
    // The timer id is not checked: id 7 polls like POLL_TIMER_ID. With PROGRAM BOX selected, the
    // first frame is the 6-byte BOX_PROBE_FRAME.
    rig.dlg().OnTimer(7);
    ASSERT_FALSE(rig.Frames().empty());
    EXPECT_EQ(rig.Frames()[0], std::vector<BYTE>(BOX_PROBE_FRAME, BOX_PROBE_FRAME + 6));
}

}  // namespace
}  // namespace kalvi::test
