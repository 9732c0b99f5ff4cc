// The progress control's pixels as GDI paints them from its layout.
#include <gtest/gtest.h>

#include "platform/win32/dpi.h"
#include "platform/win32/progress_control.h"
#include "win32_rig.h"

namespace kalvi::win32test {
namespace {

constexpr int kW = 400, kH = 25;
constexpr std::uint32_t kMarker = Rgb(0, 0, 128);  // what lies under the control
constexpr std::uint32_t kBox = Rgb(243, 243, 243);
constexpr std::uint32_t kText = Rgb(0, 255, 0);

std::uint32_t FromColorRef(::COLORREF c) { return Rgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

struct Rendered {
    Pixels pixels;
    ProgressPaint paint;
    std::uint32_t frame;
};

Rendered Render(int pos, const std::string& text) {
    CProcessCtrlEx control;
    control.SetRange(0, 100);
    control.SetPos(pos);
    control.SetText(text);
    Canvas canvas(kW, kH, kMarker);
    const ProgressPaint paint = control.Layout(kW, kH);
    win32::PaintProgress(canvas.dc(), kW, kH, paint);
    return {canvas.Read(), paint, FromColorRef(win32::ProgressFrameColour())};
}

// Last column of the bar on a row, or -1 when the row has no bar pixel.
int LastBarColumn(const Rendered& r, int y) {
    int last = -1;
    for (int x = 0; x < kW; ++x) {
        const std::uint32_t c = r.pixels.At(x, y);
        if (c != kBox && c != r.frame && c != kMarker) last = x;
    }
    return last;
}

TEST(ProgressPaint, BarIsTheLayoutsLinesPixelForPixel) {
    struct BarCase {
        int pos;
        int lastColumn;  // -1: no bar
    };
    // 29 fills like 28: the percentage is truncated from a double.
    const BarCase cases[] = {{0, -1}, {1, 1}, {29, 109}, {50, 197}, {100, 397}};
    for (const BarCase& c : cases) {
        const Rendered r = Render(c.pos, "");
        // What the layout computed, so that a failing run says whether the
        // width or the painting went astray.
        SCOPED_TRACE("position " + std::to_string(c.pos) + ", bar right edge " +
                     std::to_string(ProgressBarRight(c.pos, 0, 100, kW)) + ", " + std::to_string(r.paint.bar.size()) +
                     " lines, first ending at " +
                     (r.paint.bar.empty() ? std::string("-") : std::to_string(r.paint.bar.front().xTo)));
        for (int y = 0; y < kH; ++y) EXPECT_EQ(LastBarColumn(r, y), y >= 1 && y <= 22 ? c.lastColumn : -1) << y;
        for (const BarLine& line : r.paint.bar) {
            for (int x = line.xFrom; x < line.xTo; ++x)
                ASSERT_EQ(r.pixels.At(x, line.y), FromColorRef(line.colour)) << x << "," << line.y;
            // Right of the bar: the box, or the frame where the box's side is
            // straight.
            if (line.xTo < 398) {
                EXPECT_EQ(r.pixels.At(line.xTo, line.y), kBox);
            } else if (line.y >= 5 && line.y < 19) {
                EXPECT_EQ(r.pixels.At(line.xTo, line.y), r.frame);
            }
        }
    }
}

TEST(ProgressPaint, GradientRunsFromTheBottomColourToTheTopColour) {
    const Rendered r = Render(100, "");
    EXPECT_EQ(r.pixels.At(1, 22), Rgb(244, 184, 11));
    EXPECT_EQ(r.pixels.At(1, 1), Rgb(1, 0, 254));
    // Red falls and blue rises from line to line, upwards.
    for (int y = 1; y < 22; ++y) {
        EXPECT_LT(r.pixels.At(1, y) >> 16, r.pixels.At(1, y + 1) >> 16);
        EXPECT_GT(r.pixels.At(1, y) & 0xFF, r.pixels.At(1, y + 1) & 0xFF);
    }
}

TEST(ProgressPaint, RoundedBoxHasADarkFrameAndCutCorners) {
    const Rendered r = Render(0, "");
    const int lightness = static_cast<int>((r.frame >> 16) + ((r.frame >> 8) & 0xFF) + (r.frame & 0xFF)) / 3;
    EXPECT_LT(lightness, 128);
    // The box leaves the last column and row to what lies beneath.
    for (int x = 0; x < kW; ++x) EXPECT_EQ(r.pixels.At(x, 24), kMarker) << x;
    for (int y = 0; y < kH; ++y) EXPECT_EQ(r.pixels.At(399, y), kMarker) << y;
    for (int x = 10; x < 390; ++x) {
        EXPECT_EQ(r.pixels.At(x, 0), r.frame) << x;
        EXPECT_EQ(r.pixels.At(x, 23), r.frame) << x;
    }
    for (int y = 5; y < 19; ++y) {
        EXPECT_EQ(r.pixels.At(0, y), r.frame) << y;
        EXPECT_EQ(r.pixels.At(398, y), r.frame) << y;
        for (int x = 1; x < 398; ++x) ASSERT_EQ(r.pixels.At(x, y), kBox) << x << "," << y;
    }
    for (POINT corner : {POINT{0, 0}, POINT{398, 0}, POINT{0, 23}, POINT{398, 23}})
        EXPECT_EQ(r.pixels.At(corner.x, corner.y), kMarker) << corner.x << "," << corner.y;
    // The window's shape is the same box.
    HRGN box = win32::ProgressBoxRegion(kW, kH, PROGRESS_CORNER);
    EXPECT_TRUE(PtInRegion(box, 200, 0));
    EXPECT_TRUE(PtInRegion(box, 398, 12));
    EXPECT_FALSE(PtInRegion(box, 399, 12));
    EXPECT_FALSE(PtInRegion(box, 200, 24));
    EXPECT_FALSE(PtInRegion(box, 0, 0));
    DeleteObject(box);
}

TEST(ProgressPaint, TextIsGreenCentredOnOneLineAndStaysInTheBox) {
    struct TextCase {
        int pos;
        std::string text;
    };
    const TextCase cases[] = {{0, "0%"},
                              {50, "50%"},
                              {100, "Successfully Loaded Image"},
                              {100, "two\nlines & more"},
                              {100, std::string(80, 'W')}};
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        const Rendered r = Render(c.pos, c.text);
        int left = kW, right = -1, top = kH, bottom = -1;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (r.pixels.At(x, y) == kText) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        ASSERT_GE(right, 0);
        EXPECT_NEAR((left + right) / 2, kW / 2, 3);
        EXPECT_NEAR((top + bottom) / 2, kH / 2, 3);
        // One line: a second line would not fit in the box's height.
        EXPECT_LT(bottom - top, 16);
        // Nothing lands outside the rounded box, however wide the text.
        for (int y = 0; y < kH; ++y) EXPECT_EQ(r.pixels.At(399, y), kMarker);
        EXPECT_EQ(r.pixels.At(0, 0), kMarker);
    }
}

TEST(ProgressPaint, EmptyTextDrawsBoxAndBarOnly) {
    const Rendered r = Render(50, "");
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) ASSERT_NE(r.pixels.At(x, y), kText) << x << "," << y;
}

// On a display at twice the scale the box, its frame and the bar are those
// of 96 dpi with every pixel a 2 x 2 block, the cut corners too; the text
// is written at the display's resolution, twice as tall.
TEST(ProgressPaint, AtTwiceTheScaleEveryPixelIsABlockAndTheTextTwiceAsTall) {
    auto textHeight = [](const Pixels& p) {
        int top = p.height, bottom = -1;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                if (p.At(x, y) == kText) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        return bottom - top + 1;
    };
    for (int pos : {0, 29, 100}) {
        SCOPED_TRACE(pos);
        const Rendered single = Render(pos, "");
        CProcessCtrlEx control;
        control.SetRange(0, 100);
        control.SetPos(pos);
        control.SetText("");
        Canvas canvas(2 * kW, 2 * kH, kMarker);
        win32::PaintProgressScaled(canvas.dc(), 2 * kW, 2 * kH, control, 192, nullptr);
        const Pixels twice = canvas.Read();
        for (int y = 0; y < 2 * kH; ++y)
            for (int x = 0; x < 2 * kW; ++x) ASSERT_EQ(twice.At(x, y), single.pixels.At(x / 2, y / 2)) << x << "," << y;
    }

    CProcessCtrlEx control;
    control.SetRange(0, 100);
    control.SetText("Update Successfull!");
    const Rendered single = Render(0, "Update Successfull!");
    Canvas canvas(2 * kW, 2 * kH, kMarker);
    HFONT font = win32::SurfaceFontForDpi(2 * win32::SystemDpi());
    win32::PaintProgressScaled(canvas.dc(), 2 * kW, 2 * kH, control, 192, font);
    DeleteObject(font);
    const int height = textHeight(single.pixels), twice = textHeight(canvas.Read());
    EXPECT_GE(twice, 2 * height - 3);
    EXPECT_LE(twice, 2 * height + 3);
    // The shape of the control's window: the same corners, doubled.
    HRGN shape = win32::ProgressShape(2 * kW, 2 * kH, 192);
    EXPECT_FALSE(PtInRegion(shape, 0, 0));
    EXPECT_FALSE(PtInRegion(shape, 1, 1));
    EXPECT_TRUE(PtInRegion(shape, 2 * kW - 3, 2 * kH / 2));
    EXPECT_FALSE(PtInRegion(shape, 2 * kW - 2, 2 * kH / 2));
    DeleteObject(shape);
}

}  // namespace
}  // namespace kalvi::win32test
