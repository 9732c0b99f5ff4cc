// What a screen reader learns of the window through Qt's accessibility
// interfaces: names, roles and states of the controls, whether each lamp
// is lit, and the progress control's value and text as they change.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QTest>
#include <functional>

#include "platform/qt/progress_widget.h"
#include "platform/qt/skin_widgets.h"
#include "window_rig.h"

namespace kalvi::qttest {
namespace {

QAccessibleInterface* Accessible(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }

std::string Text(QWidget* w, QAccessible::Text t) { return Accessible(w)->text(t).toStdString(); }

TEST(Accessibility, EveryControlHasANameAndItsRole) {
    WindowRig rig;
    struct Case {
        int id;
        const char* name;
        QAccessible::Role role;
    };
    const Case cases[] = {
        {IDC_BTN_MIN, "Minimize", QAccessible::Button},
        {IDC_BTN_CLOSE, "Close", QAccessible::Button},
        {IDC_BTN_UPDATE, "Update", QAccessible::Button},
        {IDC_CHK_REPAIR, "Repair mode", QAccessible::CheckBox},
        {IDC_RADIO_BOX, "Program box", QAccessible::RadioButton},
        {IDC_RADIO_ESC, "ESC", QAccessible::RadioButton},
        {IDC_PROCESS, "Progress", QAccessible::ProgressBar},
        {IDC_LED_BOX_ON, "Program box lamp", QAccessible::Graphic},
        {IDC_LED_BOX_OFF, "Program box lamp", QAccessible::Graphic},
        {IDC_LED_ESC_ON, "ESC lamp", QAccessible::Graphic},
        {IDC_LED_ESC_OFF, "ESC lamp", QAccessible::Graphic},
        {IDC_LED_USB_ON, "USB lamp", QAccessible::Graphic},
        {IDC_LED_USB_OFF, "USB lamp", QAccessible::Graphic},
    };
    for (const Case& c : cases) {
        QAccessibleInterface* a = Accessible(rig.Control(c.id));
        ASSERT_NE(a, nullptr) << c.id;
        EXPECT_EQ(a->text(QAccessible::Name).toStdString(), c.name) << c.id;
        EXPECT_EQ(a->role(), c.role) << c.id;
    }
    EXPECT_EQ(Text(rig.Control(IDC_VERSION), QAccessible::Description), "Firmware version");
}

TEST(Accessibility, StatesFollowTheControls) {
    WindowRig rig;
    rig.host.Window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig.host.Window()));
    auto state = [&](int id) { return Accessible(rig.Control(id))->state(); };

    EXPECT_TRUE(state(IDC_BTN_MIN).focused);
    EXPECT_TRUE(state(IDC_BTN_UPDATE).focusable);
    EXPECT_FALSE(state(IDC_BTN_UPDATE).focused);
    EXPECT_FALSE(state(IDC_RADIO_BOX).checked);

    rig.Click(IDC_RADIO_BOX);
    rig.Click(IDC_CHK_REPAIR);
    EXPECT_TRUE(state(IDC_RADIO_BOX).checked);
    EXPECT_FALSE(state(IDC_RADIO_ESC).checked);
    EXPECT_TRUE(state(IDC_CHK_REPAIR).checked);

    rig.host.EnableControl(IDC_BTN_UPDATE, false);
    EXPECT_TRUE(state(IDC_BTN_UPDATE).disabled);

    // Held down, a picture button says so.
    QWidget* close = rig.Control(IDC_BTN_CLOSE);
    QTest::mousePress(close, Qt::LeftButton, Qt::NoModifier, close->rect().center());
    EXPECT_TRUE(state(IDC_BTN_CLOSE).pressed);
    QTest::mouseMove(close, QPoint(-20, -20));
    QTest::mouseRelease(close, Qt::LeftButton, Qt::NoModifier, QPoint(-20, -20));
    EXPECT_FALSE(state(IDC_BTN_CLOSE).pressed);
}

TEST(Accessibility, TheDefaultActionWorksTheControl) {
    struct Case {
        int id;
        std::function<bool(WindowRig&)> done;
    };
    const Case cases[] = {
        {IDC_RADIO_ESC, [](WindowRig& r) { return r.Dlg().m_nTarget == 2; }},
        {IDC_CHK_REPAIR, [](WindowRig& r) { return r.host.GetCheck(IDC_CHK_REPAIR) == BST_CHECKED; }},
        {IDC_BTN_UPDATE, [](WindowRig& r) { return r.fileDialogs.size() == 1; }},
        {IDC_BTN_MIN, [](WindowRig& r) { return r.host.IsMinimized(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        WindowRig rig;
        if (c.id == IDC_BTN_UPDATE) {
            rig.Click(IDC_RADIO_BOX);
            ASSERT_TRUE(rig.TickUntilLinkState(1));
        }
        QAccessibleActionInterface* actions = Accessible(rig.Control(c.id))->actionInterface();
        ASSERT_NE(actions, nullptr);
        ASSERT_FALSE(actions->actionNames().isEmpty());
        actions->doAction(actions->actionNames().first());
        // A push button's press is animated: it clicks once its pressed
        // look has shown.
        EXPECT_TRUE(QTest::qWaitFor([&] { return c.done(rig); }));
        EXPECT_EQ(rig.destroyed, 0);
    }
    // A disabled radio offers nothing to press.
    WindowRig rig;
    rig.host.EnableControl(IDC_RADIO_ESC, false);
    EXPECT_FALSE(Accessible(rig.Control(IDC_RADIO_ESC))
                     ->actionInterface()
                     ->actionNames()
                     .contains(QAccessibleActionInterface::pressAction()));
}

// The lamp as a screen reader finds it: the one picture of the pair that
// shows, and what its description says.
std::string LampSays(WindowRig& rig, int lit, int dark) {
    std::string says;
    for (int id : {lit, dark}) {
        QAccessibleInterface* a = Accessible(rig.Control(id));
        if (a->state().invisible) continue;
        says += (says.empty() ? "" : " + ") + a->text(QAccessible::Description).toStdString();
    }
    return says;
}

TEST(Accessibility, LampsSayWhetherTheirTargetIsConnected) {
    WindowRig rig;
    // Until the first poll both pictures of each lamp show, the dark one on
    // top: the eye and the screen reader find the lamps dark.
    for (int id : {IDC_LED_USB_ON, IDC_LED_USB_OFF, IDC_LED_BOX_ON, IDC_LED_BOX_OFF}) ASSERT_TRUE(rig.Visible(id));
    EXPECT_EQ(LampSays(rig, IDC_LED_USB_ON, IDC_LED_USB_OFF), "not connected");
    EXPECT_EQ(LampSays(rig, IDC_LED_BOX_ON, IDC_LED_BOX_OFF), "not connected");

    rig.Click(IDC_RADIO_BOX);
    ASSERT_TRUE(rig.TickUntilLinkState(1));
    EXPECT_EQ(LampSays(rig, IDC_LED_USB_ON, IDC_LED_USB_OFF), "connected");
    EXPECT_EQ(LampSays(rig, IDC_LED_BOX_ON, IDC_LED_BOX_OFF), "connected");
    EXPECT_EQ(LampSays(rig, IDC_LED_ESC_ON, IDC_LED_ESC_OFF), "not connected");

    // The box pulled out: every lamp goes dark, and says so.
    rig.world.library.Unplug(rig.world.boxDevice);
    QCoreApplication::processEvents();
    rig.clock.Advance(POLL_PERIOD_MS);
    ASSERT_TRUE(rig.host.FireTimer(POLL_TIMER_ID));
    EXPECT_EQ(LampSays(rig, IDC_LED_USB_ON, IDC_LED_USB_OFF), "not connected");
    EXPECT_EQ(LampSays(rig, IDC_LED_BOX_ON, IDC_LED_BOX_OFF), "not connected");
}

TEST(Accessibility, ProgressReadsAsTheControlHoldsIt) {
    WindowRig rig;
    QWidget* progress = rig.Control(IDC_PROCESS);
    CProcessCtrlEx& control = rig.Dlg().m_ctrlProcess;
    struct Case {
        int pos;
        std::string text;
        const char* value;
    };
    // 29 reads as the bar shows it: 28 %.
    const Case cases[] = {
        {50, "50%", "50%"}, {29, "", "28%"}, {100, "Successfully Loaded Image", "100%"}, {0, "", "0%"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pos);
        control.SetText(c.text);
        control.SetPos(c.pos);
        QAccessibleInterface* a = Accessible(progress);
        QAccessibleValueInterface* v = a->valueInterface();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->currentValue().toInt(), c.pos);
        EXPECT_EQ(v->minimumValue().toInt(), 0);
        EXPECT_EQ(v->maximumValue().toInt(), 100);
        EXPECT_EQ(a->text(QAccessible::Value).toStdString(), c.value);
        EXPECT_EQ(a->text(QAccessible::Description).toStdString(), c.text);
        EXPECT_TRUE(a->state().readOnly);
    }
}

TEST(Accessibility, ProgressTellsOfItsTextWhenItShows) {
    WindowRig rig;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.host.Window()));
    QWidget* progress = rig.Control(IDC_PROCESS);
    CProcessCtrlEx& control = rig.Dlg().m_ctrlProcess;
    // A new text alone does not repaint the control: the screen and what
    // has been told keep the old one until the next paint.
    control.SetText("Device Connection Error!");
    EXPECT_EQ(progress->accessibleDescription().toStdString(), "");
    progress->repaint();
    EXPECT_EQ(progress->accessibleDescription().toStdString(), "Device Connection Error!");
    // A new position repaints, and tells of the text that comes with it.
    control.SetText("40%");
    control.SetPos(40);
    EXPECT_EQ(progress->accessibleDescription().toStdString(), "40%");
}

TEST(Accessibility, AnUpdateIsFollowedToItsEnd) {
    WindowRig rig;
    TempFile hex(HexImage({10, 11, 12, 13, 124}, 0x86, 1, 2), ".hex");
    rig.fileAnswer = hex.path();
    rig.Click(IDC_RADIO_BOX);
    ASSERT_TRUE(rig.TickUntilLinkState(1));
    rig.Click(IDC_BTN_UPDATE);
    ASSERT_EQ(rig.Dlg().m_ctrlProcess.GetText(), "Successfully Loaded Image");
    EXPECT_EQ(Text(rig.Control(IDC_PROCESS), QAccessible::Description), "Successfully Loaded Image");
    EXPECT_EQ(Text(rig.Control(IDC_PROCESS), QAccessible::Value), "100%");
    EXPECT_EQ(Accessible(rig.Control(IDC_PROCESS))->valueInterface()->currentValue().toInt(), 100);
}

}  // namespace
}  // namespace kalvi::qttest
