// The window while the controller waits: every shown window is drawn, and
// nothing reaches the controller until the wait is over. And the focus
// after a dialog: back on the control that had it.
#include <gtest/gtest.h>

#include "platform/win32/device_change.h"
#include "platform/win32/wide.h"
#include "win32_rig.h"
#include "../rig.h"

namespace kalvi::win32test {
namespace {

// Another window of the program's thread (as a message box is) that counts
// its paints and runs what it is given at the next one.
struct PaintWatch {
    int paints = 0;
    std::function<void()> atNextPaint;
};

LRESULT CALLBACK WatchedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        BeginPaint(window, &ps);
        EndPaint(window, &ps);
        if (auto* watch = reinterpret_cast<PaintWatch*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
            ++watch->paints;
            std::function<void()> once = std::move(watch->atNextPaint);
            watch->atNextPaint = nullptr;
            if (once) once();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND WatchedWindow(HWND owner, PaintWatch* watch) {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = WatchedProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KalviTestWatched";
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    HWND window = CreateWindowExW(0, L"KalviTestWatched", L"Kalvi", WS_POPUP | WS_CAPTION | WS_VISIBLE, 100, 100, 240, 120,
                                  owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(watch));
    return window;
}

// A message box shown before a long wait and the window beneath it are
// drawn during it. A click, the poll's timer, and a device removal and a
// close that arrive meanwhile (sent, as the system and other threads send
// them) reach the controller only after it, in their order.
TEST(QuietWaits, ShownWindowsAreDrawnAndNothingElseRuns) {
    WindowRig rig;
    HWND window = rig.host.Window();
    rig.Click(IDC_RADIO_ESC);
    ASSERT_TRUE(rig.TickUntilLinkState(2));
    ASSERT_EQ(rig.Dlg().m_bUsbConnected, 1);
    PaintWatch watch;
    HWND box = WatchedWindow(window, &watch);
    ASSERT_NE(box, nullptr);
    PumpPending();

    const std::string path = rig.world.library.PathOf(rig.world.boxDevice);
    rig.world.library.SetDeviceChangeSink(nullptr);
    rig.world.library.Unplug(rig.world.boxDevice);
    std::vector<unsigned char> removal = Broadcast(win32::kProgramBoxInterfaceClass, win32::Widen(path));
    watch.paints = 0;
    watch.atNextPaint = [&] {
        SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(removal.data()));
        SendMessageW(window, WM_CLOSE, 0, 0);
    };
    InvalidateRect(box, nullptr, TRUE);
    // What a message box that goes leaves the window beneath.
    InvalidateRect(window, nullptr, TRUE);
    ASSERT_TRUE(GetUpdateRect(window, nullptr, FALSE));
    PostMessageW(rig.Control(IDC_RADIO_BOX), BM_CLICK, 0, 0);
    rig.host.SetTimer(POLL_TIMER_ID, 1);  // a tick due at every millisecond
    rig.world.library.ClearWrites();

    test::PaintingWait(200, [&] { rig.host.PaintOnly(); });

    EXPECT_GT(watch.paints, 0);
    EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE)) << "the window was not drawn";
    EXPECT_TRUE(rig.world.library.Writes().empty()) << "a poll ran during the wait";
    EXPECT_EQ(rig.Dlg().m_nTarget, 2) << "the click on PROGRAM BOX ran during the wait";
    EXPECT_EQ(rig.Dlg().m_bUsbConnected, 1) << "the removal ran during the wait";
    EXPECT_EQ(rig.destroyed, 0) << "the close ran during the wait";

    // After the wait all of it goes through as it came.
    rig.host.KillTimer(POLL_TIMER_ID);
    PumpPending();
    EXPECT_EQ(rig.Dlg().m_nTarget, 1);
    EXPECT_EQ(rig.Dlg().m_bUsbConnected, 0);
    EXPECT_EQ(rig.destroyed, 1);
    DestroyWindow(box);
}

// After a dialog the focus is back on the control that had it, also when
// that control was disabled meanwhile (UPDATE during an update): then it
// comes back when the control is enabled again.
TEST(Focus, ReturnsToTheControlThatOpenedADialog) {
    struct Case {
        const char* what;
        int control;
        bool disabledMeanwhile;
        std::function<void(WindowRig&)> open;
    };
    // The answers leave the focus where the system might: on MIN.
    auto messageBox = [](WindowRig& r) { r.host.MessageBox("Device Connection Error!", "Kalvi", MB_OK); };
    const Case cases[] = {
        {"REPAIR MODE, a message box", IDC_CHK_REPAIR, false, messageBox},
        {"UPDATE, disabled while a message box shows", IDC_BTN_UPDATE, true, messageBox},
        {"UPDATE, the open-file dialog", IDC_BTN_UPDATE, false,
         [](WindowRig& r) {
             std::string path;
             r.host.GetOpenFileName({"qx", "Update Files (*.qx)|*.qx|"}, &path);
         }},
        {"REPAIR MODE, the system's own message box", IDC_CHK_REPAIR, false,
         [](WindowRig& r) {
             r.host.SetMessageBoxAnswer(nullptr);
             WhenModalShows user(r.host.Window(), [](HWND shown) { PostMessageW(shown, WM_COMMAND, IDOK, 0); });
             r.host.MessageBox("Device Connection Error!", "Kalvi", MB_OK);
         }},
        {"UPDATE, disabled while the system's own message box shows", IDC_BTN_UPDATE, true,
         [](WindowRig& r) {
             r.host.SetMessageBoxAnswer(nullptr);
             WhenModalShows user(r.host.Window(), [](HWND shown) { PostMessageW(shown, WM_COMMAND, IDOK, 0); });
             r.host.MessageBox("Device Connection Error!", "Kalvi", MB_OK);
         }},
        {"ESC, the About box", IDC_RADIO_ESC, false,
         [](WindowRig& r) {
             r.host.SetAboutBoxObserver([](HWND shown) { PostMessageW(shown, WM_COMMAND, IDOK, 0); });
             r.host.RunAboutBox();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowRig rig;
        HWND window = rig.host.Window();
        SetForegroundWindow(window);
        SetActiveWindow(window);
        HWND control = rig.Control(c.control);
        SetFocus(control);
        ASSERT_EQ(GetFocus(), control);
        if (c.disabledMeanwhile) rig.host.EnableControl(c.control, false);
        rig.host.SetMessageBoxAnswer([&](const std::string&, const std::string&, unsigned) {
            SetFocus(rig.Control(IDC_BTN_MIN));
            return IDOK;
        });
        rig.host.SetFileDialogAnswer([&](const FileDialogSpec&, std::string*) {
            SetFocus(rig.Control(IDC_BTN_MIN));
            return false;
        });
        c.open(rig);
        PumpPending();
        if (c.disabledMeanwhile) {
            EXPECT_NE(GetFocus(), control);
            rig.host.EnableControl(c.control, true);
        }
        EXPECT_EQ(GetFocus(), control) << "the focus is on control " << GetDlgCtrlID(GetFocus());
    }
}

}  // namespace
}  // namespace kalvi::win32test
