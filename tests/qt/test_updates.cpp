// Both update roads through the real widgets: a click on UPDATE, the file
// dialog answered by the test, the progress control on screen; and closing
// the window while an update runs.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "platform/qt/skin_widgets.h"
#include "window_rig.h"

namespace kalvi::qttest {
namespace {

std::string ProgressText(WindowRig& rig) { return rig.Dlg().m_ctrlProcess.GetText(); }

// The progress control as the window shows it, in its own coordinates.
QImage ProgressOnScreen(WindowRig& rig) {
    const QRect r = rig.Control(IDC_PROCESS)->geometry();
    return rig.Grab().copy(r.translated(-1, 0));
}

void ExpectControlsEnabled(WindowRig& rig) {
    for (int id : {IDC_BTN_UPDATE, IDC_RADIO_BOX, IDC_RADIO_ESC, IDC_CHK_REPAIR})
        EXPECT_TRUE(rig.Control(id)->isEnabled()) << id;
}

TEST(WindowUpdate, HexImageLoadsIntoTheProgramBox) {
    WindowRig rig;
    TempFile hex(HexImage({10, 11, 124}, 0x86, 1, 2), ".hex");
    rig.fileAnswer = hex.path();
    rig.Click(IDC_RADIO_BOX);
    ASSERT_TRUE(rig.TickUntilLinkState(1));
    rig.Click(IDC_BTN_UPDATE);

    EXPECT_EQ(ProgressText(rig), "Successfully Loaded Image");
    for (const Shown& m : rig.messages) ADD_FAILURE() << "message box: " << m.text;
    ASSERT_EQ(rig.fileDialogs.size(), 1u);
    EXPECT_EQ(rig.fileDialogs[0].defaultExtension, "hex");
    for (int page : {10, 11})
        for (int offset : {0, 100, 511})
            EXPECT_EQ(rig.world.box.flash[static_cast<std::size_t>(page * 512 + offset)], HexImageByte(page, offset));
    EXPECT_EQ(rig.world.box.flash[124 * 512 + 507], 0x86);
    ExpectControlsEnabled(rig);

    // The bar is full and the status shows in green.
    const QImage bar = ProgressOnScreen(rig);
    EXPECT_EQ(bar.pixel(397, 22), qRgb(244, 184, 11));
    EXPECT_EQ(bar.pixel(1, 1), qRgb(1, 0, 254));
    int green = 0;
    for (int y = 0; y < bar.height(); ++y)
        for (int x = 0; x < bar.width(); ++x) green += bar.pixel(x, y) == qRgb(0, 255, 0);
    EXPECT_GT(green, 30);
}

TEST(WindowUpdate, UpdateFileReachesTheEsc) {
    WindowRig rig;
    TempFile qx(UpdateFile(24), ".qx");
    rig.fileAnswer = qx.path();
    rig.Click(IDC_RADIO_ESC);
    ASSERT_TRUE(rig.TickUntilLinkState(2));
    rig.Click(IDC_BTN_UPDATE);

    EXPECT_EQ(ProgressText(rig), "Update Successfull!");
    for (const Shown& m : rig.messages) ADD_FAILURE() << "message box: " << m.text;
    ASSERT_EQ(rig.fileDialogs.size(), 1u);
    EXPECT_EQ(rig.fileDialogs[0].defaultExtension, "qx");
    EXPECT_EQ(rig.world.esc.Received().size(), 25u);
    EXPECT_EQ(rig.host.TimerPeriod(POLL_TIMER_ID), POLL_PERIOD_AFTER_ESC_UPDATE_MS);
    ExpectControlsEnabled(rig);
}

TEST(WindowUpdate, CancelledFileDialogChangesNothing) {
    WindowRig rig;
    rig.Click(IDC_RADIO_BOX);
    ASSERT_TRUE(rig.TickUntilLinkState(1));
    rig.Click(IDC_BTN_UPDATE);
    EXPECT_EQ(rig.fileDialogs.size(), 1u);
    EXPECT_TRUE(rig.world.box.PagesWritten().empty());
    EXPECT_TRUE(rig.messages.empty());
    EXPECT_EQ(rig.destroyed, 0);
}

// Closing while an update runs: the window says at once that it closes when
// the update ends. Asked before the first write, the update stops there and
// the window goes, nothing written and nothing told; asked while writing, the
// update finishes, its outcome is shown unless the run's own message box told
// it (a failure's progress, only how far it got, is not repeated), and then
// the window goes, once.
TEST(WindowUpdate, CloseDuringAnUpdateWaitsForIt) {
    const std::vector<CloseWay> ways = CloseWays();
    struct Road {
        const char* what;
        int radio, linkState;
        std::string content, suffix, success;
        std::function<void(WindowRig&)> fail;
        std::function<bool(WindowRig&)> nothingWritten;
    };
    const Road roads[] = {
        {"program box", IDC_RADIO_BOX, 1, HexImage({10, 11, 12, 124}, 0x86, 1, 2), ".hex", "Successfully Loaded Image",
         [](WindowRig& r) { r.world.box.crcFaultPage = 12; },
         [](WindowRig& r) { return r.world.box.PagesWritten().empty() && !r.world.box.KeysSet(); }},
        {"ESC", IDC_RADIO_ESC, 2, UpdateFile(12), ".qx", "Update Successfull!",
         [](WindowRig& r) { r.world.esc.noAckRecord = 5; },
         [](WindowRig& r) { return r.world.esc.Received().empty() && r.world.esc.RecordsStarted() == 0; }},
    };
    enum When { BeforeWriting, WhileWriting, WhileWritingAFailingRun };
    const std::pair<When, const char*> whens[] = {
        {BeforeWriting, "before writing"}, {WhileWriting, "while writing"}, {WhileWritingAFailingRun, "failing run"}};
    for (const Road& road : roads)
        for (const auto& [when, name] : whens)
            for (const CloseWay& way : ways) {
                SCOPED_TRACE(std::string(road.what) + " / " + way.what + " / " + name);
                WindowRig rig;
                TempFile file(road.content, road.suffix);
                rig.fileAnswer = file.path();
                rig.Click(road.radio);
                ASSERT_TRUE(rig.TickUntilLinkState(road.linkState));
                if (when == WhileWritingAFailingRun) road.fail(rig);
                bool closedWhileRunning = false;
                bool stillShown = false;
                bool noticeShown = false;
                auto close = [&] {
                    way.close(rig);
                    closedWhileRunning = rig.Dlg().IsUpdateRunning() && rig.Dlg().IsClosePending();
                    stillShown = rig.host.Window()->isVisible() && rig.destroyed == 0;
                    noticeShown = rig.host.ShowsClosingNotice();
                };
                rig.onFileDialog = [&] {
                    // Before writing: while the file is chosen. While
                    // writing: in the update's first pass through the event
                    // loop.
                    if (when == BeforeWriting) close();
                    else QTimer::singleShot(0, rig.host.Window(), close);
                };
                rig.Click(IDC_BTN_UPDATE);
                EXPECT_TRUE(closedWhileRunning);
                EXPECT_TRUE(stillShown);
                EXPECT_TRUE(noticeShown);
                EXPECT_EQ(rig.destroyed, 1);
                EXPECT_FALSE(rig.host.Window()->isVisible());
                EXPECT_EQ(rig.host.TimerPeriod(POLL_TIMER_ID), 0u);
                if (when == BeforeWriting) {
                    EXPECT_TRUE(road.nothingWritten(rig));
                    EXPECT_TRUE(rig.messages.empty());
                } else if (when == WhileWriting) {
                    EXPECT_EQ(ProgressText(rig), road.success);
                    ASSERT_EQ(rig.messages.size(), 1u);
                    EXPECT_EQ(rig.messages[0].text, road.success);
                } else {
                    EXPECT_FALSE(rig.messages.empty());
                    for (const Shown& m : rig.messages) EXPECT_NE(m.text, ProgressText(rig));
                }
            }
}

}  // namespace
}  // namespace kalvi::qttest
