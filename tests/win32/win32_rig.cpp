#include "win32_rig.h"

#include "platform/win32/pictures.h"
#include "../rig.h"

namespace kalvi::win32test {

namespace {

BITMAPINFO TopDown32(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

}  // namespace

Canvas::Canvas(int width, int height, std::uint32_t fill) : m_width(width), m_height(height) {
    BITMAPINFO info = TopDown32(width, height);
    void* bits = nullptr;
    m_bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    m_bits = static_cast<std::uint32_t*>(bits);
    m_dc = CreateCompatibleDC(nullptr);
    m_old = SelectObject(m_dc, m_bitmap);
    for (int i = 0; i < width * height; ++i) m_bits[i] = fill;
}

Canvas::~Canvas() {
    SelectObject(m_dc, m_old);
    DeleteDC(m_dc);
    DeleteObject(m_bitmap);
}

Pixels Canvas::Read() const {
    GdiFlush();
    Pixels p{m_width, m_height, {}};
    p.rgb.assign(m_bits, m_bits + m_width * m_height);
    for (std::uint32_t& c : p.rgb) c &= 0xFFFFFF;
    return p;
}

Pixels CaptureClient(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    Canvas canvas(client.right, client.bottom, 0);
    HDC dc = GetDC(window);
    BitBlt(canvas.dc(), 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
    ReleaseDC(window, dc);
    return canvas.Read();
}

Pixels Picture(int pictureId) {
    HBITMAP picture = win32::LoadPicture(pictureId);
    const SIZE size = win32::BitmapSize(picture);
    Canvas canvas(size.cx, size.cy, 0);
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(memory, picture);
    BitBlt(canvas.dc(), 0, 0, size.cx, size.cy, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(picture);
    return canvas.Read();
}

void PumpPending() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

WindowRig::WindowRig(const sim::SimOptions& options) : world(options, clock), host("kalvi") {
    world.library.SetDeviceChangeSink(&host);
    dialog = std::make_unique<CKalviforQXupdateonlyDlg>(host, world.library, clock);
    host.Attach(dialog.get());
    host.SetMessageBoxAnswer([this](const std::string& text, const std::string& caption, unsigned flags) {
        messages.push_back({text, caption, flags});
        return (flags & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
    });
    host.SetFileDialogAnswer([this](const FileDialogSpec&, std::string* path) {
        if (onFileDialog) onFileDialog();
        if (fileAnswer.empty()) return false;
        *path = fileAnswer;
        return true;
    });
    host.SetOnDestroyed([this] { ++destroyed; });
    dialog->OnInitDialog();
    host.Show();
    PumpPending();
}

WindowRig::~WindowRig() {
    world.library.SetDeviceChangeSink(nullptr);
    host.Attach(nullptr);
}

RECT WindowRig::PictureRect(int id) const {
    RECT r;
    GetWindowRect(Control(id), &r);
    MapWindowPoints(nullptr, host.Window(), reinterpret_cast<POINT*>(&r), 2);
    return RECT{r.left + host.PictureLeft(), r.top, r.right - r.left, r.bottom - r.top};
}

void WindowRig::Click(int id) { SendMessageW(Control(id), BM_CLICK, 0, 0); }

void WindowRig::Key(HWND target, WPARAM key) {
    MSG message{target, WM_KEYDOWN, key, 0, 0, {0, 0}};
    if (!host.PreTranslate(&message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

bool WindowRig::TickUntilLinkState(int state, int maxTicks) {
    for (int i = 0; i < maxTicks; ++i) {
        if (host.TimerPeriod(POLL_TIMER_ID) == 0) return false;
        clock.Advance(POLL_PERIOD_MS);
        SendMessageW(host.Window(), WM_TIMER, POLL_TIMER_ID, 0);
        PumpPending();
        if (dialog->m_nLinkState == state) return true;
    }
    return false;
}

Pixels WindowRig::Grab() {
    PumpPending();
    RedrawWindow(host.Window(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    return CaptureClient(host.Window());
}

std::string UpdateFile(int records) {
    test::HexBuilder hex;
    for (int r = 0; r < records; ++r) {
        std::vector<BYTE> bytes;
        for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<BYTE>(r * 16 + i));
        hex.Record(0, static_cast<unsigned>(r * 16), bytes);
    }
    return hex.Eof().text;
}

}  // namespace kalvi::win32test
