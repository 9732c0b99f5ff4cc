/*
 * Builds a real Win32 dialog window for tests and reads back what it shows. WindowRig ties a
 * virtual clock, a simulated world, the host window and the dialog together, answers message boxes
 * and the file dialog from its own fields, and turns poll ticks into WM_TIMER messages pumped on
 * the calling thread. Canvas is a 32-bit top-down DIB section selected into a memory DC;
 * CaptureClient and PixelsOf blit into one and read its pixels back. WhenModalShows watches from a
 * second thread for a visible window owned by the given owner, acts on it, and posts WM_QUIT to
 * the test's thread if none appears in time.
 */
#include "win32_rig.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/win32/pictures.h"
#include "platform/win32/wide.h"
#include "../rig.h"

namespace kalvi::win32test {

namespace {

// Negative height makes rows run top down, so row 0 is the top row, as Pixels.rgb expects.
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
    // The old object is kept so the destructor can select it back before deleting the bitmap.
    m_old = SelectObject(m_dc, m_bitmap);
    for (int i = 0; i < width * height; ++i) m_bits[i] = fill;
}

Canvas::~Canvas() {
    // The bitmap must be deselected before the DC and then the bitmap are deleted.
    SelectObject(m_dc, m_old);
    DeleteDC(m_dc);
    DeleteObject(m_bitmap);
}

Pixels Canvas::Read() const {
    // Flushes batched GDI drawing so the bits hold it before they are copied.
    GdiFlush();
    Pixels p{m_width, m_height, {}};
    p.rgb.assign(m_bits, m_bits + m_width * m_height);
    // Drops the top byte to match Rgb, e.g. 0xFF336699 becomes 0x336699.
    for (std::uint32_t& c : p.rgb) c &= 0xFFFFFF;
    return p;
}

Pixels CaptureClient(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    // GetClientRect's left and top are zero, so right and bottom are the width and height.
    Canvas canvas(client.right, client.bottom, 0);
    HDC dc = GetDC(window);
    BitBlt(canvas.dc(), 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
    ReleaseDC(window, dc);
    return canvas.Read();
}

Pixels PixelsOf(HBITMAP picture) {
    const SIZE size = win32::BitmapSize(picture);
    Canvas canvas(size.cx, size.cy, 0);
    // The picture is consumed: deleted after the blit. With null the blit is skipped and the
    // canvas stays filled with 0.
    if (picture) win32::BlitPicture(canvas.dc(), 0, 0, size.cx, size.cy, picture, 0, 0);
    DeleteObject(picture);
    return canvas.Read();
}

Pixels Picture(int pictureId) { return PixelsOf(win32::LoadPicture(pictureId)); }

void PumpPending() {
    MSG message;
    // Drains this thread's queue without blocking, then returns.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

const std::vector<Place>& ControlPlaces() {
    static const std::vector<Place> places = {
        {IDC_BTN_MIN, {520, 4, 28, 23}},      {IDC_BTN_UPDATE, {16, 234, 65, 25}},  {IDC_BTN_CLOSE, {554, 4, 40, 23}},
        {IDC_CHK_REPAIR, {19, 62, 20, 20}},   {IDC_RADIO_BOX, {19, 102, 20, 20}},   {IDC_RADIO_ESC, {19, 127, 20, 20}},
        {IDC_PROCESS, {92, 234, 400, 25}},    {IDC_VERSION, {106, 200, 120, 15}},   {IDC_LED_BOX_ON, {14, 290, 16, 16}},
        {IDC_LED_BOX_OFF, {14, 290, 16, 16}}, {IDC_LED_ESC_ON, {252, 290, 16, 16}}, {IDC_LED_ESC_OFF, {252, 290, 16, 16}},
        {IDC_LED_USB_ON, {465, 290, 16, 16}}, {IDC_LED_USB_OFF, {465, 290, 16, 16}},
    };
    return places;
}

WindowRig::WindowRig(const sim::SimOptions& options)
    : world(options, clock), host("kalvi"), ticks(clock, [this] { host.PaintOnly(); }) {
    // Device-change notices go to the host; the destructor clears this before the host goes away.
    world.library.SetDeviceChangeSink(&host);
    dialog = std::make_unique<CKalviforQXupdateonlyDlg>(host, world.library, ticks);
    // Set before OnInitDialog, so the dialog's first reads already wait on ticks.
    dialog->Link().readsWaitOnTicks = true;
    host.Attach(dialog.get());
    host.SetMessageBoxAnswer([this](const std::string& text, const std::string& caption, unsigned flags) {
        messages.push_back({text, caption, flags, host.LastMessageDetails()});
        // MB_YESNO under MB_TYPEMASK is answered IDYES; any other type, e.g. MB_OKCANCEL, gets
        // IDOK.
        return (flags & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
    });
    host.SetFileDialogAnswer([this](const FileDialogSpec&, std::string* path) {
        // onFileDialog runs first, while the dialog is open; an empty fileAnswer reports a cancel.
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
    // Two points convert both corners from screen to client coordinates.
    MapWindowPoints(nullptr, host.Window(), reinterpret_cast<POINT*>(&r), 2);
    // Right and bottom carry width and height; only x is shifted by PictureLeft.
    return RECT{r.left + host.PictureLeft(), r.top, r.right - r.left, r.bottom - r.top};
}

RECT WindowRig::WindowRect(int id) const {
    RECT r;
    GetWindowRect(Control(id), &r);
    MapWindowPoints(nullptr, host.Window(), reinterpret_cast<POINT*>(&r), 2);
    return RECT{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void WindowRig::MoveToDpi(int dpi) {
    constexpr UINT kGetDpiScaledSize = 0x02E4;
    SIZE size{};
    // The size the window reports for dpi; if unhandled it stays 0 by 0.
    SendMessageW(host.Window(), kGetDpiScaledSize, static_cast<WPARAM>(dpi), reinterpret_cast<LPARAM>(&size));
    // At the screen's corner, so that the whole window is on the screen
    // whatever its size.
    RECT suggested{0, 0, size.cx, size.cy};
    SendMessageW(host.Window(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    PumpPending();
}

// BM_CLICK makes the button send its own click notification to the dialog.
void WindowRig::Click(int id) { SendMessageW(Control(id), BM_CLICK, 0, 0); }

void WindowRig::Key(HWND target, WPARAM key) {
    MSG message{target, WM_KEYDOWN, key, 0, 0, {0, 0}};
    // The dialog sees the key first; only keys it does not take are translated and dispatched.
    if (!host.PreTranslate(&message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

bool WindowRig::TickUntilLinkState(int state, int maxTicks) {
    for (int i = 0; i < maxTicks; ++i) {
        // A stopped poll timer ends the wait at once with false.
        if (host.TimerPeriod(POLL_TIMER_ID) == 0) return false;
        clock.Advance(POLL_PERIOD_MS);
        SendMessageW(host.Window(), WM_TIMER, POLL_TIMER_ID, 0);
        PumpPending();
        // Checked only after a tick, so a state already reached still costs one tick; with
        // maxTicks 3 the clock advances at most 3 periods.
        if (dialog->m_nLinkState == state) return true;
    }
    return false;
}

Pixels WindowRig::Grab() {
    PumpPending();
    // Paints the invalid parts of the window and its children now, before the capture.
    RedrawWindow(host.Window(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    return CaptureClient(host.Window());
}

std::string UpdateFile(int records) {
    test::HexBuilder hex;
    for (int r = 0; r < records; ++r) {
        std::vector<BYTE> bytes;
        // Record r holds bytes r*16 to r*16+15 at address r*16; with 2 records that is 0..15 at 0
        // and 16..31 at 16.
        for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<BYTE>(r * 16 + i));
        hex.Record(0, static_cast<unsigned>(r * 16), bytes);
    }
    return hex.Eof().text;
}

std::vector<unsigned char> Broadcast(const GUID& cls, const std::wstring& name, bool terminated) {
    constexpr std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    const std::size_t chars = name.size() + (terminated ? 1 : 0);
    // Filler bytes plus one spare wchar follow the name, and dbcc_size announces only header and
    // name. For "AB" terminated, chars is 3, so dbcc_size is offset+6 in a buffer of offset+8;
    // unterminated, no null is copied.
    std::vector<unsigned char> bytes(nameOffset + chars * sizeof(wchar_t) + sizeof(wchar_t), 0xEE);
    auto* device = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
    device->dbcc_size = static_cast<::DWORD>(nameOffset + chars * sizeof(wchar_t));
    device->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    device->dbcc_reserved = 0;
    device->dbcc_classguid = cls;
    std::memcpy(device->dbcc_name, name.c_str(), chars * sizeof(wchar_t));
    return bytes;
}

namespace {

std::string Describe(HWND w) {
    wchar_t cls[128] = {}, title[256] = {};
    GetClassNameW(w, cls, 128);
    GetWindowTextW(w, title, 256);
    char owner[32];
    std::snprintf(owner, sizeof owner, "%p", static_cast<void*>(GetWindow(w, GW_OWNER)));
    return "class '" + win32::Narrow(cls) + "' title '" + win32::Narrow(title) + "' owner " + owner +
           (IsWindowVisible(w) ? " visible" : " hidden");
}

BOOL CALLBACK DescribeEach(HWND w, LPARAM out) {
    *reinterpret_cast<std::string*>(out) += "\n  " + Describe(w);
    // Nonzero keeps the enumeration going over every window of the thread.
    return 1;
}

}  // namespace

// m_thread is declared last, so every member it uses is built before the thread starts.
WhenModalShows::WhenModalShows(HWND owner, std::function<void(HWND)> act)
    : m_owner(owner), m_thread([this, act = std::move(act)] {
          const ::DWORD thread = GetWindowThreadProcessId(m_owner, nullptr);
          // Measured by the clock, not by a count of pauses: on a loaded
          // machine each pause may last far longer than asked.
          const ULONGLONG start = GetTickCount64();
          constexpr ULONGLONG kPatience = 30000;
          // Ends when Finish sets m_stop or the patience runs out.
          while (!m_stop && GetTickCount64() - start < kPatience) {
              if (HWND modal = Find(thread)) {
                  m_seen = "acted on " + Describe(modal) + " after " + std::to_string(GetTickCount64() - start) + " ms";
                  act(modal);
                  // Set only after act returns, so Acted reports an act that ran to its end.
                  m_acted = true;
                  return;
              }
              Sleep(10);
          }
          char owner[32];
          std::snprintf(owner, sizeof owner, "%p", static_cast<void*>(m_owner));
          m_seen = std::string("no visible window owned by ") + owner + " in " +
                   std::to_string(GetTickCount64() - start) + " ms" + (m_stop ? " (the modal loop had ended)" : "") +
                   "; the thread's windows:";
          EnumThreadWindows(thread, DescribeEach, reinterpret_cast<LPARAM>(&m_seen));
          // Only a timeout ends the test thread's modal loop; after Finish it is already over.
          if (!m_stop) PostThreadMessageW(thread, WM_QUIT, 0, 0);
      }) {}

WhenModalShows::~WhenModalShows() { Finish(); }

void WhenModalShows::Finish() {
    m_stop = true;
    // Joining is why Acted and Seen can read m_acted and m_seen safely. Calling Finish before a
    // window shows stops the search.
    if (m_thread.joinable()) m_thread.join();
}

bool WhenModalShows::Acted() {
    Finish();
    return m_acted;
}

std::string WhenModalShows::Seen() {
    Finish();
    return m_seen;
}

BOOL CALLBACK WhenModalShows::Visit(HWND w, LPARAM self) {
    auto* me = reinterpret_cast<WhenModalShows*>(self);
    // The owner itself is skipped; the first visible window it owns stops the enumeration.
    if (w != me->m_owner && GetWindow(w, GW_OWNER) == me->m_owner && IsWindowVisible(w)) {
        me->m_found = w;
        return 0;
    }
    return 1;
}

HWND WhenModalShows::Find(::DWORD thread) {
    // Reset each pass so an earlier match cannot linger.
    m_found = nullptr;
    EnumThreadWindows(thread, Visit, reinterpret_cast<LPARAM>(this));
    return m_found;
}

}  // namespace kalvi::win32test
