// The window while the controller waits: every shown window is drawn, and
// nothing reaches the controller until the wait is over.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTest>

#include "platform/qt/dialogs.h"
#include "platform/qt/skin_widgets.h"
#include "window_rig.h"

namespace kalvi::qttest {
namespace {

struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void PostClick(QWidget* w) {
    const QPointF at = QRectF(w->rect()).center();
    const QPointF global = w->mapToGlobal(at);
    QCoreApplication::postEvent(
        w, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        w, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// A message box shown just before a long wait is drawn during it; a click
// on CLOSE and the poll's timer, both due meanwhile, reach the controller
// only after it.
TEST(WindowQuietWaits, ShownWindowsAreDrawnAndNothingElseRuns) {
    WindowRig rig;
    rig.Click(IDC_RADIO_ESC);
    ASSERT_TRUE(rig.TickUntilLinkState(2));
    std::unique_ptr<QMessageBox> box = qt::BuildMessageBox(rig.host.Window(), QStringLiteral("Device Connection Error!"),
                                                           QStringLiteral("Kalvi"), MB_OK, QString());
    PaintCounter counter;
    box->installEventFilter(&counter);
    box->show();
    PostClick(rig.Control(IDC_BTN_CLOSE));
    rig.host.SetTimer(POLL_TIMER_ID, 1);  // a tick due at every millisecond
    rig.world.library.ClearWrites();

    test::PaintingWait(200, [&] { rig.host.PaintOnly(); });

    EXPECT_GT(counter.paints, 0);
    EXPECT_TRUE(rig.world.library.Writes().empty()) << "a poll ran during the wait";
    EXPECT_EQ(rig.destroyed, 0) << "the click on CLOSE ran during the wait";

    // After the wait the held click goes through as the user made it.
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.destroyed, 1);
}

// UPDATE looks disabled while it is disabled.
TEST(WindowQuietWaits, DisabledUpdateLooksDisabled) {
    WindowRig rig;
    QWidget* update = rig.Control(IDC_BTN_UPDATE);
    const QImage enabled = update->grab().toImage();
    rig.host.EnableControl(IDC_BTN_UPDATE, false);
    const QImage disabled = update->grab().toImage();
    rig.host.EnableControl(IDC_BTN_UPDATE, true);
    EXPECT_NE(enabled, disabled);
    EXPECT_EQ(update->grab().toImage(), enabled);
}

// After a dialog the focus is back on the control that had it, also when
// that control was disabled meanwhile (UPDATE during an update).
TEST(WindowQuietWaits, FocusReturnsToTheControlThatOpenedADialog) {
    struct Case {
        const char* what;
        int control;
        bool disabledMeanwhile;
    };
    const Case cases[] = {
        {"REPAIR MODE", IDC_CHK_REPAIR, false},
        {"UPDATE, disabled while the box shows", IDC_BTN_UPDATE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowRig rig;
        QWidget* window = rig.host.Window();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QWidget* control = rig.Control(c.control);
        control->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), control);
        if (c.disabledMeanwhile) rig.host.EnableControl(c.control, false);
        rig.host.SetMessageBoxAnswer([&](const std::string&, const std::string&, unsigned) {
            // Where the window system leaves the focus after a dialog.
            rig.Control(IDC_BTN_MIN)->setFocus();
            return IDOK;
        });
        rig.host.MessageBox("Device Connection Error!", "Kalvi", MB_OK);
        if (c.disabledMeanwhile) {
            EXPECT_NE(QApplication::focusWidget(), control);
            rig.host.EnableControl(c.control, true);
        }
        EXPECT_EQ(QApplication::focusWidget(), control);
    }
}

}  // namespace
}  // namespace kalvi::qttest
