// The progress control's pixels, rendered offscreen.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "platform/qt/progress_widget.h"

namespace kalvi::qttest {
namespace {

constexpr int kW = 400, kH = 25;
const QRgb kMarker = qRgb(0, 0, 128);  // what lies under the control
const QRgb kBox = qRgb(243, 243, 243);
const QRgb kText = qRgb(0, 255, 0);

struct Rendered {
    QImage image;
    QRegion mask;
    QRgb frame;
};

Rendered Render(int pos, const std::string& text) {
    CProcessCtrlEx control;
    control.SetRange(0, 100);
    control.SetPos(pos);
    control.SetText(text);
    qt::ProgressWidget widget;
    widget.SetControl(&control);
    widget.resize(kW, kH);
    QImage image(kW, kH, QImage::Format_RGB32);
    image.fill(kMarker);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return {image, widget.mask(), widget.FrameColour().rgb()};
}

// Last column of the bar on a row, or -1 when the row has no bar pixel.
int LastBarColumn(const QImage& image, int y, QRgb frame) {
    int last = -1;
    for (int x = 0; x < kW; ++x) {
        QRgb c = image.pixel(x, y) & 0xFFFFFF;
        if (c != (kBox & 0xFFFFFF) && c != (frame & 0xFFFFFF) && c != (kMarker & 0xFFFFFF)) last = x;
    }
    return last;
}

struct BarCase {
    int pos;
    int lastColumn;  // -1: no bar
};

TEST(ProgressWidget, BarEndsWhereThePercentagePutsIt) {
    // 29 fills like 28: the percentage is truncated from a double.
    const BarCase cases[] = {{0, -1}, {1, 1}, {29, 109}, {50, 197}, {100, 397}};
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.pos);
        Rendered r = Render(c.pos, "");
        for (int y : {1, 2, 12, 21, 22}) EXPECT_EQ(LastBarColumn(r.image, y, r.frame), c.lastColumn) << "row " << y;
        // No line above the bar or on the frame's bottom row.
        EXPECT_EQ(LastBarColumn(r.image, 0, r.frame), -1);
        EXPECT_EQ(LastBarColumn(r.image, 23, r.frame), -1);
        if (c.lastColumn > 0) {
            EXPECT_EQ(r.image.pixel(c.lastColumn + 1, 12), c.lastColumn + 1 == 398 ? r.frame : kBox);
        }
    }
}

TEST(ProgressWidget, GradientRunsFromTheBottomColourToTheTopColour) {
    Rendered r = Render(100, "");
    // Every line is one colour from its first to its last pixel.
    for (int y = 1; y <= 22; ++y)
        for (int x = 1; x <= 397; ++x) ASSERT_EQ(r.image.pixel(x, y), r.image.pixel(1, y)) << x << "," << y;
    EXPECT_EQ(r.image.pixel(1, 22), qRgb(244, 184, 11));
    EXPECT_EQ(r.image.pixel(1, 1), qRgb(1, 0, 254));
    // Red falls and blue rises from line to line, upwards.
    for (int y = 1; y < 22; ++y) {
        EXPECT_LT(qRed(r.image.pixel(1, y)), qRed(r.image.pixel(1, y + 1)));
        EXPECT_GT(qBlue(r.image.pixel(1, y)), qBlue(r.image.pixel(1, y + 1)));
    }
}

TEST(ProgressWidget, RoundedBoxHasADarkFrameAndCutCorners) {
    Rendered r = Render(0, "");
    EXPECT_LT(QColor(r.frame).lightness(), 128);
    // The box leaves the last column and row to what lies beneath.
    for (int x = 0; x < kW; ++x) EXPECT_EQ(r.image.pixel(x, 24), kMarker);
    for (int y = 0; y < kH; ++y) EXPECT_EQ(r.image.pixel(399, y), kMarker);
    for (int x = 10; x < 390; ++x) {
        EXPECT_EQ(r.image.pixel(x, 0), r.frame);
        EXPECT_EQ(r.image.pixel(x, 23), r.frame);
    }
    for (int y = 5; y < 19; ++y) {
        EXPECT_EQ(r.image.pixel(0, y), r.frame);
        EXPECT_EQ(r.image.pixel(398, y), r.frame);
        for (int x = 1; x < 398; ++x) ASSERT_EQ(r.image.pixel(x, y), kBox) << x << "," << y;
    }
    // The corners are cut, in the picture and in the widget's shape.
    for (QPoint corner : {QPoint(0, 0), QPoint(398, 0), QPoint(0, 23), QPoint(398, 23)}) {
        EXPECT_EQ(r.image.pixel(corner), kMarker) << corner.x() << "," << corner.y();
        EXPECT_FALSE(r.mask.contains(corner));
    }
    EXPECT_TRUE(r.mask.contains(QPoint(200, 0)));
    EXPECT_TRUE(r.mask.contains(QPoint(398, 12)));
    EXPECT_FALSE(r.mask.contains(QPoint(399, 12)));
    EXPECT_FALSE(r.mask.contains(QPoint(200, 24)));
}

TEST(ProgressWidget, TextIsGreenCentredOnOneLine) {
    struct TextCase {
        int pos;
        std::string text;
    };
    const TextCase cases[] = {{0, "0%"}, {50, "50%"}, {100, "Successfully Loaded Image"}, {100, "two\nlines & more"}};
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        Rendered r = Render(c.pos, c.text);
        QRect green;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (r.image.pixel(x, y) == kText) green |= QRect(x, y, 1, 1);
        ASSERT_FALSE(green.isEmpty());
        EXPECT_NEAR(green.center().x(), kW / 2, 3);
        EXPECT_NEAR(green.center().y(), kH / 2, 3);
        // One line: a second line would not fit in the box's height.
        EXPECT_LT(green.height(), 16);
    }
}

TEST(ProgressWidget, EmptyTextDrawsBoxAndBarOnly) {
    Rendered r = Render(50, "");
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) ASSERT_NE(r.image.pixel(x, y), kText);
}

}  // namespace
}  // namespace kalvi::qttest
