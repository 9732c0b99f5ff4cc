// The Win32 window on the simulated program box: its face, its controls,
// and how clicks, keys, ticks and closes reach the controller.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/win32/pictures.h"
#include "platform/win32/wide.h"
#include "win32_rig.h"
#include "../rig.h"

namespace kalvi::win32test {
namespace {

// Each Place pairs a control id with its rectangle on the background picture; as Inside and the
// loops below read it, right and bottom hold the width and height, not the far corner.
const std::vector<Place>& kPlaces = ControlPlaces();

// The rectangle's right and bottom are a width and height, and the range is half open: for {10,
// 20, 5, 4} x runs 10 to 14 and y runs 20 to 23.
bool Inside(const RECT& r, int x, int y) { return x >= r.left && x < r.left + r.right && y >= r.top && y < r.top + r.bottom; }

std::wstring Text(HWND window) {
    // The zeroed buffer gives an empty string if nothing is copied; a title longer than 255
    // characters comes back cut.
    wchar_t buffer[256] = {};
    GetWindowTextW(window, buffer, 256);
    return buffer;
}

// At 96 dpi the window is 598 wide, two columns less than the 600-wide background, and window
// column x shows picture column x + 1, so the picture's first and last columns are left out.
TEST(Window, IsThePictureWithoutItsBorderColumns) {
    WindowRig rig;
    HWND window = rig.host.Window();
    RECT outer;
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.right - outer.left, 598);
    EXPECT_EQ(outer.bottom - outer.top, 332);
    EXPECT_FALSE(GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION);
    EXPECT_EQ(Text(window), L"Kalvi(for QX updateonly)");
    RECT region{};
    // SIMPLEREGION means the window's region is a single rectangle, and its box must cover the
    // whole 598 by 332 face.
    EXPECT_EQ(GetWindowRgnBox(window, &region), SIMPLEREGION);
    EXPECT_EQ(region.right - region.left, 598);
    EXPECT_EQ(region.bottom - region.top, 332);

    const Pixels face = rig.Grab();
    const Pixels picture = Picture(IDB_BACKGROUND);
    ASSERT_EQ(face.width, 598);
    ASSERT_EQ(face.height, 332);
    // Only pixels under no control are compared; the count is checked at the end so that control
    // rectangles covering most of the face cannot leave the test almost empty.
    int compared = 0;
    for (int y = 0; y < 332; ++y)
        for (int x = 0; x < 598; ++x) {
            bool onControl = false;
            // PictureRect is in picture coordinates, so window column x is tested as picture
            // column x + 1.
            for (const Place& p : kPlaces) onControl = onControl || Inside(rig.PictureRect(p.id), x + 1, y);
            if (onControl) continue;
            ASSERT_EQ(face.At(x, y), picture.At(x + 1, y)) << x << "," << y;
            ++compared;
        }
    // 598 * 332 = 198536 pixels, so more than 148902 must have been compared.
    EXPECT_GT(compared, 598 * 332 * 3 / 4);
}

TEST(Window, ControlsSitAtTheirPlacesOnThePicture) {
    WindowRig rig;
    for (const Place& p : kPlaces) {
        // The rectangles must match exactly, with right and bottom compared as width and height.
        const RECT r = rig.PictureRect(p.id);
        EXPECT_EQ(r.left, p.rect.left) << p.id;
        EXPECT_EQ(r.top, p.rect.top) << p.id;
        EXPECT_EQ(r.right, p.rect.right) << p.id;
        EXPECT_EQ(r.bottom, p.rect.bottom) << p.id;
    }
}

TEST(Window, PicturesAre24BitsAndOfTheirSizes) {
    struct Size {
        int id, width, height;
    };
    const Size sizes[] = {{IDB_BACKGROUND, 600, 332}, {IDB_UPDATE_UP, 65, 25},  {IDB_UPDATE_DOWN, 65, 25},
                          {IDB_MIN_UP, 28, 23},       {IDB_MIN_DOWN, 28, 23},   {IDB_CLOSE_UP, 40, 23},
                          {IDB_CLOSE_DOWN, 40, 23},   {IDB_LED_BOX_ON, 16, 16}, {IDB_LED_BOX_OFF, 16, 16},
                          {IDB_LED_ESC_ON, 16, 16},   {IDB_LED_ESC_OFF, 16, 16}, {IDB_LED_USB_ON, 16, 16},
                          {IDB_LED_USB_OFF, 16, 16}};
    for (const Size& s : sizes) {
        // The test deletes each bitmap after reading it, and ASSERT_NE stops at a missing one
        // before GetObjectW is handed a null handle.
        HBITMAP picture = win32::LoadPicture(s.id);
        ASSERT_NE(picture, nullptr) << s.id;
        BITMAP info{};
        // GetObjectW fills the BITMAP with the width, height and bits per pixel that are checked
        // below.
        GetObjectW(picture, sizeof info, &info);
        EXPECT_EQ(info.bmWidth, s.width) << s.id;
        EXPECT_EQ(info.bmHeight, s.height) << s.id;
        EXPECT_EQ(info.bmBitsPixel, 24) << s.id;
        DeleteObject(picture);
    }
    // The program icon must load at each of the three sizes.
    for (int size : {16, 32, 48}) EXPECT_NE(win32::ProgramIcon(size), nullptr) << size;
}

TEST(Window, HostOperationsReachTheControls) {
    WindowRig rig;
    struct Operation {
        const char* what;
        int id;
        std::function<void(win32::Win32Host&)> apply;
        std::function<bool(HWND)> holds;
    };
    // Each operation goes through the host and is then checked on the control's own window; the
    // text case also checks that the UTF-8 middle dot arrives as U+00B7.
    const Operation operations[] = {
        {"move", IDC_VERSION, [](win32::Win32Host& h) { h.MoveControl(IDC_VERSION, 110, 201, 100, 14, true); },
         [](HWND c) {
             RECT r;
             GetWindowRect(c, &r);
             // MapWindowPoints reads the RECT as two POINTs and turns screen coordinates into the
             // parent's client coordinates; the move to picture column 110 lands on window column
             // 109, the one-column shift of the face.
             MapWindowPoints(nullptr, GetParent(c), reinterpret_cast<POINT*>(&r), 2);
             return r.left == 109 && r.top == 201 && r.right - r.left == 100 && r.bottom - r.top == 14;
         }},
        {"hide", IDC_LED_ESC_ON, [](win32::Win32Host& h) { h.ShowControl(IDC_LED_ESC_ON, false); },
         [](HWND c) { return !IsWindowVisible(c); }},
        {"show", IDC_LED_ESC_ON, [](win32::Win32Host& h) { h.ShowControl(IDC_LED_ESC_ON, true); },
         [](HWND c) { return IsWindowVisible(c) != 0; }},
        {"disable", IDC_BTN_UPDATE, [](win32::Win32Host& h) { h.EnableControl(IDC_BTN_UPDATE, false); },
         [](HWND c) { return !IsWindowEnabled(c); }},
        {"enable", IDC_BTN_UPDATE, [](win32::Win32Host& h) { h.EnableControl(IDC_BTN_UPDATE, true); },
         [](HWND c) { return IsWindowEnabled(c) != 0; }},
        {"text", IDC_VERSION, [](win32::Win32Host& h) { h.SetControlText(IDC_VERSION, "B46·0205"); },
         [](HWND c) { return Text(c) == L"B46\u00b70205"; }},
        {"check", IDC_CHK_REPAIR, [](win32::Win32Host& h) { h.SetCheck(IDC_CHK_REPAIR, BST_CHECKED); },
         [](HWND c) { return SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED; }},
        {"uncheck", IDC_CHK_REPAIR, [](win32::Win32Host& h) { h.SetCheck(IDC_CHK_REPAIR, BST_UNCHECKED); },
         [](HWND c) { return SendMessageW(c, BM_GETCHECK, 0, 0) == BST_UNCHECKED; }},
        {"check radio", IDC_RADIO_ESC, [](win32::Win32Host& h) { h.SetCheck(IDC_RADIO_ESC, BST_CHECKED); },
         [](HWND c) { return SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED; }},
    };
    // The operations run in table order on one rig, so "show" follows "hide", "enable" follows
    // "disable" and "uncheck" follows "check", and each must change a state the one before it set.
    for (const Operation& op : operations) {
        op.apply(rig.host);
        EXPECT_TRUE(op.holds(rig.Control(op.id))) << op.what;
    }
    // And back: what the user set, the controller reads.
    SendMessageW(rig.Control(IDC_CHK_REPAIR), BM_SETCHECK, BST_CHECKED, 0);
    // A check set directly on the control, as a user's click would leave it, is what the host
    // reports to the controller.
    EXPECT_EQ(rig.host.GetCheck(IDC_CHK_REPAIR), BST_CHECKED);
    // The minimize picture button is never checked.
    EXPECT_EQ(rig.host.GetCheck(IDC_BTN_MIN), BST_UNCHECKED);
}

TEST(Window, ClicksReachTheControllerAndRadiosExcludeEachOther) {
    WindowRig rig;
    rig.Click(IDC_RADIO_ESC);
    // Choosing the ESC radio sets the controller's m_nTarget to 2, and the program box radio sets
    // it to 1.
    EXPECT_EQ(rig.Dlg().m_nTarget, 2);
    EXPECT_EQ(rig.host.GetCheck(IDC_RADIO_ESC), BST_CHECKED);
    EXPECT_EQ(rig.host.GetCheck(IDC_RADIO_BOX), BST_UNCHECKED);
    rig.Click(IDC_RADIO_BOX);
    EXPECT_EQ(rig.Dlg().m_nTarget, 1);
    EXPECT_EQ(rig.host.GetCheck(IDC_RADIO_BOX), BST_CHECKED);
    EXPECT_EQ(rig.host.GetCheck(IDC_RADIO_ESC), BST_UNCHECKED);
    // A click on the checked radio keeps it checked.
    rig.Click(IDC_RADIO_BOX);
    EXPECT_EQ(rig.host.GetCheck(IDC_RADIO_BOX), BST_CHECKED);
    // The check box toggles itself.
    rig.Click(IDC_CHK_REPAIR);
    EXPECT_EQ(rig.host.GetCheck(IDC_CHK_REPAIR), BST_CHECKED);
    rig.Click(IDC_CHK_REPAIR);
    EXPECT_EQ(rig.host.GetCheck(IDC_CHK_REPAIR), BST_UNCHECKED);
    // The minimize button minimizes without closing, so destroyed stays 0.
    rig.Click(IDC_BTN_MIN);
    EXPECT_TRUE(rig.host.IsMinimized());
    EXPECT_EQ(rig.destroyed, 0);
}

// A box that is there but cannot be opened (no permission, or on Windows
// the maker's library of the wrong word size): the window says why as it
// starts, as kalvi-cli does.
TEST(Window, ABoxThatCannotBeOpenedSaysWhyAtStart) {
    sim::SimOptions options;
    // The fault leaves the box present but not openable, and the message is expected while the rig
    // is being built, before any click.
    options.faults = {"box-locked:100"};
    WindowRig rig(options);
    // Exactly one message at start, so the reason is given once and nothing else is shown.
    ASSERT_EQ(rig.messages.size(), 1u);
    EXPECT_EQ(rig.messages[0].text, "The program box was found but cannot be opened: no permission (simulated).");
}

TEST(Window, TicksLightTheLampsAndShowTheVersion) {
    WindowRig rig;
    for (int id : {IDC_LED_USB_ON, IDC_LED_USB_OFF, IDC_LED_BOX_ON, IDC_LED_BOX_OFF, IDC_LED_ESC_ON, IDC_LED_ESC_OFF})
        EXPECT_TRUE(rig.Visible(id)) << id;
    // The poll timer runs from the start, with its period taken from POLL_PERIOD_MS.
    EXPECT_EQ(rig.host.TimerPeriod(POLL_TIMER_ID), POLL_PERIOD_MS);

    rig.Click(IDC_RADIO_ESC);
    // Ticks are needed because the lamps and version follow the link state the polls find, 2 being
    // the state reached with ESC chosen.
    ASSERT_TRUE(rig.TickUntilLinkState(2));
    EXPECT_TRUE(rig.Visible(IDC_LED_ESC_ON));
    EXPECT_FALSE(rig.Visible(IDC_LED_ESC_OFF));
    EXPECT_TRUE(rig.Visible(IDC_LED_USB_ON));
    EXPECT_FALSE(rig.Visible(IDC_LED_BOX_ON));
    // The version control shows the controller's m_strEscVersion, narrowed from the control's wide
    // text.
    EXPECT_EQ(win32::Narrow(Text(rig.Control(IDC_VERSION))), rig.Dlg().m_strEscVersion);
    EXPECT_FALSE(rig.Dlg().m_strEscVersion.empty());

    // On the screen: the lit lamp, and the version in dark letters on the
    // white field.
    const Pixels face = rig.Grab();
    const Pixels lit = Picture(IDB_LED_ESC_ON);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(face.At(252 + x - 1, 290 + y), lit.At(x, y)) << x << "," << y;
    const RECT v = rig.PictureRect(IDC_VERSION);
    int dark = 0;
    for (int y = v.top; y < v.top + v.bottom; ++y)
        for (int x = v.left; x < v.left + v.right; ++x) {
            // The picture column x is read at window column x - 1.
            const std::uint32_t c = face.At(x - 1, y);
            const int r = static_cast<int>(c >> 16), g = static_cast<int>((c >> 8) & 0xFF), b = static_cast<int>(c & 0xFF);
            // Red and blue within 8 of each other keeps every pixel of the field close to gray:
            // white ground and dark letters, with no colored edges.
            EXPECT_LE(std::abs(r - b), 8) << "not on the white field at " << x << "," << y;
            if ((r + g + b) / 3 < 128) ++dark;
        }
    // More than ten dark pixels show that some text was drawn.
    EXPECT_GT(dark, 10);
}

TEST(Window, CheckBoxAndRadiosShowThePictureBehindThem) {
    WindowRig rig;
    const Pixels face = rig.Grab();
    const Pixels picture = Picture(IDB_BACKGROUND);
    for (int id : {IDC_CHK_REPAIR, IDC_RADIO_BOX, IDC_RADIO_ESC}) {
        SCOPED_TRACE(id);
        // PictureRect is in picture coordinates; the face is read one column to the left, as for
        // the window as a whole.
        const RECT r = rig.PictureRect(id);
        int drawn = 0;
        for (int y = r.top; y < r.top + r.bottom; ++y)
            for (int x = r.left; x < r.left + r.right; ++x) {
                const bool same = face.At(x - 1, y) == picture.At(x, y);
                // Right of the indicator the control draws nothing at all.
                if (x >= r.left + 17) {
                    EXPECT_TRUE(same) << x << "," << y;
                }
                if (!same) ++drawn;
            }
        // More than 20 differing pixels show that the indicator was actually drawn.
        EXPECT_GT(drawn, 20);  // the indicator itself
    }
}

TEST(Window, PictureButtonsShowPressedWhileHeldAndNormalOtherwise) {
    WindowRig rig;
    struct Button {
        int id, normal, pressed;
    };
    for (const Button& b : {Button{IDC_BTN_UPDATE, IDB_UPDATE_UP, IDB_UPDATE_DOWN},
                            Button{IDC_BTN_MIN, IDB_MIN_UP, IDB_MIN_DOWN}, Button{IDC_BTN_CLOSE, IDB_CLOSE_UP, IDB_CLOSE_DOWN}}) {
        SCOPED_TRACE(b.id);
        const RECT r = rig.PictureRect(b.id);
        // Grabs a fresh face each time and returns false at the first pixel of the button's
        // rectangle that differs from the given picture.
        auto shows = [&](int pictureId) {
            const Pixels face = rig.Grab();
            const Pixels picture = Picture(pictureId);
            for (int y = 0; y < r.bottom; ++y)
                for (int x = 0; x < r.right; ++x)
                    if (face.At(r.left - 1 + x, r.top + y) != picture.At(x, y)) return false;
            return true;
        };
        HWND button = rig.Control(b.id);
        EXPECT_TRUE(shows(b.normal));
        // BM_SETSTATE only changes the pushed look; no click is sent, so the button must show its
        // pressed picture while the state is held.
        SendMessageW(button, BM_SETSTATE, 1, 0);
        EXPECT_TRUE(shows(b.pressed));
        SendMessageW(button, BM_SETSTATE, 0, 0);
        EXPECT_TRUE(shows(b.normal));
        // Focused looks the same as normal.
        SetFocus(button);
        EXPECT_TRUE(shows(b.normal));
        // Disabled, the button fades into the picture under it: every
        // pixel between the two, most of them neither.
        rig.host.EnableControl(b.id, false);
        const Pixels face = rig.Grab();
        const Pixels picture = Picture(b.normal);
        const Pixels background = Picture(IDB_BACKGROUND);
        int between = 0;
        for (int y = 0; y < r.bottom; ++y)
            for (int x = 0; x < r.right; ++x) {
                const std::uint32_t f = face.At(r.left - 1 + x, r.top + y), p = picture.At(x, y),
                                    g = background.At(r.left + x, r.top + y);
                bool inside = true;
                for (int shift : {0, 8, 16}) {
                    const int fc = static_cast<int>((f >> shift) & 0xFF), pc = static_cast<int>((p >> shift) & 0xFF),
                              gc = static_cast<int>((g >> shift) & 0xFF);
                    // For example, with button 200 and background 100 a face value of 99 to 201
                    // passes, and 202 fails.
                    inside = inside && fc >= std::min(pc, gc) - 1 && fc <= std::max(pc, gc) + 1;
                }
                ASSERT_TRUE(inside) << x << "," << y;
                if (f != p && f != g) ++between;
            }
        // For the 65 by 25 update button that is more than 812 of 1625 pixels differing from both
        // pictures.
        EXPECT_GT(between, r.right * r.bottom / 2);
        rig.host.EnableControl(b.id, true);
        // Enabling again must bring back the normal picture exactly.
        EXPECT_TRUE(shows(b.normal));
    }
    // Only states, focus and enabling were changed, so neither a close nor a minimize may have
    // happened.
    EXPECT_EQ(rig.destroyed, 0);
    EXPECT_FALSE(rig.host.IsMinimized());
}

TEST(Window, PressOnThePictureMovesTheWindowButNotOnInputControls) {
    WindowRig rig;
    // Lamps, the version text and the progress bar let a press through to
    // the window beneath; buttons, the check box and the radios keep it.
    struct HitCase {
        int id;
        bool passes;
    };
    const HitCase hits[] = {{IDC_PROCESS, true},     {IDC_LED_ESC_OFF, true},  {IDC_VERSION, true},
                            {IDC_RADIO_ESC, false},  {IDC_CHK_REPAIR, false},  {IDC_BTN_MIN, false}};
    for (const HitCase& h : hits) {
        RECT r;
        GetWindowRect(rig.Control(h.id), &r);
        // The hit test is sent at the centre of the control in screen coordinates; HTTRANSPARENT
        // means the press passes to the window beneath.
        const LRESULT hit = SendMessageW(rig.Control(h.id), WM_NCHITTEST, 0,
                                         MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        EXPECT_EQ(hit == HTTRANSPARENT, h.passes) << h.id;
    }

    // A press on the picture asks the system to move the window from the
    // point pressed, as a press on a caption would.
    SendMessageW(rig.host.Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(299, 180));
    // SystemMoves counts the move requests the host has made; this single press must make exactly
    // one.
    EXPECT_EQ(rig.host.SystemMoves(), 1);
    MSG posted{};
    // The request shows as a WM_NCLBUTTONDOWN posted to the window with HTCAPTION, its position in
    // screen coordinates.
    ASSERT_TRUE(PeekMessageW(&posted, rig.host.Window(), WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE));
    EXPECT_EQ(posted.wParam, static_cast<WPARAM>(HTCAPTION));
    POINT at{299, 180};
    ClientToScreen(rig.host.Window(), &at);
    // The casts to short keep a negative screen coordinate negative, as on a monitor left of or
    // above the primary one.
    EXPECT_EQ(static_cast<short>(LOWORD(posted.lParam)), at.x);
    EXPECT_EQ(static_cast<short>(HIWORD(posted.lParam)), at.y);
}

TEST(Window, EveryWayOfClosingEndsTheProgramOnce) {
    struct CloseWay {
        const char* what;
        std::function<void(WindowRig&)> close;
    };
    const CloseWay ways[] = {
        {"CLOSE", [](WindowRig& r) { r.Click(IDC_BTN_CLOSE); }},
        {"Escape", [](WindowRig& r) { r.Key(r.Control(IDC_BTN_MIN), VK_ESCAPE); }},
        {"Enter off a button", [](WindowRig& r) { r.Key(r.Control(IDC_CHK_REPAIR), VK_RETURN); }},
        {"Alt+F4", [](WindowRig& r) { SendMessageW(r.host.Window(), WM_CLOSE, 0, 0); }},
        {"system menu", [](WindowRig& r) { SendMessageW(r.host.Window(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    // Each way of closing gets a fresh rig, since closing destroys the window.
    for (const CloseWay& w : ways) {
        SCOPED_TRACE(w.what);
        WindowRig rig;
        // Enter closes only when focus is off a picture button, so the check box is focused first
        // for that way.
        if (std::string(w.what) == "Enter off a button") SetFocus(rig.Control(IDC_CHK_REPAIR));
        w.close(rig);
        // PumpPending delivers what the close left in the queue, so the window is gone before the
        // checks.
        PumpPending();
        EXPECT_EQ(rig.destroyed, 1);
        EXPECT_TRUE(rig.Dlg().IsClosed());
        EXPECT_EQ(rig.host.Window(), nullptr);
        // A period of 0 shows the poll timer stopped with the window.
        EXPECT_EQ(rig.host.TimerPeriod(POLL_TIMER_ID), 0u);
    }
}

TEST(Window, EnterPressesTheFocusedPictureButton) {
    WindowRig rig;
    SetFocus(rig.Control(IDC_BTN_MIN));
    // With focus on the minimize button, Enter presses it instead of closing.
    rig.Key(rig.Control(IDC_BTN_MIN), VK_RETURN);
    PumpPending();
    EXPECT_TRUE(rig.host.IsMinimized());
    EXPECT_EQ(rig.destroyed, 0);
}

// Closing while an update runs, every way of closing: the window says at
// once that it closes when the update ends. Asked before anything is
// written, the update stops there and the window goes; asked while it
// writes, the update runs to its end, its outcome is shown, and then the
// window goes, once.
TEST(Window, CloseDuringAnUpdate) {
    struct CloseWay {
        const char* what;
        std::function<void(WindowRig&)> post;  // queues the close as the user's action does
    };
    const CloseWay ways[] = {
        {"CLOSE", [](WindowRig& r) { PostMessageW(r.Control(IDC_BTN_CLOSE), BM_CLICK, 0, 0); }},
        {"Escape", [](WindowRig& r) { PostMessageW(r.Control(IDC_BTN_MIN), WM_KEYDOWN, VK_ESCAPE, 0); }},
        {"Alt+F4", [](WindowRig& r) { PostMessageW(r.host.Window(), WM_CLOSE, 0, 0); }},
        {"system menu", [](WindowRig& r) { PostMessageW(r.host.Window(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    struct Road {
        const char* what;
        int target;  // the radio
        int linkState;
        std::string file, extension, success;
        std::function<bool(WindowRig&)> nothingWritten;
    };
    // Each road has the radio to choose, the link state to wait for, a file for that target, the
    // outcome text, and a test that nothing reached the device.
    const Road roads[] = {
        {"ESC", IDC_RADIO_ESC, 2, UpdateFile(30), ".qx", "Update Successfull!",
         [](WindowRig& r) { return r.world.esc.RecordsStarted() == 0 && r.world.esc.Received().empty(); }},
        {"program box", IDC_RADIO_BOX, 1, test::HexBuilder().Pages({10, 11, 12, 124}).Identity(124, 0x86, 1, 1).Eof().text,
         ".hex", "Successfully Loaded Image", [](WindowRig& r) { return r.world.box.PagesWritten().empty(); }},
    };
    // Two roads, four ways and two moments make 16 runs, each on a fresh rig.
    for (const Road& road : roads)
        for (const CloseWay& way : ways)
            for (bool whileWriting : {false, true}) {
                SCOPED_TRACE(std::string(road.what) + ", " + way.what + (whileWriting ? ", while writing" : ", before writing"));
                WindowRig rig;
                rig.Click(road.target);
                ASSERT_TRUE(rig.TickUntilLinkState(road.linkState));
                test::TempFile file(road.file, road.extension.c_str());
                // fileAnswer is the path the file dialog hands back to the controller.
                rig.fileAnswer = file.path();
                bool noticeAtOnce = false;
                // The close is queued while the file dialog is open; before writing, up to five
                // messages are pumped right then, and the notice must be showing with the window
                // not yet destroyed.
                rig.onFileDialog = [&] {
                    way.post(rig);
                    // Before writing: the close is taken while the file is
                    // chosen. While writing: it waits in the queue for the
                    // update's first look at it, between records or pages.
                    if (!whileWriting) {
                        for (int i = 0; i < 5; ++i) rig.host.PumpOneMessage();
                        noticeAtOnce = rig.host.ShowsClosingNotice() && rig.destroyed == 0;
                    }
                };
                bool noticeWhileWriting = false;
                // Runs on each write to the box; while a close is pending it records whether the
                // notice shows with the window still there, and returning false lets every write
                // through.
                auto watch = [&](const BYTE*, DWORD) {
                    if (rig.Dlg().IsClosePending())
                        noticeWhileWriting = noticeWhileWriting || (rig.host.ShowsClosingNotice() && rig.destroyed == 0);
                    return false;
                };
                rig.world.box.refuseWrite = watch;
                // The click returns only after the update and the close have both run their
                // course.
                rig.Click(IDC_BTN_UPDATE);
                EXPECT_EQ(rig.destroyed, 1);
                EXPECT_TRUE(rig.Dlg().IsClosed());
                EXPECT_EQ(rig.host.Window(), nullptr);
                EXPECT_EQ(rig.host.TimerPeriod(POLL_TIMER_ID), 0u);
                if (whileWriting) {
                    EXPECT_TRUE(noticeWhileWriting);
                    // Closing while writing does not cut the run short: the progress shows the
                    // success text and its one message is shown before the window goes.
                    EXPECT_EQ(rig.Dlg().m_ctrlProcess.GetText(), road.success);
                    // The outcome, before the window went.
                    ASSERT_EQ(rig.messages.size(), 1u);
                    EXPECT_EQ(rig.messages[0].text, road.success);
                } else {
                    EXPECT_TRUE(noticeAtOnce);
                    // Closing before writing stops the update with nothing written and no message.
                    EXPECT_TRUE(road.nothingWritten(rig));
                    EXPECT_TRUE(rig.messages.empty());
                }
            }
}

TEST(Window, TheProgressIsPaintedWhenWhatItShowsChangesOnly) {
    // 400 records, each setting the percentage: a paint per record is 400
    // trips to the display in the middle of the protocol's pauses.
    WindowRig rig;
    rig.Click(IDC_RADIO_ESC);
    ASSERT_TRUE(rig.TickUntilLinkState(2));
    // 400 records give a percentage update per record, but only about 100 different values, one
    // each four records.
    test::TempFile file(UpdateFile(400), ".qx");
    rig.fileAnswer = file.path();
    // The report file collects a line for each painted text; std::tmpfile's file is removed again
    // when fclose closes it.
    std::FILE* report = std::tmpfile();
    ASSERT_NE(report, nullptr);
    rig.host.SetProgressReport(report);
    const int before = rig.host.ProgressPaints();
    rig.Click(IDC_BTN_UPDATE);
    rig.Grab();
    // The report is detached before it is read, so nothing more is written to it.
    rig.host.SetProgressReport(nullptr);
    ASSERT_EQ(rig.Dlg().m_ctrlProcess.GetText(), "Update Successfull!");
    // Each percentage once, the success text, and a few for the start.
    const int paints = rig.host.ProgressPaints() - before;
    // For 400 records, 100 percentages plus the success text and up to four start paints give 100
    // to 105.
    EXPECT_GE(paints, 100);
    EXPECT_LE(paints, 100 + 5);
    // Every text was painted, the end last.
    std::rewind(report);
    std::string lines;
    for (int c; (c = std::fgetc(report)) != EOF;) lines += static_cast<char>(c);
    std::fclose(report);
    EXPECT_NE(lines.find("kalvi: progress: 50%\n"), std::string::npos);
    EXPECT_NE(lines.find("kalvi: progress: 100%\n"), std::string::npos);
    const std::string end = "kalvi: progress: Update Successfull!\n";
    ASSERT_GE(lines.size(), end.size());
    // Comparing the tail makes the success line the last one painted.
    EXPECT_EQ(lines.substr(lines.size() - end.size()), end);
}

// A logoff or shutdown is refused only while a device is being changed:
// from the first write that changes it to the run's outcome. Choosing the
// file, a question, and the message that tells how the run ended lose
// nothing, and the session ends as the user asked.
TEST(Window, LogoffAndShutdownWaitOnlyWhileADeviceIsBeingChanged) {
    struct Road {
        const char* what;
        int target;  // the radio
        int linkState;
        std::string file, extension, success;
    };
    const Road roads[] = {
        {"ESC", IDC_RADIO_ESC, 2, UpdateFile(3), ".qx", "Update Successfull!"},
        {"program box", IDC_RADIO_BOX, 1, test::HexBuilder().Pages({10, 11, 124}).Identity(124, 0x86, 1, 1).Eof().text,
         ".hex", "Successfully Loaded Image"},
    };
    for (const Road& road : roads)
        for (bool fails : {false, true}) {
            SCOPED_TRACE(std::string(road.what) + (fails ? ", failing while writing" : ", succeeding"));
            WindowRig rig;
            HWND window = rig.host.Window();
            rig.Click(road.target);
            ASSERT_TRUE(rig.TickUntilLinkState(road.linkState));
            test::TempFile file(road.file, road.extension.c_str());
            rig.fileAnswer = file.path();
            // WM_QUERYENDSESSION returns nonzero to let the session end; lParam 0 asks about a
            // shutdown, ENDSESSION_LOGOFF about a logoff.
            auto endAllowed = [&](LPARAM how) { return SendMessageW(window, WM_QUERYENDSESSION, 0, how) != 0; };
            EXPECT_TRUE(endAllowed(0));
            EXPECT_TRUE(endAllowed(ENDSESSION_LOGOFF));

            bool allowedInFileDialog = false;
            // Ending is checked while the file dialog is open, before anything is written.
            rig.onFileDialog = [&] { allowedInFileDialog = endAllowed(0) && endAllowed(ENDSESSION_LOGOFF); };
            // Every write from the first that changes the device to the
            // outcome: both refused.
            int changingWrites = 0, allowedWhileChanging = 0;
            std::vector<bool> allowedInMessage;
            rig.world.box.refuseWrite = [&](const BYTE*, DWORD) {
                // Writes while WritingFlag is 0 leave the device unchanged, and those after the
                // first outcome message come after the run is over, so neither counts.
                if (rig.Dlg().WritingFlag()->load() == 0 || !allowedInMessage.empty()) return false;
                ++changingWrites;
                if (endAllowed(0) || endAllowed(ENDSESSION_LOGOFF)) ++allowedWhileChanging;
                // A few in, the box stops taking them.
                return fails && changingWrites > 3;
            };
            // The answer stands in for the message box: each message is kept in rig.messages
            // together with whether ending was allowed at that moment, and every message is
            // answered with IDOK.
            rig.host.SetMessageBoxAnswer([&](const std::string& text, const std::string& caption, unsigned flags) {
                rig.messages.push_back({text, caption, flags, rig.host.LastMessageDetails()});
                allowedInMessage.push_back(endAllowed(0) && endAllowed(ENDSESSION_LOGOFF));
                return IDOK;
            });
            rig.Click(IDC_BTN_UPDATE);

            EXPECT_TRUE(allowedInFileDialog);
            EXPECT_GT(changingWrites, 3);
            EXPECT_EQ(allowedWhileChanging, 0);
            if (fails) {
                EXPECT_NE(rig.Dlg().m_ctrlProcess.GetText(), road.success);
                // The outcome told: the run is over for the device.
                ASSERT_FALSE(allowedInMessage.empty());
                // Entry i pairs with rig.messages[i], since both lists grow in the same callback.
                for (std::size_t i = 0; i < allowedInMessage.size(); ++i)
                    EXPECT_TRUE(allowedInMessage[i]) << rig.messages[i].text;
            } else {
                EXPECT_EQ(rig.Dlg().m_ctrlProcess.GetText(), road.success);
            }
            // Once the run is over, both a shutdown and a logoff are allowed again.
            EXPECT_TRUE(endAllowed(0));
            EXPECT_TRUE(endAllowed(ENDSESSION_LOGOFF));
        }
}

}  // namespace
}  // namespace kalvi::win32test
