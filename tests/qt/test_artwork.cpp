// What the pictures say, read off their pixels.
#include <gtest/gtest.h>

#include <algorithm>

#include "window_rig.h"

namespace kalvi::qttest {
namespace {

// Rows from the first to the last that hold a pixel of the letters inside
// the box.
int LetterHeight(const QImage& image, const QRect& box, bool (*letter)(QRgb)) {
    int top = -1, bottom = -1;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (letter(image.pixel(x, y))) {
                if (top < 0) top = y;
                bottom = y;
            }
    return top < 0 ? 0 : bottom - top + 1;
}

bool Dark(QRgb c) { return qGray(c) < 80; }
bool White(QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; }

TEST(Artwork, UpdateButtonLettersAreAtLeastAsTallAsTheRadiosLabels) {
    const QImage background = Picture(IDB_BACKGROUND);
    // The labels the picture writes beside the two radios.
    const int labels = std::max(LetterHeight(background, QRect(37, 100, 91, 24), White),
                                LetterHeight(background, QRect(37, 126, 23, 20), White));
    ASSERT_GE(labels, 9);
    // Inside the button's border, whose edge is dark as well.
    const QImage normal = Picture(IDB_UPDATE_UP);
    const int letters = LetterHeight(normal, QRect(3, 3, 59, 19), Dark);
    EXPECT_GE(letters, labels);
    // Pressed, the letters are white on the dark face.
    EXPECT_GE(LetterHeight(Picture(IDB_UPDATE_DOWN), QRect(3, 3, 59, 19), White), labels);
    // A word of several capitals, clear of the border on either side.
    int left = normal.width(), right = -1;
    for (int y = 3; y < 22; ++y)
        for (int x = 3; x < 62; ++x)
            if (Dark(normal.pixel(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    EXPECT_GT(right - left + 1, 4 * letters);
    EXPECT_GE(left, 4);
    EXPECT_LE(right, 60);
}

}  // namespace
}  // namespace kalvi::qttest
