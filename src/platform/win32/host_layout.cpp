// The window's geometry at its scale: the controls at their places on the
// picture, the pictures and fonts for the display's scale, and the notice
// that the window closes when the update ends.
#include "app/guidance.h"
#include "app/catalogue.h"
#include "app/kalvi_dialog.h"
#include "platform/win32/dpi.h"
#include "platform/win32/pictures.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_host.h"

namespace kalvi::win32 {

namespace {

// The notice that the window closes when the update ends: light on dark at
// the foot of the window, a control of the window's own.
constexpr int kClosingNoticeId = 1020;
// Also the colour of the brush made in ShowClosingNotice, so the notice's text background and its
// fill match.
constexpr ::COLORREF kNoticeBackground = RGB(0x20, 0x20, 0x20);
constexpr ::COLORREF kNoticeText = RGB(0xFF, 0xFF, 0xFF);

}  // namespace

// Picture pixels at 96 dpi to the window's current scale m_dpi; at 144 dpi, 8 becomes 12.
int Win32Host::Scaled(int v) const { return ScaleToDpi(v, m_dpi); }

// Client x 0 lies at this column of the scaled picture, so placing children subtracts it while
// painting and mouse handling add it.
int Win32Host::PictureOffset() const { return Scaled(m_pictureLeft); }

// With a picture, the outer size is the picture's less m_pictureLeft columns at each side; without
// one, the frame around a picture-sized client area.
SIZE Win32Host::WindowSizeAt(int dpi) const {
    if (m_background) {
        // Cut to the picture: its columns but the first and the last.
        const SIZE picture = BitmapSize(m_background);
        // The bitmap was loaded at m_dpi, which can differ from dpi when the system asks for the
        // size at a new scale, so it is first brought back to 96 dpi. Example: 500 x 300 at 96,
        // m_pictureLeft 2, dpi 144: 747 - 3 = 744 wide, 450 high.
        const int width = UnscaleFromDpi(picture.cx, m_dpi), height = UnscaleFromDpi(picture.cy, m_dpi);
        return SIZE{ScaleToDpi(width - m_pictureLeft, dpi) - ScaleToDpi(m_pictureLeft, dpi), ScaleToDpi(height, dpi)};
    }
    // The frame follows the window's own styles.
    const auto style = static_cast<::DWORD>(GetWindowLongPtrW(m_hwnd, GWL_STYLE));
    const auto exStyle = static_cast<::DWORD>(GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE));
    return WindowSizeForClient(ScaleToDpi(kPictureWidth, dpi), ScaleToDpi(kPictureHeight, dpi), style, exStyle, dpi);
}

void Win32Host::PlaceControl(int id, bool repaint) {
    HWND control = Control(id);
    auto place = m_places.find(id);
    if (!control || place == m_places.end()) return;
    // Every edge scaled on its own, so that what meets at one scale meets
    // at every other.
    const RECT& p = place->second;
    // m_places keeps left, top, width and height at 96 dpi; the right and bottom edges are scaled
    // from left + width, not from the width. Left 11, width 11 at 144 dpi: left 17, right 33, so a
    // neighbour starting at 22 starts at 33 too, where 17 + Scaled(11) would give 34.
    const int left = Scaled(p.left) - PictureOffset(), top = Scaled(p.top);
    const int right = Scaled(p.left + p.right) - PictureOffset(), bottom = Scaled(p.top + p.bottom);
    MoveWindow(control, left, top, right - left, bottom - top, repaint);
    // Moved, its patch of picture beneath has changed.
    if (OnThePicture(id)) RefreshUnderlay(id);
}

void Win32Host::ApplyDpi(int dpi) {
    // A non-positive dpi falls back to 96; every step below reads m_dpi.
    m_dpi = dpi > 0 ? dpi : kBaseDpi;
    HFONT font = MessageFontForDpi(m_dpi);
    // The old font is deleted only after every control has been given the new one.
    for (auto& [id, control] : m_controls) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (m_closingNotice) SendMessageW(m_closingNotice, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (m_font) DeleteObject(m_font);
    m_font = font;
    if (m_progressFont) DeleteObject(m_progressFont);
    m_progressFont = SurfaceFontForDpi(m_dpi);
    m_progressBinding.dpi = m_dpi;
    m_progressBinding.font = m_progressFont;
    m_progressShown.reset();
    // Bound only while a controller exists, unbound otherwise.
    if (HWND progress = Control(IDC_PROCESS)) BindProgress(progress, m_dialog ? &m_progressBinding : nullptr);

    for (auto& [id, lamp] : m_lampPictures) {
        HBITMAP picture = LoadPicture(lamp.pictureId, m_dpi);
        // The new bitmap is set before the old is deleted, as the static shows the old one until
        // then.
        SendMessageW(Control(id), STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
        if (lamp.bitmap) DeleteObject(lamp.bitmap);
        lamp.bitmap = picture;
    }
    for (auto& [id, button] : m_buttons) {
        DeleteObject(button.normal);
        DeleteObject(button.pressed);
        button.normal = LoadPicture(button.normalId, m_dpi);
        button.pressed = LoadPicture(button.pressedId, m_dpi);
    }
    if (m_background) {
        // On a failed load the previous picture stays, at its old scale.
        if (HBITMAP picture = LoadPicture(IDB_BACKGROUND, m_dpi)) {
            DeleteObject(m_background);
            m_background = picture;
        }
    }
    if (m_bigIcon) SetIcon(IDR_MAINFRAME);

    // Taken after the background is reloaded, since WindowSizeAt reads the bitmap as being at
    // m_dpi.
    const SIZE size = WindowSizeAt(m_dpi);
    SetWindowPos(m_hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The window is clipped to exactly the new size; the region goes to the system.
    if (m_background) SetWindowRgn(m_hwnd, CreateRectRgn(0, 0, size.cx, size.cy), TRUE);
    // Controls are placed after the window is resized, each refreshing its underlay from the new
    // background.
    for (auto& [id, control] : m_controls) PlaceControl(id, false);
    PlaceClosingNotice();
    RedrawWindow(m_hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// For WM_CTLCOLORSTATIC from the notice; the brush is made once, on the first showing.
HBRUSH Win32Host::ClosingNoticeColours(HDC dc) const {
    SetTextColor(dc, kNoticeText);
    SetBkColor(dc, kNoticeBackground);
    return m_noticeBrush;
}

bool Win32Host::ShowsClosingNotice() const { return m_closingNotice && IsWindowVisible(m_closingNotice); }

// Created on the first showing only; hiding never creates it. It is not in m_controls, so ApplyDpi
// gives it the font and places it apart.
void Win32Host::ShowClosingNotice(bool show) {
    if (!show) {
        if (m_closingNotice) ShowWindow(m_closingNotice, SW_HIDE);
        return;
    }
    if (m_destroyed || !m_hwnd) return;
    if (!m_closingNotice) {
        m_closingNotice = CreateWindowExW(0, L"STATIC", Widen(Tr(kClosingNotice)).c_str(),
                                          WS_CHILD | SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX, 0, 0, 0, 0, m_hwnd,
                                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(kClosingNoticeId)),
                                          GetModuleHandleW(nullptr), nullptr);
        if (!m_closingNotice) return;
        SendMessageW(m_closingNotice, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
        if (!m_noticeBrush) m_noticeBrush = CreateSolidBrush(kNoticeBackground);
    }
    PlaceClosingNotice();
    // Above the other children at the foot of the window.
    SetWindowPos(m_closingNotice, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    RedrawWindow(m_closingNotice, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// Created on the first call and entered in m_controls and m_places, so ApplyDpi rescales and
// places it; being on the picture it gets an underlay. Empty text hides it.
void Win32Host::ShowBoxCount(const std::string& text) {
    if (m_destroyed || !m_hwnd) return;
    HWND line = Control(kBoxCountId);
    if (!line) {
        line = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, 0, 0, 0, 0, m_hwnd,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBoxCountId)), GetModuleHandleW(nullptr),
                               nullptr);
        if (!line) return;
        SendMessageW(line, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
        m_controls[kBoxCountId] = line;
        m_places[kBoxCountId] = RECT{BOX_COUNT_BOX.x, BOX_COUNT_BOX.y, BOX_COUNT_BOX.width, BOX_COUNT_BOX.height};
        PlaceControl(kBoxCountId, false);
    }
    SetWindowTextW(line, Widen(text).c_str());
    ShowWindow(line, text.empty() ? SW_HIDE : SW_SHOWNA);
    // The picture beneath takes the old text away.
    RECT r = ChildRect(line);
    InvalidateRect(m_hwnd, &r, TRUE);
}

// Measured in m_font, so it grows with the scale. At 96 dpi, text 200 x 16 gives 216 x 22, its top
// 28 above the client's foot.
void Win32Host::PlaceClosingNotice() {
    if (!m_closingNotice) return;
    // Its text with a margin, centred at the foot of the window.
    const std::wstring text = Widen(Tr(kClosingNotice));
    SIZE extent{};
    HDC dc = GetDC(m_closingNotice);
    HGDIOBJ old = m_font ? SelectObject(dc, m_font) : nullptr;
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    if (old) SelectObject(dc, old);
    ReleaseDC(m_closingNotice, dc);
    const int w = extent.cx + 2 * Scaled(8), h = extent.cy + 2 * Scaled(3);
    RECT client;
    GetClientRect(m_hwnd, &client);
    MoveWindow(m_closingNotice, (client.right - w) / 2, client.bottom - h - Scaled(6), w, h, TRUE);
}

}  // namespace kalvi::win32
