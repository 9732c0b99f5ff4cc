#include "platform/win32/pictures.h"

#include <map>

#include "app/catalogue.h"
#include "app/resource_ids.h"
#include "platform/win32/dpi.h"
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
// Each picture drawn at twice the size is the picture's number plus
// KALVI_RC_DOUBLE.
constexpr bool DoublesFollowTheirPictures() {
    constexpr int pairs[][2] = {
        {KALVI_RC_LED_BOX_OFF, KALVI_RC_LED_BOX_OFF_2X}, {KALVI_RC_LED_BOX_ON, KALVI_RC_LED_BOX_ON_2X},
        {KALVI_RC_LED_ESC_OFF, KALVI_RC_LED_ESC_OFF_2X}, {KALVI_RC_LED_ESC_ON, KALVI_RC_LED_ESC_ON_2X},
        {KALVI_RC_LED_USB_OFF, KALVI_RC_LED_USB_OFF_2X}, {KALVI_RC_LED_USB_ON, KALVI_RC_LED_USB_ON_2X},
        {KALVI_RC_BACKGROUND, KALVI_RC_BACKGROUND_2X},   {KALVI_RC_CLOSE_DOWN, KALVI_RC_CLOSE_DOWN_2X},
        {KALVI_RC_CLOSE_UP, KALVI_RC_CLOSE_UP_2X},       {KALVI_RC_MIN_UP, KALVI_RC_MIN_UP_2X},
        {KALVI_RC_MIN_DOWN, KALVI_RC_MIN_DOWN_2X},       {KALVI_RC_UPDATE_DOWN, KALVI_RC_UPDATE_DOWN_2X},
        {KALVI_RC_UPDATE_UP, KALVI_RC_UPDATE_UP_2X},
    };
    for (const auto& pair : pairs)
        if (pair[1] != pair[0] + KALVI_RC_DOUBLE) return false;
    return true;
}
static_assert(DoublesFollowTheirPictures());

namespace {

// A 24-bit picture of the given size, resampled smoothly from source.
HBITMAP Resampled(HBITMAP source, SIZE size) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size.cx;
    info.bmiHeader.biHeight = size.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP target = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!target) return nullptr;
    const SIZE from = BitmapSize(source);
    HDC in = CreateCompatibleDC(nullptr);
    HDC out = CreateCompatibleDC(nullptr);
    HGDIOBJ oldIn = SelectObject(in, source);
    HGDIOBJ oldOut = SelectObject(out, target);
    SetStretchBltMode(out, HALFTONE);
    SetBrushOrgEx(out, 0, 0, nullptr);
    StretchBlt(out, 0, 0, size.cx, size.cy, in, 0, 0, from.cx, from.cy, SRCCOPY);
    SelectObject(in, oldIn);
    SelectObject(out, oldOut);
    DeleteDC(in);
    DeleteDC(out);
    return target;
}

}  // namespace

HBITMAP LoadPicture(int pictureId) {
    // A DIB section keeps the picture's own colours whatever the display's
    // depth; the block copies to the screen convert it.
    auto load = [](int id) {
        return static_cast<HBITMAP>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    };
    // The words drawn into a picture in the language of the texts, where
    // the picture has words.
    if (LanguageInUse() == "zh_CN")
        if (HBITMAP chinese = load(pictureId + KALVI_RC_CHINESE)) return chinese;
    return load(pictureId);
}

HBITMAP LoadPicture(int pictureId, int dpi) {
    if (dpi == kBaseDpi) return LoadPicture(pictureId);
    int drawnAt = 2;
    HBITMAP source = dpi > kBaseDpi ? LoadPicture(pictureId + KALVI_RC_DOUBLE) : nullptr;
    if (!source) {
        drawnAt = 1;
        source = LoadPicture(pictureId);
    }
    if (!source) return nullptr;
    const SIZE drawn = BitmapSize(source);
    const SIZE wanted{ScaleToDpi(drawn.cx / drawnAt, dpi), ScaleToDpi(drawn.cy / drawnAt, dpi)};
    if (wanted.cx == drawn.cx && wanted.cy == drawn.cy) return source;
    HBITMAP scaled = Resampled(source, wanted);
    DeleteObject(source);
    return scaled;
}

void BlitPicture(HDC target, int x, int y, int width, int height, HBITMAP picture, int fromX, int fromY) {
    HDC memory = CreateCompatibleDC(target);
    HGDIOBJ old = SelectObject(memory, picture);
    BitBlt(target, x, y, width, height, memory, fromX, fromY, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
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
