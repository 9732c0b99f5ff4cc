// The painted window on the simulated program box: its face, its controls
// and how clicks, keys, ticks and device changes reach the controller.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QMenu>
#include <QTest>
#include <thread>

#include "platform/qt/pictures.h"
#include "platform/qt/skin_widgets.h"
#include "window_rig.h"

namespace kalvi::qttest {
namespace {

// Window pixels show picture column x + 1: the first column is cut away.
QRgb PictureAt(const QImage& picture, int windowX, int y) { return picture.pixel(windowX + 1, y); }

// Geometry is in picture coordinates: the window shows picture column x at window column x - 1, so
// callers subtract one before reading a grabbed face.
QRect PictureRect(QWidget* control) { return control->geometry(); }

// Only the exact colour (255, 0, 0) counts; a pixel such as (254, 0, 0) does not match.
bool IsPureRed(QRgb c) { return qRed(c) == 255 && qGreen(c) == 0 && qBlue(c) == 0; }

// The picture is 600 pixels wide and the window 598, so one column is lost on each side; the test
// checks the size, the frameless flag and every face pixel not covered by a visible control.
TEST(Window, ShowsThePictureWithoutItsBorderColumns) {
    WindowRig rig;
    QWidget* window = rig.host.Window();
    EXPECT_EQ(window->size(), QSize(598, 332));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);

    const QImage face = rig.Grab();
    const QImage picture = Picture(IDB_BACKGROUND);
    ASSERT_EQ(face.size(), QSize(598, 332));
    QRegion controls;
    // Children's geometries are in the surface's coordinates, the same grid as the picture, so the
    // region is tested with picture columns.
    for (QWidget* child : rig.host.Window()->Surface()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible()) controls += child->geometry();
    int compared = 0;
    for (int y = 0; y < 332; ++y)
        for (int x = 0; x < 598; ++x) {
            // Window column x is picture column x + 1, so the control test shifts by one. For
            // example, window column 15 is picture column 16, the first column of UPDATE at
            // 16..80, and is skipped.
            if (controls.contains(QPoint(x + 1, y))) continue;
            ASSERT_EQ(face.pixel(x, y), PictureAt(picture, x, y)) << x << "," << y;
            ++compared;
        }
    // At least three quarters of the 598 x 332 face must be compared, so a control region that
    // covers most of the window fails the test instead of leaving little to check.
    EXPECT_GT(compared, 598 * 332 * 3 / 4);
}

TEST(Window, ControlsSitAtTheirPlacesOnThePicture) {
    WindowRig rig;
    struct Place {
        int id;
        QRect rect;
    };
    // Each lit and dark lamp pair shares one rectangle; visibility alone decides which picture
    // shows there.
    const Place places[] = {
        {IDC_BTN_MIN, {520, 4, 28, 23}},         {IDC_BTN_UPDATE, {16, 234, 65, 25}},
        {IDC_BTN_CLOSE, {554, 4, 40, 23}},       {IDC_CHK_REPAIR, {19, 62, 20, 20}},
        {IDC_RADIO_BOX, {19, 102, 20, 20}},      {IDC_RADIO_ESC, {19, 127, 20, 20}},
        {IDC_PROCESS, {92, 234, 400, 25}},       {IDC_VERSION, {106, 200, 120, 15}},
        {IDC_LED_BOX_ON, {14, 290, 16, 16}},     {IDC_LED_BOX_OFF, {14, 290, 16, 16}},
        {IDC_LED_ESC_ON, {252, 290, 16, 16}},    {IDC_LED_ESC_OFF, {252, 290, 16, 16}},
        {IDC_LED_USB_ON, {465, 290, 16, 16}},    {IDC_LED_USB_OFF, {465, 290, 16, 16}},
    };
    // Expected rectangles are in picture coordinates, matching PictureRect.
    for (const Place& p : places) EXPECT_EQ(PictureRect(rig.Control(p.id)), p.rect) << p.id;
    // The version text lies inside the white field.
    EXPECT_TRUE(QRect(94, 199, 150, 20).contains(PictureRect(rig.Control(IDC_VERSION))));
}

TEST(Window, CheckBoxAndRadiosShowThePictureBehindThem) {
    WindowRig rig;
    const QImage face = rig.Grab();
    const QImage picture = Picture(IDB_BACKGROUND);
    for (int id : {IDC_CHK_REPAIR, IDC_RADIO_BOX, IDC_RADIO_ESC}) {
        SCOPED_TRACE(id);
        const QRect r = PictureRect(rig.Control(id));
        int drawn = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                // The grab is read one column left of the picture for the same picture coordinate.
                const bool same = face.pixel(x - 1, y) == picture.pixel(x, y);
                // Right of the indicator the control draws nothing at all.
                if (x >= r.left() + 17) {
                    EXPECT_TRUE(same) << x << "," << y;
                }
                if (!same) ++drawn;
            }
        // More than 20 changed pixels show that the indicator itself is painted.
        EXPECT_GT(drawn, 20);  // the indicator itself
    }
}

// Pure red is looked for both in all thirteen pictures and on the whole face after a target is
// chosen and its lamps change.
TEST(Window, NoPureRedInAnyPictureOrOnTheScreen) {
    const int ids[] = {IDB_BACKGROUND, IDB_UPDATE_UP, IDB_UPDATE_DOWN, IDB_MIN_UP,     IDB_MIN_DOWN,
                       IDB_CLOSE_UP,   IDB_CLOSE_DOWN, IDB_LED_BOX_ON, IDB_LED_BOX_OFF, IDB_LED_ESC_ON,
                       IDB_LED_ESC_OFF, IDB_LED_USB_ON, IDB_LED_USB_OFF};
    for (int id : ids) {
        QImage img = Picture(id);
        ASSERT_FALSE(img.isNull()) << id;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) ASSERT_FALSE(IsPureRed(img.pixel(x, y))) << id;
    }
    // The program box is selected and polled until its link state is 1, so a lit lamp is part of
    // the face that is checked.
    WindowRig rig;
    rig.Click(IDC_RADIO_BOX);
    ASSERT_TRUE(rig.TickUntilLinkState(1));
    const QImage face = rig.Grab();
    for (int y = 0; y < face.height(); ++y)
        for (int x = 0; x < face.width(); ++x) ASSERT_FALSE(IsPureRed(face.pixel(x, y))) << x << "," << y;
}

// The background is 600 x 332 while the window is 598 x 332; each picture must have no alpha and
// be either 24-bit or RGB32.
TEST(Window, PicturesHaveTheirSizesAnd24Bits) {
    struct Size {
        int id;
        QSize size;
    };
    const Size sizes[] = {{IDB_BACKGROUND, {600, 332}}, {IDB_UPDATE_UP, {65, 25}},  {IDB_UPDATE_DOWN, {65, 25}},
                          {IDB_MIN_UP, {28, 23}},       {IDB_MIN_DOWN, {28, 23}},   {IDB_CLOSE_UP, {40, 23}},
                          {IDB_CLOSE_DOWN, {40, 23}},   {IDB_LED_BOX_ON, {16, 16}}, {IDB_LED_BOX_OFF, {16, 16}},
                          {IDB_LED_ESC_ON, {16, 16}},   {IDB_LED_ESC_OFF, {16, 16}}, {IDB_LED_USB_ON, {16, 16}},
                          {IDB_LED_USB_OFF, {16, 16}}};
    for (const Size& s : sizes) {
        QImage img = qt::LoadPictureImage(s.id);
        EXPECT_EQ(img.size(), s.size) << s.id;
        EXPECT_FALSE(img.hasAlphaChannel()) << s.id;
        EXPECT_EQ(img.depth() == 24 || img.format() == QImage::Format_RGB32, true) << s.id;
    }
    EXPECT_FALSE(qt::ProgramIcon().isNull());
}

// Each lamp picture's four corners must equal the background at the lamp's place. For the box lamp
// at (14, 290), corner (15, 15) must match background pixel (29, 305).
TEST(Window, LampCornersCarryTheBackgroundAtTheirPlace) {
    const QImage picture = Picture(IDB_BACKGROUND);
    struct Lamp {
        int lit, dark;
        QPoint at;
    };
    for (const Lamp& l : {Lamp{IDB_LED_BOX_ON, IDB_LED_BOX_OFF, {14, 290}}, Lamp{IDB_LED_ESC_ON, IDB_LED_ESC_OFF, {252, 290}},
                          Lamp{IDB_LED_USB_ON, IDB_LED_USB_OFF, {465, 290}}})
        for (int id : {l.lit, l.dark}) {
            const QImage img = Picture(id);
            for (QPoint corner : {QPoint(0, 0), QPoint(15, 0), QPoint(0, 15), QPoint(15, 15)})
                EXPECT_EQ(img.pixel(corner), picture.pixel(l.at + corner)) << id;
        }
}

// Before any tick both pictures of every lamp are visible. The clock moves one poll period, then
// the timer is fired by hand; FireTimer returns whether a poll timer was set.
TEST(Window, BothLampPicturesShowUntilTheFirstTick) {
    WindowRig rig;
    for (int id : {IDC_LED_USB_ON, IDC_LED_USB_OFF, IDC_LED_BOX_ON, IDC_LED_BOX_OFF, IDC_LED_ESC_ON, IDC_LED_ESC_OFF})
        EXPECT_TRUE(rig.Visible(id)) << id;
    EXPECT_EQ(rig.host.TimerPeriod(POLL_TIMER_ID), POLL_PERIOD_MS);
    // No target: the USB lamp alone lights.
    rig.clock.Advance(POLL_PERIOD_MS);
    ASSERT_TRUE(rig.host.FireTimer(POLL_TIMER_ID));
    EXPECT_TRUE(rig.Visible(IDC_LED_USB_ON));
    EXPECT_FALSE(rig.Visible(IDC_LED_USB_OFF));
    EXPECT_FALSE(rig.Visible(IDC_LED_BOX_ON));
    EXPECT_FALSE(rig.Visible(IDC_LED_ESC_ON));
}

// Choosing the program box sets target 1; the version label must show the controller's box version
// string.
TEST(Window, SelectingProgramBoxLightsItsLampAndShowsTheVersion) {
    WindowRig rig;
    rig.Click(IDC_RADIO_BOX);
    EXPECT_EQ(rig.Dlg().m_nTarget, 1);
    ASSERT_TRUE(rig.TickUntilLinkState(1, 2));
    EXPECT_TRUE(rig.Visible(IDC_LED_BOX_ON));
    EXPECT_FALSE(rig.Visible(IDC_LED_BOX_OFF));
    auto* version = static_cast<QLabel*>(rig.Control(IDC_VERSION));
    EXPECT_FALSE(version->text().isEmpty());
    EXPECT_EQ(version->text().toStdString(), rig.Dlg().m_strBoxVersion);

    // On screen: the lit lamp, and the version in dark letters on the
    // white field.
    const QImage face = rig.Grab();
    const QImage lit = Picture(IDB_LED_BOX_ON);
    // The lit picture's 16 x 16 pixels are compared with the face at (14, 290), shifted one column
    // left.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(face.pixel(14 + x - 1, 290 + y), lit.pixel(x, y));
    const QRect v = PictureRect(version);
    int dark = 0;
    for (int y = v.top(); y <= v.bottom(); ++y)
        for (int x = v.left(); x <= v.right(); ++x) {
            QRgb c = face.pixel(x - 1, y);
            // Where red and blue differ by no more than 8, the pixel is taken as grey or white, so
            // no pixel under the version's rectangle may come from the blue picture.
            EXPECT_LE(std::abs(qRed(c) - qBlue(c)), 8) << "not on the white field at " << x << "," << y;
            if (qGray(c) < 128) ++dark;
        }
    // More than ten pixels darker than mid-grey show that the letters are drawn.
    EXPECT_GT(dark, 10);
}

// Each radio click sets the controller's target (2 for ESC, 1 for the box) and unchecks the other
// radio.
TEST(Window, RadiosReachTheControllerAndExcludeEachOther) {
    WindowRig rig;
    rig.Click(IDC_RADIO_ESC);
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
    EXPECT_EQ(rig.Dlg().m_nTarget, 1);
    // The check box toggles and the poll reads it.
    rig.Click(IDC_CHK_REPAIR);
    EXPECT_EQ(rig.host.GetCheck(IDC_CHK_REPAIR), BST_CHECKED);
    rig.Click(IDC_CHK_REPAIR);
    EXPECT_EQ(rig.host.GetCheck(IDC_CHK_REPAIR), BST_UNCHECKED);
    // A disabled radio takes no click.
    rig.host.EnableControl(IDC_RADIO_ESC, false);
    rig.Click(IDC_RADIO_ESC);
    EXPECT_EQ(rig.Dlg().m_nTarget, 1);
}

TEST(Window, PictureButtonsShowPressedWhileHeldAndNormalOtherwise) {
    WindowRig rig;
    struct Button {
        int id, normal, pressed;
    };
    // For each of the three buttons the grab is compared exactly with its picture in every state.
    for (const Button& b : {Button{IDC_BTN_UPDATE, IDB_UPDATE_UP, IDB_UPDATE_DOWN},
                            Button{IDC_BTN_MIN, IDB_MIN_UP, IDB_MIN_DOWN}, Button{IDC_BTN_CLOSE, IDB_CLOSE_UP, IDB_CLOSE_DOWN}}) {
        SCOPED_TRACE(b.id);
        QWidget* w = rig.Control(b.id);
        auto grab = [w] { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); };
        EXPECT_EQ(grab(), Picture(b.normal));
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
        EXPECT_EQ(grab(), Picture(b.pressed));
        // Let go outside: no click, the normal picture again.
        QTest::mouseMove(w, QPoint(-20, -20));
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(-20, -20));
        EXPECT_EQ(grab(), Picture(b.normal));
        // Disabled, the button looks it; enabled again, normal.
        rig.host.EnableControl(b.id, false);
        EXPECT_NE(grab(), Picture(b.normal));
        rig.host.EnableControl(b.id, true);
        EXPECT_EQ(grab(), Picture(b.normal));
    }
    EXPECT_EQ(rig.destroyed, 0);
    EXPECT_FALSE(rig.host.IsMinimized());
}

// A press that starts a system move counts once in SystemMoves; presses on input controls (radios,
// the check box, MIN) must start none.
TEST(Window, PressOnTheSurfaceMovesTheWindowButNotOnInputControls) {
    struct Press {
        const char* what;
        int id;  // 0: the bare surface
        bool moves;
    };
    const Press presses[] = {{"surface", 0, true},          {"progress", IDC_PROCESS, true},
                             {"lamp", IDC_LED_ESC_OFF, true},  {"version", IDC_VERSION, true},
                             {"radio", IDC_RADIO_ESC, false}, {"check box", IDC_CHK_REPAIR, false},
                             {"MIN", IDC_BTN_MIN, false}};
    for (const Press& p : presses) {
        SCOPED_TRACE(p.what);
        WindowRig rig;
        // An id of 0 sends the press straight to the surface widget at (300, 250) and not to a
        // child control.
        QWidget* target = p.id ? rig.Control(p.id) : rig.host.Window()->Surface();
        QPoint at = p.id ? target->rect().center() : QPoint(300, 250);
        QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_EQ(rig.host.SystemMoves(), p.moves ? 1 : 0);
    }
}

TEST(Window, MinButtonMinimises) {
    WindowRig rig;
    rig.Click(IDC_BTN_MIN);
    EXPECT_TRUE(rig.host.IsMinimized());
    EXPECT_EQ(rig.destroyed, 0);
}

// Each close way gets a new rig. Closing destroys the window once, hides it and clears the poll
// timer to period 0.
TEST(Window, EveryWayOfClosingEndsTheProgramOnce) {
    const std::vector<CloseWay> ways = CloseWays();
    for (const CloseWay& w : ways) {
        SCOPED_TRACE(w.what);
        WindowRig rig;
        w.close(rig);
        EXPECT_EQ(rig.destroyed, 1);
        EXPECT_TRUE(rig.Dlg().IsClosed());
        EXPECT_FALSE(rig.host.Window()->isVisible());
        EXPECT_EQ(rig.host.TimerPeriod(POLL_TIMER_ID), 0u);
        // Nothing reaches the controller after it.
        EXPECT_FALSE(rig.host.FireTimer(POLL_TIMER_ID));
        rig.host.Window()->close();
        EXPECT_EQ(rig.destroyed, 1);
    }
}

TEST(Window, EnterPressesTheFocusedButtonOrEndsTheDialog) {
    {
        WindowRig rig;
        rig.Control(IDC_BTN_MIN)->setFocus();
        // Return on the window with MIN focused presses MIN: the window is minimised and not
        // destroyed.
        QTest::keyClick(rig.host.Window(), Qt::Key_Return);
        EXPECT_TRUE(rig.host.IsMinimized());
        EXPECT_EQ(rig.destroyed, 0);
    }
    {
        WindowRig rig;
        rig.Control(IDC_CHK_REPAIR)->setFocus();
        // Return on the focused check box ends the dialog (destroyed once) and does not toggle the
        // box; it stays unchecked.
        QTest::keyClick(rig.Control(IDC_CHK_REPAIR), Qt::Key_Return);
        EXPECT_EQ(rig.destroyed, 1);
        EXPECT_EQ(rig.host.GetCheck(IDC_CHK_REPAIR), BST_UNCHECKED);
    }
}

TEST(Window, ContextMenuOpensTheAboutBox) {
    WindowRig rig;
    QDialog* shown = nullptr;
    QString title, text, second, ok;
    bool icon = false;
    // The runner takes the about box in place of the host's own run. It finds the labels and the
    // OK button by object name, then clicks OK, which must accept the dialog.
    rig.host.SetAboutBoxRunner([&](QDialog& box) {
        shown = &box;
        title = box.windowTitle();
        text = box.findChild<QLabel*>(QStringLiteral("text"))->text();
        second = box.findChild<QLabel*>(QStringLiteral("secondLine"))->text();
        icon = !box.findChild<QLabel*>(QStringLiteral("icon"))->pixmap().isNull();
        auto* button = box.findChild<QAbstractButton*>(QStringLiteral("ok"));
        ok = button->text();
        button->click();
        EXPECT_EQ(box.result(), QDialog::Accepted);
    });
    // The menu's last five entries, in order: a separator, save report, program box, history and
    // about.
    QList<QAction*> actions = rig.host.SystemMenu()->actions();
    ASSERT_GE(actions.size(), 5);
    QAction* about = actions.back();
    QAction* history = actions[actions.size() - 2];
    EXPECT_EQ(actions[actions.size() - 4]->text().toStdString(), IDS_SAVE_REPORT);
    EXPECT_EQ(actions[actions.size() - 3]->text().toStdString(), IDS_PROGRAM_BOX);
    EXPECT_TRUE(actions[actions.size() - 5]->isSeparator());
    EXPECT_EQ(about->text().toStdString(), IDS_ABOUTBOX);
    EXPECT_EQ(history->text().toStdString(), IDS_HISTORY);
    bool historyShown = false;
    // The history runner only checks for a child named "history" and accepts at once.
    rig.host.SetHistoryRunner([&](QDialog& box) {
        historyShown = box.findChild<QPlainTextEdit*>(QStringLiteral("history")) != nullptr;
        box.accept();
    });
    history->trigger();
    EXPECT_TRUE(historyShown);
    about->trigger();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(title, QStringLiteral("关于 Kalvi(for QX updateonly)"));
    EXPECT_EQ(text, QStringLiteral("Kalvi(for QX updateonly)，1.0 版"));
    EXPECT_FALSE(second.isEmpty());
    EXPECT_TRUE(icon);
    EXPECT_EQ(ok, QStringLiteral("确定"));
}

TEST(Window, DeviceChangesFromAnotherThreadRunOnTheWindowsThread) {
    WindowRig rig;
    ASSERT_EQ(rig.Dlg().m_bUsbConnected, 1);
    // Pull the box without its own notice, then post the removal from a
    // thread of its own, as libusb's event thread would.
    const std::string path = rig.world.library.PathOf(rig.world.boxDevice);
    // With the sink cleared, unplugging raises no notice from the library; the only removal the
    // controller sees is the one posted below.
    rig.world.library.SetDeviceChangeSink(nullptr);
    rig.world.library.Unplug(rig.world.boxDevice);
    DeviceChange removal;
    removal.event = DBT_DEVICEREMOVECOMPLETE;
    removal.classGuid = PROGRAM_BOX_INTERFACE_CLASS;
    removal.name = path;
    // Join waits until the post has been made, so the checks after it never race the thread.
    std::thread poster([&] { rig.host.PostDeviceChange(removal); });
    poster.join();
    // Nothing happens before the window's thread takes its events.
    EXPECT_EQ(rig.Dlg().m_bUsbConnected, 1);
    // Only when this thread processes its queued events does the removal reach the controller: USB
    // is then disconnected and the USB off lamp shows.
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.Dlg().m_bUsbConnected, 0);
    EXPECT_TRUE(rig.Visible(IDC_LED_USB_OFF));
    EXPECT_FALSE(rig.Visible(IDC_LED_USB_ON));
}

}  // namespace
}  // namespace kalvi::qttest
