// The bar's width, which every window paints from: the same in every
// edition, whatever floating-point unit the compiler uses.
#include <gtest/gtest.h>

#include <sstream>

#include "ui/process_ctrl.h"

namespace kalvi::test {
namespace {

TEST(ProgressBar, RightEdgeFollowsThePercentageTruncatedFromADouble) {
    // 29, 57 and 58 are the positions of 0..100 whose fraction times 100
    // lands just below the whole number in double precision: they fill one
    // step short. Extended (x87) precision would fill them exactly, and
    // would make the 32-bit edition paint other pictures than the rest.
    constexpr int kWidth = 400;
    std::ostringstream wrong;
    for (int pos = 0; pos <= 100; ++pos) {
        const int percent = pos == 29 || pos == 57 || pos == 58 ? pos - 1 : pos;
        const int expected = percent * (kWidth - 1) / 100;
        const int got = ProgressBarRight(pos, 0, 100, kWidth);
        if (got != expected) wrong << ' ' << pos << ": " << got << " (not " << expected << ')';
    }
    EXPECT_EQ(wrong.str(), "") << "positions whose bar ends elsewhere";
}

TEST(ProgressBar, EmptyRangeAndOtherRanges) {
    EXPECT_EQ(ProgressBarRight(5, 5, 5, 400), 0);
    EXPECT_EQ(ProgressBarRight(0, 0, 100, 400), 0);
    // A range of 1000: 290 of it is 29 % and falls short like 29 of 100.
    EXPECT_EQ(ProgressBarRight(290, 0, 1000, 400), 28 * 399 / 100);
    EXPECT_EQ(ProgressBarRight(150, 100, 200, 400), 50 * 399 / 100);
}

}  // namespace
}  // namespace kalvi::test
