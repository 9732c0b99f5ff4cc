#include "platform/win32/pictures.h"

#include <map>

#include "app/resource_ids.h"
#include "platform/win32/rc_ids.h"

namespace kalvi::win32 {

static_assert(KALVI_RC_ICON == IDR_MAINFRAME);
static_assert(KALVI_RC_LED_BOX_OFF == IDB_LED_BOX_OFF && KALVI_RC_LED_BOX_ON == IDB_LED_BOX_ON);
static_assert(KALVI_RC_LED_ESC_OFF == IDB_LED_ESC_OFF && KALVI_RC_LED_ESC_ON == IDB_LED_ESC_ON);
static_assert(KALVI_RC_LED_USB_OFF == IDB_LED_USB_OFF && KALVI_RC_LED_USB_ON == IDB_LED_USB_ON);
static_assert(KALVI_RC_BACKGROUND == IDB_BACKGROUND);
static_assert(KALVI_RC_CLOSE_DOWN == IDB_CLOSE_DOWN && KALVI_RC_CLOSE_UP == IDB_CLOSE_UP);
static_assert(KALVI_RC_MIN_UP == IDB_MIN_UP && KALVI_RC_MIN_DOWN == IDB_MIN_DOWN);
static_assert(KALVI_RC_UPDATE_DOWN == IDB_UPDATE_DOWN && KALVI_RC_UPDATE_UP == IDB_UPDATE_UP);

HBITMAP LoadPicture(int pictureId) {
    // A DIB section keeps the picture's own colours whatever the display's
    // depth; the block copies to the screen convert it.
    return static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(pictureId), IMAGE_BITMAP, 0, 0,
                                           LR_CREATEDIBSECTION));
}

SIZE BitmapSize(HBITMAP bitmap) {
    BITMAP info{};
    if (!bitmap || GetObjectW(bitmap, sizeof info, &info) == 0) return SIZE{0, 0};
    return SIZE{info.bmWidth, info.bmHeight};
}

HICON ProgramIcon(int size) {
    // One icon of each size for the whole run: the window class, the
    // window and the minimised paint share them.
    static std::map<int, HICON> icons;
    HICON& icon = icons[size];
    if (!icon)
        icon = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, size, size, 0));
    return icon;
}

}  // namespace kalvi::win32
