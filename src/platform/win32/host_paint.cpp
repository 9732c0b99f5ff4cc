// The painting of the Win32 host's window: the picture, the picture
// buttons, and the picture beneath the controls that paint their own
// background.
#include "platform/win32/dpi.h"
#include "platform/win32/pictures.h"
#include "platform/win32/win32_host.h"

namespace kalvi::win32 {

namespace {

// Disabled, a picture button fades into the picture under it: this much of
// the button's own picture shows (of 255).
constexpr BYTE kDisabledOpacity = 89;

}  // namespace

void Win32Host::PaintBackground(HDC dc) {
    const SIZE size = BitmapSize(m_background);
    BlitPicture(dc, 0, 0, size.cx - PictureOffset(), size.cy, m_background, PictureOffset(), 0);
}

void Win32Host::PaintMinimized() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hwnd, &ps);
    SendMessageW(m_hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int cx = SystemMetricForDpi(SM_CXICON, m_dpi), cy = SystemMetricForDpi(SM_CYICON, m_dpi);
    RECT client;
    GetClientRect(m_hwnd, &client);
    DrawIcon(dc, (client.right - cx + 1) / 2, (client.bottom - cy + 1) / 2,
             m_bigIcon ? m_bigIcon : ProgramIcon(cx));
    EndPaint(m_hwnd, &ps);
}

bool Win32Host::DrawButton(const DRAWITEMSTRUCT& item) {
    if (item.CtlType != ODT_BUTTON) return false;
    auto it = m_buttons.find(static_cast<int>(item.CtlID));
    if (it == m_buttons.end()) return true;
    // Held down: the pressed picture. Focused, disabled or up: the normal
    // one, with no focus rectangle.
    HBITMAP picture = (item.itemState & ODS_SELECTED) && it->second.pressed ? it->second.pressed : it->second.normal;
    if (!picture) return true;
    const SIZE size = BitmapSize(picture);
    if (!(item.itemState & ODS_DISABLED) || !m_background) {
        BlitPicture(item.hDC, item.rcItem.left, item.rcItem.top, size.cx, size.cy, picture, 0, 0);
        return true;
    }
    // Disabled: the picture beneath, and the button faint over it.
    const RECT at = ChildRect(item.hwndItem);
    BlitPicture(item.hDC, item.rcItem.left, item.rcItem.top, size.cx, size.cy, m_background, at.left + PictureOffset(),
               at.top);
    HDC memory = CreateCompatibleDC(item.hDC);
    HGDIOBJ old = SelectObject(memory, picture);
    const BLENDFUNCTION faint{AC_SRC_OVER, 0, kDisabledOpacity, 0};
    GdiAlphaBlend(item.hDC, item.rcItem.left, item.rcItem.top, size.cx, size.cy, memory, 0, 0, size.cx, size.cy,
                  faint);
    SelectObject(memory, old);
    DeleteDC(memory);
    return true;
}

HBRUSH Win32Host::ControlBackground(HWND control, HDC dc) {
    auto it = m_underlays.find(GetDlgCtrlID(control));
    if (it == m_underlays.end() || !it->second.brush) return nullptr;
    SetBkMode(dc, TRANSPARENT);
    // White on the panel's dark blue, as the picture's own labels.
    if (it->first == kBoxCountId) SetTextColor(dc, RGB(0xFF, 0xFF, 0xFF));
    return it->second.brush;
}

void Win32Host::ReleaseUnderlay(int id) {
    auto it = m_underlays.find(id);
    if (it == m_underlays.end()) return;
    DeleteObject(it->second.brush);
    DeleteObject(it->second.bitmap);
    m_underlays.erase(it);
}

void Win32Host::RefreshUnderlay(int id) {
    ReleaseUnderlay(id);
    HWND control = Control(id);
    if (!control || !m_background || !OnThePicture(id)) return;
    const RECT r = ChildRect(control);
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return;
    // The control's own copy of the picture beneath it: a brush whose
    // origin is the control's corner fills it with exactly that.
    HDC screen = GetDC(nullptr);
    Underlay underlay;
    underlay.bitmap = CreateCompatibleBitmap(screen, w, h);
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(memory, underlay.bitmap);
    BlitPicture(memory, 0, 0, w, h, m_background, r.left + PictureOffset(), r.top);
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    underlay.brush = CreatePatternBrush(underlay.bitmap);
    m_underlays[id] = underlay;
    InvalidateRect(control, nullptr, TRUE);
}

}  // namespace kalvi::win32
