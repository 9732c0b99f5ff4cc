// The window on displays of other scales, as a move to a monitor of another
// scale tells it: the geometry scaled edge by edge, the pictures drawn for
// the scale, fonts for the window's own scale.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/win32/dpi.h"
#include "platform/win32/pictures.h"
#include "platform/win32/rc_ids.h"
#include "win32_rig.h"

namespace kalvi::win32test {
namespace {

int At(int v, int dpi) { return MulDiv(v, dpi, 96); }

// The resource's own pixels, without any scaling.
Pixels Resource(int resourceId) { return PixelsOf(win32::LoadPictureResource(resourceId)); }

// The rows and columns of the dark pixels (text) in a rectangle of the
// window: their height and width, 0 when there are none.
SIZE DarkExtent(const Pixels& face, const RECT& r) {
    int left = r.left + r.right, right = -1, top = r.top + r.bottom, bottom = -1;
    for (int y = r.top; y < r.top + r.bottom; ++y)
        for (int x = r.left; x < r.left + r.right; ++x) {
            const std::uint32_t c = face.At(x, y);
            if (static_cast<int>((c >> 16) + ((c >> 8) & 0xFF) + (c & 0xFF)) / 3 >= 128) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    return right < 0 ? SIZE{0, 0} : SIZE{right - left + 1, bottom - top + 1};
}

TEST(WindowScale, GeometryPicturesAndFontsFollowTheScale) {
    WindowRig rig;
    HWND window = rig.host.Window();
    ASSERT_EQ(rig.host.Dpi(), 96);
    rig.host.SetControlText(IDC_VERSION, "EE010000");
    const SIZE text96 = DarkExtent(rig.Grab(), rig.WindowRect(IDC_VERSION));
    ASSERT_GT(text96.cy, 4);

    struct ScaleCase {
        int dpi;
        int width, height;
    };
    // 150 %, 200 %, and back.
    const ScaleCase cases[] = {{144, 897, 498}, {192, 1196, 664}, {96, 598, 332}};
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.dpi);
        rig.MoveToDpi(c.dpi);
        EXPECT_EQ(rig.host.Dpi(), c.dpi);
        RECT outer, region{};
        GetWindowRect(window, &outer);
        EXPECT_EQ(outer.right - outer.left, c.width);
        EXPECT_EQ(outer.bottom - outer.top, c.height);
        EXPECT_EQ(GetWindowRgnBox(window, &region), SIMPLEREGION);
        EXPECT_EQ(region.right - region.left, c.width);
        EXPECT_EQ(region.bottom - region.top, c.height);

        // Each edge of each control where the picture's edge is now; the
        // window starts at the picture's second column.
        for (const Place& p : ControlPlaces()) {
            const RECT r = rig.WindowRect(p.id);
            const int left = At(p.rect.left, c.dpi) - At(1, c.dpi), top = At(p.rect.top, c.dpi);
            EXPECT_EQ(r.left, left) << p.id;
            EXPECT_EQ(r.top, top) << p.id;
            EXPECT_EQ(r.right, At(p.rect.left + p.rect.right, c.dpi) - At(1, c.dpi) - left) << p.id;
            EXPECT_EQ(r.bottom, At(p.rect.top + p.rect.bottom, c.dpi) - top) << p.id;
        }

        // The face is the picture for this scale wherever no control lies.
        const Pixels face = rig.Grab();
        ASSERT_EQ(face.width, c.width);
        ASSERT_EQ(face.height, c.height);
        const Pixels picture = PixelsOf(win32::LoadPicture(IDB_BACKGROUND, c.dpi));
        const int offset = At(1, c.dpi);
        int compared = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                bool onControl = false;
                for (const Place& p : ControlPlaces()) {
                    const RECT r = rig.WindowRect(p.id);
                    onControl = onControl || (x >= r.left && x < r.left + r.right && y >= r.top && y < r.top + r.bottom);
                }
                if (onControl) continue;
                ASSERT_EQ(face.At(x, y), picture.At(x + offset, y)) << x << "," << y;
                ++compared;
            }
        EXPECT_GT(compared, c.width * c.height * 3 / 4);

        // The check box and the radios draw their marks left of the labels
        // painted beside them, as at 96 dpi.
        for (int id : {IDC_CHK_REPAIR, IDC_RADIO_BOX, IDC_RADIO_ESC}) {
            const RECT r = rig.WindowRect(id);
            int drawn = 0;
            for (int y = r.top; y < r.top + r.bottom; ++y)
                for (int x = r.left; x < r.left + r.right; ++x) {
                    const bool same = face.At(x, y) == picture.At(x + offset, y);
                    if (x >= r.left + At(17, c.dpi)) {
                        ASSERT_TRUE(same) << "control " << id << " draws over its label at " << x << "," << y;
                    }
                    if (!same) ++drawn;
                }
            EXPECT_GT(drawn, 20) << id;
        }

        // The version keeps its size against the picture: its text grows
        // with the scale.
        const SIZE text = DarkExtent(face, rig.WindowRect(IDC_VERSION));
        EXPECT_NEAR(text.cy, MulDiv(text96.cy, c.dpi, 96), 2);
        EXPECT_NEAR(text.cx, MulDiv(text96.cx, c.dpi, 96), 2 + text96.cx / 8);

        // A press on the picture moves the window from the very point.
        MSG stale;
        while (PeekMessageW(&stale, window, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE)) {
        }
        const POINT press{At(299, c.dpi), At(180, c.dpi)};
        SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(press.x, press.y));
        MSG posted{};
        ASSERT_TRUE(PeekMessageW(&posted, window, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE));
        POINT at = press;
        ClientToScreen(window, &at);
        EXPECT_NEAR(static_cast<short>(LOWORD(posted.lParam)), at.x, c.dpi % 96 == 0 ? 0 : 1);
        EXPECT_NEAR(static_cast<short>(HIWORD(posted.lParam)), at.y, c.dpi % 96 == 0 ? 0 : 1);
    }
}

// At twice the scale the pictures are the ones drawn at twice the size,
// pixel for pixel, not the small ones enlarged.
TEST(WindowScale, TwiceTheScaleShowsThePicturesDrawnForIt) {
    struct PictureCase {
        int id, doubleResource;
    };
    const PictureCase pictures[] = {{IDB_BACKGROUND, KALVI_RC_BACKGROUND_2X},
                                    {IDB_UPDATE_UP, KALVI_RC_UPDATE_UP_2X},
                                    {IDB_LED_ESC_ON, KALVI_RC_LED_ESC_ON_2X},
                                    {IDB_CLOSE_DOWN, KALVI_RC_CLOSE_DOWN_2X}};
    for (const PictureCase& p : pictures) {
        SCOPED_TRACE(p.id);
        const Pixels single = PixelsOf(win32::LoadPicture(p.id));
        const Pixels twice = PixelsOf(win32::LoadPicture(p.id, 192));
        const Pixels drawn = Resource(p.doubleResource);
        ASSERT_EQ(twice.width, single.width * 2);
        ASSERT_EQ(twice.height, single.height * 2);
        EXPECT_EQ(twice.rgb, drawn.rgb);
        int sharper = 0;
        for (int y = 0; y < twice.height; ++y)
            for (int x = 0; x < twice.width; ++x) sharper += twice.At(x, y) != single.At(x / 2, y / 2);
        EXPECT_GT(sharper, twice.width * twice.height / 10);
        // Between the two sizes: the large one made smaller.
        const Pixels between = PixelsOf(win32::LoadPicture(p.id, 144));
        EXPECT_EQ(between.width, MulDiv(single.width, 144, 96));
        EXPECT_EQ(between.height, MulDiv(single.height, 144, 96));
    }

    // The window at twice the scale shows the lamp and the button of that
    // size where they are.
    WindowRig rig;
    rig.Click(IDC_RADIO_ESC);
    ASSERT_TRUE(rig.TickUntilLinkState(2));
    rig.MoveToDpi(192);
    const Pixels face = rig.Grab();
    for (const PictureCase& p : {PictureCase{IDC_LED_ESC_ON, KALVI_RC_LED_ESC_ON_2X},
                                 PictureCase{IDC_BTN_UPDATE, KALVI_RC_UPDATE_UP_2X}}) {
        SCOPED_TRACE(p.id);
        const RECT r = rig.WindowRect(p.id);
        const Pixels drawn = Resource(p.doubleResource);
        ASSERT_EQ(r.right, drawn.width);
        ASSERT_EQ(r.bottom, drawn.height);
        for (int y = 0; y < drawn.height; ++y)
            for (int x = 0; x < drawn.width; ++x) ASSERT_EQ(face.At(r.left + x, r.top + y), drawn.At(x, y)) << x << "," << y;
    }
}

}  // namespace
}  // namespace kalvi::win32test
