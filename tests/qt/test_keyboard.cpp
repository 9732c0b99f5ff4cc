// The window without a mouse: Tab and Backtab through the controls, Space
// and Enter on them, and the frame that shows where the focus is.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <functional>
#include <vector>

#include "platform/qt/skin_widgets.h"
#include "window_rig.h"

namespace kalvi::qttest {
namespace {

// A window that has the keyboard, as it has on a desktop once shown.
void Activate(WindowRig& rig) {
    QWidget* window = rig.host.Window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

int FocusedId(WindowRig& rig) {
    for (int id : {IDC_BTN_MIN, IDC_BTN_UPDATE, IDC_BTN_CLOSE, IDC_CHK_REPAIR, IDC_RADIO_BOX, IDC_RADIO_ESC})
        if (rig.Control(id) == QApplication::focusWidget()) return id;
    return 0;
}

// The controls the focus visits, starting where it is, one key at a time.
std::vector<int> Visits(WindowRig& rig, Qt::Key key, int count) {
    std::vector<int> ids;
    for (int i = 0; i < count; ++i) {
        QTest::keyClick(QApplication::focusWidget(), key);
        ids.push_back(FocusedId(rig));
    }
    return ids;
}

TEST(Keyboard, TabTakesTheControlsInTheOrderThePictureReads) {
    struct Case {
        const char* what;
        std::vector<int> disabled;
        Qt::Key key;
        std::vector<int> visits;  // from MIN, where the window starts
    };
    const Case cases[] = {
        {"Tab", {}, Qt::Key_Tab,
         {IDC_BTN_CLOSE, IDC_CHK_REPAIR, IDC_RADIO_BOX, IDC_RADIO_ESC, IDC_BTN_UPDATE, IDC_BTN_MIN}},
        {"Backtab", {}, Qt::Key_Backtab,
         {IDC_BTN_UPDATE, IDC_RADIO_ESC, IDC_RADIO_BOX, IDC_CHK_REPAIR, IDC_BTN_CLOSE, IDC_BTN_MIN}},
        // While an update runs these four are disabled and Tab passes them.
        {"during an update", {IDC_BTN_UPDATE, IDC_RADIO_BOX, IDC_RADIO_ESC, IDC_CHK_REPAIR}, Qt::Key_Tab,
         {IDC_BTN_CLOSE, IDC_BTN_MIN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowRig rig;
        Activate(rig);
        ASSERT_EQ(FocusedId(rig), IDC_BTN_MIN);
        for (int id : c.disabled) rig.host.EnableControl(id, false);
        EXPECT_EQ(Visits(rig, c.key, static_cast<int>(c.visits.size())), c.visits);
    }
}

TEST(Keyboard, SpaceAndEnterWorkTheFocusedControl) {
    struct Case {
        const char* what;
        int id;
        Qt::Key key;
        std::function<void(WindowRig&)> expect;
    };
    const Case cases[] = {
        {"Space on REPAIR MODE", IDC_CHK_REPAIR, Qt::Key_Space,
         [](WindowRig& r) {
             EXPECT_EQ(r.host.GetCheck(IDC_CHK_REPAIR), BST_CHECKED);
             EXPECT_EQ(r.destroyed, 0);
         }},
        {"Space on ESC", IDC_RADIO_ESC, Qt::Key_Space,
         [](WindowRig& r) {
             EXPECT_EQ(r.Dlg().m_nTarget, 2);
             EXPECT_EQ(r.host.GetCheck(IDC_RADIO_ESC), BST_CHECKED);
             EXPECT_EQ(r.host.GetCheck(IDC_RADIO_BOX), BST_UNCHECKED);
         }},
        {"Space on PROGRAM BOX", IDC_RADIO_BOX, Qt::Key_Space,
         [](WindowRig& r) {
             EXPECT_EQ(r.Dlg().m_nTarget, 1);
             EXPECT_EQ(r.host.GetCheck(IDC_RADIO_BOX), BST_CHECKED);
         }},
        {"Space on UPDATE", IDC_BTN_UPDATE, Qt::Key_Space,
         [](WindowRig& r) { EXPECT_EQ(r.fileDialogs.size(), 1u); }},
        {"Enter on UPDATE", IDC_BTN_UPDATE, Qt::Key_Return,
         [](WindowRig& r) {
             EXPECT_EQ(r.fileDialogs.size(), 1u);
             EXPECT_EQ(r.destroyed, 0);
         }},
        {"Space on MIN", IDC_BTN_MIN, Qt::Key_Space, [](WindowRig& r) { EXPECT_TRUE(r.host.IsMinimized()); }},
        {"Space on CLOSE", IDC_BTN_CLOSE, Qt::Key_Space, [](WindowRig& r) { EXPECT_EQ(r.destroyed, 1); }},
        {"Enter on CLOSE", IDC_BTN_CLOSE, Qt::Key_Enter, [](WindowRig& r) { EXPECT_EQ(r.destroyed, 1); }},
        // Off a picture button Enter ends the dialog, whatever has the focus.
        {"Enter on ESC", IDC_RADIO_ESC, Qt::Key_Return,
         [](WindowRig& r) {
             EXPECT_EQ(r.destroyed, 1);
             EXPECT_EQ(r.Dlg().m_nTarget, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowRig rig;
        Activate(rig);
        // UPDATE asks for a file only with a target connected.
        if (c.id == IDC_BTN_UPDATE) {
            rig.Click(IDC_RADIO_BOX);
            ASSERT_TRUE(rig.TickUntilLinkState(1));
        }
        QWidget* control = rig.Control(c.id);
        control->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), control);
        QTest::keyClick(control, c.key);
        c.expect(rig);
        EXPECT_TRUE(rig.messages.empty());
    }
}

TEST(Keyboard, SpaceOnTheCheckedRadioKeepsItChecked) {
    WindowRig rig;
    Activate(rig);
    QWidget* radio = rig.Control(IDC_RADIO_BOX);
    radio->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 2; ++i) {
        QTest::keyClick(radio, Qt::Key_Space);
        EXPECT_EQ(rig.host.GetCheck(IDC_RADIO_BOX), BST_CHECKED) << i;
        EXPECT_EQ(rig.Dlg().m_nTarget, 1) << i;
    }
}

// The frame's two lines: light outside, dark inside.
void ExpectFocusFrame(const QImage& face, const QRect& frame) {
    auto window = [](QPoint p) { return p - QPoint(1, 0); };  // the picture's first column is cut away
    for (int line = 0; line < 2; ++line) {
        const QRect r = frame.adjusted(line, line, -line, -line);
        const QRgb want = line == 0 ? qRgb(255, 255, 255) : qRgb(16, 24, 48);
        for (int x = r.left(); x <= r.right(); ++x)
            for (int y : {r.top(), r.bottom()}) ASSERT_EQ(face.pixel(window({x, y})), want) << x << "," << y;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x : {r.left(), r.right()}) ASSERT_EQ(face.pixel(window({x, y})), want) << x << "," << y;
    }
}

// Everything outside the controls and the one frame is the bare picture.
void ExpectPictureElsewhere(WindowRig& rig, const QImage& face, const QRect& frame) {
    const QImage picture = Picture(IDB_BACKGROUND);
    QRegion skip = frame;
    for (QWidget* child : rig.host.Window()->Surface()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible()) skip += child->geometry();
    for (int y = 0; y < face.height(); ++y)
        for (int x = 0; x < face.width(); ++x)
            if (!skip.contains(QPoint(x + 1, y))) {
                ASSERT_EQ(face.pixel(x, y), picture.pixel(x + 1, y)) << x << "," << y;
            }
}

TEST(Keyboard, AFrameShowsTheFocusOnceTheKeyboardMovesIt) {
    WindowRig rig;
    Activate(rig);
    qt::SkinSurface* surface = rig.host.Window()->Surface();
    // Focused at start, but nobody has used the keyboard yet.
    ExpectPictureElsewhere(rig, rig.Grab(), QRect());

    for (int id : {IDC_BTN_CLOSE, IDC_CHK_REPAIR, IDC_RADIO_BOX, IDC_RADIO_ESC, IDC_BTN_UPDATE, IDC_BTN_MIN}) {
        SCOPED_TRACE(id);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(FocusedId(rig), id);
        const QRect frame = surface->FocusFrame(rig.Control(id));
        ASSERT_FALSE(frame.isEmpty());
        EXPECT_TRUE(frame.contains(rig.Control(id)->geometry()));
        const QImage face = rig.Grab();
        ExpectFocusFrame(face, frame);
        // Only the focused control has one; the last one's is gone.
        ExpectPictureElsewhere(rig, face, frame);
    }
}

TEST(Keyboard, TheFrameTakesInTheLabelBesideTheControl) {
    WindowRig rig;
    struct Label {
        int id;
        int right;  // last column of the label the picture writes
    };
    for (const Label& l : {Label{IDC_CHK_REPAIR, 119}, Label{IDC_RADIO_BOX, 127}, Label{IDC_RADIO_ESC, 59}}) {
        const QRect frame = rig.host.Window()->Surface()->FocusFrame(rig.Control(l.id));
        EXPECT_GT(frame.right(), l.right) << l.id;
        EXPECT_LT(frame.right(), l.right + 6) << l.id;
    }
    // Controls that take no focus have no frame.
    for (int id : {IDC_PROCESS, IDC_VERSION, IDC_LED_BOX_ON})
        EXPECT_TRUE(rig.host.Window()->Surface()->FocusFrame(rig.Control(id)).isEmpty()) << id;
}

}  // namespace
}  // namespace kalvi::qttest
