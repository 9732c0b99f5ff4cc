// What the window shows around a refused file: the reason behind the
// message box's details, and the window drawn again where the file dialog
// was before anything can keep it busy.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTest>

#include "platform/qt/dialogs.h"
#include "platform/qt/skin_widgets.h"
#include "window_rig.h"

namespace kalvi::qttest {
namespace {

// Counts paints of the window's picture surface, the widget under every
// control (the window itself is covered by it).
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* window) : m_window(window) {}
    int paints = 0;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(object);
        // The window, or the picture surface that covers it.
        if (event->type() == QEvent::Paint && widget && widget->window() == m_window &&
            widget->width() >= m_window->width() && widget->height() >= m_window->height())
            ++paints;
        return false;
    }

private:
    QWidget* m_window;
};

TEST(WindowReasons, TheMessageKeepsItsTextAndTheReasonGoesToItsDetails) {
    auto box = qt::BuildMessageBox(nullptr, QStringLiteral("Error Getting Data From Hex File"),
                                   QStringLiteral("kalvi"), MB_OK, QStringLiteral("Line 3: the checksum is wrong."));
    EXPECT_EQ(box->text(), QStringLiteral("Error Getting Data From Hex File"));
    EXPECT_EQ(box->detailedText(), QStringLiteral("Line 3: the checksum is wrong."));
    auto plain = qt::BuildMessageBox(nullptr, QStringLiteral("x"), QStringLiteral("kalvi"), MB_OK);
    EXPECT_TRUE(plain->detailedText().isEmpty());

    // Through the window: a file the reader refuses.
    WindowRig rig;
    TempFile empty("", ".hex");
    rig.fileAnswer = empty.path();
    rig.Click(IDC_RADIO_BOX);
    ASSERT_TRUE(rig.TickUntilLinkState(1));
    rig.Click(IDC_BTN_UPDATE);
    ASSERT_EQ(rig.messages.size(), 1u);
    EXPECT_EQ(rig.messages[0].text, "Error Getting Data From Hex File");
    EXPECT_NE(rig.host.LastMessageDetails().find("Line 1:"), std::string::npos) << rig.host.LastMessageDetails();
}

// A box that is there but cannot be opened (no permission): the window
// says why as it starts, and UPDATE's details say it again, as kalvi-cli
// does.
TEST(WindowReasons, ABoxThatCannotBeOpenedSaysWhy) {
    sim::SimOptions options;
    options.faults = {"box-locked:100"};
    WindowRig rig(options);
    const std::string why = "The program box was found but cannot be opened: no permission (simulated).";
    ASSERT_EQ(rig.messages.size(), 1u);
    EXPECT_EQ(rig.messages[0].text, why);
    rig.Click(IDC_BTN_UPDATE);
    ASSERT_EQ(rig.messages.size(), 2u);
    EXPECT_EQ(rig.messages[1].text, "error handle");
    EXPECT_EQ(rig.host.LastMessageDetails(), why);
}

TEST(WindowReasons, TheWindowIsDrawnAgainBeforeAnUpdateKeepsItBusy) {
    sim::SimOptions options;
    options.faults = {"esc-silent"};
    WindowRig rig(options);
    TempFile qx(UpdateFile(3), ".qx");
    rig.fileAnswer = qx.path();
    rig.Click(IDC_RADIO_ESC);
    ASSERT_TRUE(rig.TickUntilLinkState(2));

    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.host.Window()));
    PaintCounter counter(rig.host.Window());
    qApp->installEventFilter(&counter);
    int paintsAtDialog = -1, paintsAtMessage = -1;
    rig.onFileDialog = [&] { paintsAtDialog = counter.paints; };
    rig.host.SetMessageBoxAnswer([&](const std::string& text, const std::string&, unsigned) {
        if (paintsAtMessage < 0) paintsAtMessage = counter.paints;
        rig.messages.push_back({text, "", MB_OK, rig.host.LastMessageDetails()});
        return IDOK;
    });
    rig.Click(IDC_BTN_UPDATE);
    ASSERT_FALSE(rig.messages.empty());
    EXPECT_EQ(rig.messages[0].text, "Update Error: TX=CMD_BOOTLOADER, RX Error!");
    ASSERT_GE(paintsAtDialog, 0);
    EXPECT_GT(paintsAtMessage, paintsAtDialog) << "the whole window was drawn between the dialog and the entry";
    qApp->removeEventFilter(&counter);
}

}  // namespace
}  // namespace kalvi::qttest
