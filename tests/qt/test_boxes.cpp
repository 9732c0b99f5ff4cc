// The window with several program boxes: the line that says how many are
// attached, and "Program box..." in its menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>

#include "window_rig.h"

namespace kalvi::qttest {
namespace {

// Default simulator options except for the number of program boxes attached, so each test states
// only how many boxes its world holds.
sim::SimOptions Boxes(int n) {
    sim::SimOptions options;
    options.boxes = n;
    return options;
}

// Finds the system menu's item by its text; the first item whose text equals IDS_PROGRAM_BOX wins,
// and null comes back when none does, which the test asserts against.
QAction* ProgramBoxItem(WindowRig& rig) {
    for (QAction* action : rig.host.SystemMenu()->actions())
        if (action->text().toStdString() == IDS_PROGRAM_BOX) return action;
    return nullptr;
}

// The default rig has a single box, and then the host gives no count line at all rather than a
// hidden one.
TEST(Boxes, OneBoxShowsNoLine) {
    WindowRig rig;
    EXPECT_EQ(rig.host.BoxCountLine(), nullptr);
}

// White on the panel's plain blue, whole within its place, read out by its
// text; gone again when one box is left.
TEST(Boxes, SeveralAreCountedOnTheWindow) {
    WindowRig rig(Boxes(3));
    QLabel* line = rig.host.BoxCountLine();
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), QStringLiteral("3 program boxes attached"));
    EXPECT_EQ(line->accessibleName(), line->text());
    EXPECT_EQ(line->geometry(), QRect(BOX_COUNT_BOX.x, BOX_COUNT_BOX.y, BOX_COUNT_BOX.width, BOX_COUNT_BOX.height));
    // The text's pixel width must fit the label's width, so nothing is clipped at the right edge.
    EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width()) << "the whole text shows";
    const QImage face = rig.Grab();
    int white = 0;
    // Counts near-white pixels within the label's rectangle of the grabbed window; more than
    // twenty of them can only come from drawn letters.
    for (int y = line->y(); y < line->y() + line->height(); ++y)
        for (int x = line->x(); x < line->x() + line->width(); ++x)
            if (qGray(face.pixel(x, y)) > 200) ++white;
    EXPECT_GT(white, 20) << "its letters are drawn";

    // Unplugging boxes 3 and 2 leaves one, and processing events lets the window hear of the
    // unplugs before the line is checked.
    rig.world.library.Unplug(rig.world.Device(3));
    rig.world.library.Unplug(rig.world.Device(2));
    QCoreApplication::processEvents();
    EXPECT_TRUE(line->isHidden());
}

TEST(Boxes, TheMenuItemChoosesTheBoxTheWindowUses) {
    WindowRig rig(Boxes(2));
    QAction* item = ProgramBoxItem(rig);
    ASSERT_NE(item, nullptr);
    QStringList shown;
    // The runner stands in for running the dialog: it records every listed line, picks the second
    // row and accepts, so no modal loop runs.
    rig.host.SetChoiceRunner([&](QDialog& box) {
        auto* list = box.findChild<QListWidget*>(QStringLiteral("items"));
        for (int i = 0; i < list->count(); ++i) shown.push_back(list->item(i)->text());
        list->setCurrentRow(1);
        box.accept();
    });
    item->trigger();
    // The window starts on the first box, listed as in use; choosing the second moves the window
    // to it and closes the first.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("sim-usb:1-1  can be opened (in use)"),
                                  QStringLiteral("sim-usb:1-2  can be opened")}));
    EXPECT_EQ(rig.Dlg().m_strDevicePath, "sim-usb:1-2");
    EXPECT_TRUE(rig.world.library.IsOpen(rig.world.Device(2)));
    EXPECT_FALSE(rig.world.library.IsOpen(rig.world.Device(1)));
}

}  // namespace
}  // namespace kalvi::qttest
