// The window on a screen at a scale factor of 2: the same logical size,
// every picture from its twice-as-large drawing, pixel for pixel, and the
// progress control's layout doubled.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "platform/qt/pictures.h"
#include "platform/qt/progress_widget.h"
#include "platform/qt/skin_widgets.h"
#include "window_rig.h"

namespace kalvi::qttest {
namespace {

constexpr int kScale = 2;

QImage Large(int pictureId) {
    return qt::LoadPictureImage(pictureId, kScale).convertToFormat(QImage::Format_RGB32);
}

QImage Device(const QPixmap& grabbed) { return grabbed.toImage().convertToFormat(QImage::Format_RGB32); }

TEST(ScaledWindow, TheScreenIsAtScaleTwo) {
    WindowRig rig;
    EXPECT_EQ(rig.host.Window()->devicePixelRatio(), 2.0);
    // The window keeps its size in logical pixels, and so do its controls.
    EXPECT_EQ(rig.host.Window()->size(), QSize(598, 332));
    EXPECT_EQ(rig.Control(IDC_BTN_UPDATE)->geometry(), QRect(16, 234, 65, 25));
    EXPECT_EQ(rig.Control(IDC_PROCESS)->geometry(), QRect(92, 234, 400, 25));
}

TEST(ScaledWindow, TheSurfaceShowsTheLargeBackgroundPixelForPixel) {
    WindowRig rig;
    const QImage face = Device(rig.host.Window()->grab());
    const QImage picture = Large(IDB_BACKGROUND);
    ASSERT_EQ(face.size(), QSize(598 * kScale, 332 * kScale));
    ASSERT_EQ(picture.size(), QSize(600 * kScale, 332 * kScale));
    QRegion controls;
    for (QWidget* child : rig.host.Window()->Surface()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible()) controls += child->geometry();
    int compared = 0;
    for (int y = 0; y < face.height(); ++y)
        for (int x = 0; x < face.width(); ++x) {
            // Window pixel x shows picture column x + 2: the picture's first
            // (logical) column is cut away.
            if (controls.contains(QPoint((x + kScale) / kScale, y / kScale))) continue;
            ASSERT_EQ(face.pixel(x, y), picture.pixel(x + kScale, y)) << x << "," << y;
            ++compared;
        }
    EXPECT_GT(compared, face.width() * face.height() * 3 / 4);
}

TEST(ScaledWindow, PictureButtonsAndLampsShowTheirLargePictures) {
    WindowRig rig;
    rig.Click(IDC_RADIO_BOX);
    ASSERT_TRUE(rig.TickUntilLinkState(1));
    struct Case {
        int control;
        int picture;
    };
    const Case cases[] = {{IDC_BTN_UPDATE, IDB_UPDATE_UP}, {IDC_BTN_MIN, IDB_MIN_UP},
                          {IDC_BTN_CLOSE, IDB_CLOSE_UP},   {IDC_LED_BOX_ON, IDB_LED_BOX_ON},
                          {IDC_LED_USB_ON, IDB_LED_USB_ON}, {IDC_LED_ESC_OFF, IDB_LED_ESC_OFF}};
    const QImage face = Device(rig.host.Window()->grab());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        QWidget* w = rig.Control(c.control);
        ASSERT_TRUE(w->isVisible());
        const QRect onScreen = QRect((w->x() - 1) * kScale, w->y() * kScale, w->width() * kScale, w->height() * kScale);
        EXPECT_EQ(face.copy(onScreen), Large(c.picture));
    }
    // Held down, UPDATE shows its large pressed picture.
    QWidget* update = rig.Control(IDC_BTN_UPDATE);
    QTest::mousePress(update, Qt::LeftButton, Qt::NoModifier, update->rect().center());
    EXPECT_EQ(Device(update->grab()), Large(IDB_UPDATE_DOWN));
    QTest::mouseMove(update, QPoint(-20, -20));
    QTest::mouseRelease(update, Qt::LeftButton, Qt::NoModifier, QPoint(-20, -20));
}

TEST(ScaledWindow, ProgressLayoutCoversTwoByTwoPixelsForEachOfItsOwn) {
    WindowRig rig;
    QWidget* progress = rig.Control(IDC_PROCESS);
    CProcessCtrlEx& control = rig.Dlg().m_ctrlProcess;
    for (int pos : {0, 50, 100}) {
        SCOPED_TRACE(pos);
        control.SetPos(pos);
        rig.host.UpdateWindow();
        // The layout at one device pixel per pixel...
        QImage single(progress->size(), QImage::Format_RGB32);
        single.fill(Qt::black);
        progress->render(&single);
        // ...and as the scaled window shows it.
        const QRect r = progress->geometry();
        const QImage face = Device(rig.host.Window()->grab())
                                .copy((r.x() - 1) * kScale, r.y() * kScale, r.width() * kScale, r.height() * kScale);
        const QRegion box = qt::RoundBoxRegion(r.width(), r.height(), PROGRESS_CORNER);
        for (int y = 0; y < face.height(); ++y)
            for (int x = 0; x < face.width(); ++x)
                if (box.contains(QPoint(x / kScale, y / kScale))) {
                    ASSERT_EQ(face.pixel(x, y), single.pixel(x / kScale, y / kScale)) << x << "," << y;
                }
    }
}

TEST(ScaledPictures, AreDrawnAtTwiceTheSizeNotBlownUp) {
    const int ids[] = {IDB_BACKGROUND, IDB_UPDATE_UP, IDB_UPDATE_DOWN, IDB_MIN_UP,      IDB_MIN_DOWN,
                       IDB_CLOSE_UP,   IDB_CLOSE_DOWN, IDB_LED_BOX_ON, IDB_LED_BOX_OFF, IDB_LED_ESC_ON,
                       IDB_LED_ESC_OFF, IDB_LED_USB_ON, IDB_LED_USB_OFF};
    for (int id : ids) {
        SCOPED_TRACE(id);
        const QImage small = qt::LoadPictureImage(id).convertToFormat(QImage::Format_RGB32);
        const QImage large = Large(id);
        ASSERT_FALSE(large.isNull());
        EXPECT_EQ(large.size(), small.size() * kScale);
        EXPECT_FALSE(large.hasAlphaChannel());
        EXPECT_EQ(qt::LoadPictureImage(id, kScale).devicePixelRatio(), 2.0);
        // Its own drawing at the finer grid: the 2x2 blocks of a large
        // picture are not all copies of one small pixel.
        int finer = 0;
        for (int y = 0; y + 1 < large.height(); y += 2)
            for (int x = 0; x + 1 < large.width(); x += 2) {
                const QRgb c = large.pixel(x, y);
                finer += c != large.pixel(x + 1, y) || c != large.pixel(x, y + 1) || c != large.pixel(x + 1, y + 1);
            }
        EXPECT_GT(finer, small.width() * small.height() / 20);
        for (int y = 0; y < large.height(); ++y)
            for (int x = 0; x < large.width(); ++x) {
                const QRgb c = large.pixel(x, y);
                ASSERT_FALSE(qRed(c) == 255 && qGreen(c) == 0 && qBlue(c) == 0) << "the window's colour key";
            }
    }
    // The icon comes in its larger size as well.
    EXPECT_EQ(qt::LoadPictureImage(IDR_MAINFRAME, kScale).size(), QSize(256, 256));
}

// The line about several boxes keeps its place in logical pixels and its
// letters are drawn at the finer grid, whole within its box, in English and
// in Chinese.
TEST(ScaledWindow, TheBoxCountLineIsReadable) {
    sim::SimOptions options;
    options.boxes = 3;
    WindowRig rig(options);
    QLabel* line = rig.host.BoxCountLine();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->geometry(), QRect(BOX_COUNT_BOX.x, BOX_COUNT_BOX.y, BOX_COUNT_BOX.width, BOX_COUNT_BOX.height));
    for (const QString& text : {line->text(), QStringLiteral("已连接 3 个编程盒")}) {
        SCOPED_TRACE(text.toStdString());
        line->setText(text);
        const QFontMetrics metrics = line->fontMetrics();
        EXPECT_LE(metrics.horizontalAdvance(text), line->width());
        EXPECT_LE(metrics.height(), line->height());
    }
    // On the picture's dark blue, white letters.
    const QRect box = line->geometry().translated(line->parentWidget()->mapTo(rig.host.Window(), QPoint(0, 0)));
    const QImage face = Device(rig.host.Window()->grab(box));
    ASSERT_EQ(face.size(), box.size() * kScale);
    int white = 0, dark = 0;
    for (int y = 0; y < face.height(); ++y)
        for (int x = 0; x < face.width(); ++x) {
            white += qGray(face.pixel(x, y)) > 200;
            dark += qGray(face.pixel(x, y)) < 100;
        }
    EXPECT_GT(white, 40) << "its letters are drawn";
    EXPECT_GT(dark, face.width() * face.height() / 2) << "on the picture";
}

}  // namespace
}  // namespace kalvi::qttest
