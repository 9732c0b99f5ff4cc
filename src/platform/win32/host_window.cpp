// The window of the Win32 host: its controls, its message handling and
// its painting.
#include "app/catalogue.h"
#include "app/kalvi_dialog.h"
#include "platform/win32/device_change.h"
#include "platform/win32/dpi.h"
#include "platform/win32/pictures.h"
#include "platform/win32/progress_control.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_host.h"

namespace kalvi::win32 {

namespace {

constexpr const char* kSessionEndBlockReason =
    N_("Kalvi is updating a firmware. Stopping it now leaves the device needing a new update.");

// The framework's help command. The program has no help file, so the
// default handling has nothing to show.
constexpr int ID_HELP_COMMAND = 57670;

// The system asks a window of a scale-aware program for its size at a new
// scale before moving it there (Windows 10 1703 on).
constexpr UINT kGetDpiScaledSize = 0x02E4;

struct ControlSpec {
    int id;
    const wchar_t* windowClass;
    const wchar_t* text;
    ::DWORD style;
    int picture;  // lamps: the picture they show
};

// Template order, which is also the tab order. The check box and the radios
// are cut to their boxes: their labels are painted in the picture beside
// them. The progress control is made apart, being a class of its own.
constexpr ControlSpec kControls[] = {
    {IDC_BTN_MIN, L"BUTTON", L"MIN", BS_OWNERDRAW | WS_TABSTOP | WS_GROUP, 0},
    {IDC_BTN_UPDATE, L"BUTTON", L"UPDATE", BS_OWNERDRAW | WS_TABSTOP, 0},
    {IDC_BTN_CLOSE, L"BUTTON", L"CLOSE", BS_OWNERDRAW | WS_TABSTOP, 0},
    {IDC_CHK_REPAIR, L"BUTTON", L"", BS_AUTOCHECKBOX | WS_TABSTOP, 0},
    {IDC_RADIO_BOX, L"BUTTON", L"", BS_AUTORADIOBUTTON, 0},
    {IDC_RADIO_ESC, L"BUTTON", L"", BS_AUTORADIOBUTTON, 0},
    {IDC_PROCESS, nullptr, nullptr, WS_GROUP, 0},
    {IDC_LED_USB_ON, L"STATIC", L"", SS_BITMAP, IDB_LED_USB_ON},
    {IDC_LED_USB_OFF, L"STATIC", L"", SS_BITMAP, IDB_LED_USB_OFF},
    {IDC_LED_BOX_ON, L"STATIC", L"", SS_BITMAP, IDB_LED_BOX_ON},
    {IDC_LED_BOX_OFF, L"STATIC", L"", SS_BITMAP, IDB_LED_BOX_OFF},
    {IDC_LED_ESC_ON, L"STATIC", L"", SS_BITMAP, IDB_LED_ESC_ON},
    {IDC_LED_ESC_OFF, L"STATIC", L"", SS_BITMAP, IDB_LED_ESC_OFF},
    {IDC_VERSION, L"STATIC", L"", SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX | WS_GROUP, 0},
};

}  // namespace

void Win32Host::RegisterWindowClass() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hIcon = ProgramIcon(GetSystemMetrics(SM_CXICON));
        wc.hIconSm = ProgramIcon(GetSystemMetrics(SM_CXSMICON));
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_3DFACE + 1));
        wc.lpszClassName = kWindowClass;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
}

bool Win32Host::OnThePicture(int id) {
    return id == IDC_CHK_REPAIR || id == IDC_RADIO_BOX || id == IDC_RADIO_ESC || id == IDC_VERSION || id == kBoxCountId;
}

bool Win32Host::IsPictureButton(int id) { return id == IDC_BTN_MIN || id == IDC_BTN_UPDATE || id == IDC_BTN_CLOSE; }

RECT Win32Host::ChildRect(HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void Win32Host::CreateControls() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    for (const ControlSpec& spec : kControls) {
        HWND control = nullptr;
        if (spec.id == IDC_PROCESS) {
            control = CreateProgressControl(m_hwnd, spec.id, WS_VISIBLE | spec.style);
        } else {
            control = CreateWindowExW(0, spec.windowClass, spec.text, WS_CHILD | WS_VISIBLE | spec.style, 0, 0, 0, 0,
                                      m_hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), instance,
                                      nullptr);
        }
        if (!control) continue;
        m_controls[spec.id] = control;
        // Its picture comes with the window's scale.
        if (spec.picture) m_lampPictures[spec.id] = LampPicture{spec.picture, nullptr};
    }
}

bool Win32Host::PreTranslate(MSG* message) {
    if (!m_hwnd || m_destroyed) return false;
    if (message->message == WM_KEYDOWN && message->wParam == VK_RETURN) {
        // Enter presses the focused picture button; where no button takes
        // it, the dialog's keyboard handling ends the dialog like Escape.
        HWND focus = GetFocus();
        const int id = focus && GetParent(focus) == m_hwnd ? GetDlgCtrlID(focus) : 0;
        if (IsPictureButton(id)) {
            if (IsWindowEnabled(focus)) SendMessageW(focus, BM_CLICK, 0, 0);
            return true;
        }
    }
    return IsDialogMessageW(m_hwnd, message) != 0;
}

// --- events ---

LRESULT CALLBACK Win32Host::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* host = static_cast<Win32Host*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        host->m_hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host));
    }
    auto* host = reinterpret_cast<Win32Host*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!host) return DefWindowProcW(hwnd, message, wParam, lParam);
    return host->Handle(hwnd, message, wParam, lParam);
}

bool Win32Host::HoldWhileQuiet(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            // Dropped: the timer ticks again.
            return true;
        case WM_DEVICECHANGE: {
            // Its data lives only as long as this call: queued as a copy.
            DeviceChange change;
            if (m_registered && DeviceChangeFromMessage(wParam, lParam, &change)) PostDeviceChange(change);
            return true;
        }
        case WM_COMMAND:
        case WM_SYSCOMMAND:
        case WM_CLOSE:
        case WM_LBUTTONDOWN:
        case WM_CONTEXTMENU:
        case kDeviceChangeMessage:
            // Queued again, behind what waits already.
            PostMessageW(hwnd, message, wParam, lParam);
            return true;
        default:
            return false;
    }
}

LRESULT Win32Host::Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_quiet > 0 && HoldWhileQuiet(hwnd, message, wParam, lParam)) return message == WM_DEVICECHANGE ? TRUE : 0;
    switch (message) {
        case WM_ERASEBKGND:
            if (!m_background) break;
            PaintBackground(reinterpret_cast<HDC>(wParam));
            return 1;
        case WM_PRINTCLIENT:
            // Themed controls draw their parent's background through this.
            if (m_background) PaintBackground(reinterpret_cast<HDC>(wParam));
            return 0;
        case WM_PAINT:
            if (IsIconic(m_hwnd)) {
                PaintMinimized();
                return 0;
            }
            break;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<LRESULT>(m_bigIcon ? m_bigIcon : ProgramIcon(GetSystemMetrics(SM_CXICON)));
        case WM_CTLCOLORSTATIC:
            if (m_closingNotice && reinterpret_cast<HWND>(lParam) == m_closingNotice)
                return reinterpret_cast<LRESULT>(ClosingNoticeColours(reinterpret_cast<HDC>(wParam)));
            [[fallthrough]];
        case WM_CTLCOLORBTN:
            if (HBRUSH brush = ControlBackground(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam)))
                return reinterpret_cast<LRESULT>(brush);
            break;
        case WM_DRAWITEM:
            if (DrawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam))) return 1;
            break;
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_LBUTTONDOWN:
            // The controller works in picture coordinates, at the picture's
            // own size.
            if (Live())
                m_dialog->OnLButtonDown(UnscaleFromDpi(static_cast<short>(LOWORD(lParam)) + PictureOffset(), m_dpi),
                                        UnscaleFromDpi(static_cast<short>(HIWORD(lParam)), m_dpi));
            return 0;
        case WM_CONTEXTMENU: {
            int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
            if (x == -1 && y == -1) {
                RECT r;
                GetWindowRect(m_hwnd, &r);
                x = r.left;
                y = r.top;
            }
            ShowSystemMenu(x, y);
            return 0;
        }
        case WM_SYSCOMMAND: {
            // A window without a caption opens its system menu at its corner.
            if ((wParam & 0xFFF0) == SC_KEYMENU && lParam == L' ') {
                RECT r;
                GetWindowRect(m_hwnd, &r);
                ShowSystemMenu(r.left, r.top);
                return 0;
            }
            if (Live()) m_dialog->OnSysCommand(static_cast<unsigned>(wParam));
            // The program's own items are below the system's commands.
            if ((wParam & 0xFFF0) < 0xF000) return 0;
            break;
        }
        case WM_TIMER:
            // A tick already queued when its timer stopped is dropped.
            if (m_timers.count(static_cast<unsigned>(wParam)) && Live())
                m_dialog->OnTimer(static_cast<unsigned>(wParam));
            return 0;
        case kDeviceChangeMessage:
            DeliverQueuedDeviceChange();
            return 0;
        case WM_DEVICECHANGE: {
            DeviceChange change;
            if (m_registered && Live() && DeviceChangeFromMessage(wParam, lParam, &change))
                m_dialog->OnDeviceChange(change.event, &change);
            return 1;
        }
        case WM_CLOSE:
            Cancel();
            return 0;
        case WM_QUERYENDSESSION:
            HoldSessionEnd();
            return m_sessionEndHeld ? FALSE : TRUE;
        case WM_ACTIVATE:
            // The focus leaves with the window and comes back to the same
            // control, as in a dialog.
            if (LOWORD(wParam) == WA_INACTIVE) {
                HWND focus = GetFocus();
                m_focusBeforeDeactivation = focus && IsChild(m_hwnd, focus) ? focus : nullptr;
            } else if (!HIWORD(wParam)) {
                // A control disabled meanwhile gets the focus back once
                // enabled.
                HWND focus = m_focusBeforeDeactivation;
                if (focus && IsWindow(focus) && !IsWindowEnabled(focus)) m_focusHome = focus;
                if (!CanTakeFocus(focus)) focus = CanTakeFocus(m_focusHome) ? m_focusHome : Control(IDC_BTN_MIN);
                if (focus == m_focusHome) m_focusHome = nullptr;
                if (focus) SetFocus(focus);
            }
            return 0;
        case WM_DPICHANGED: {
            // Moved to a monitor of another scale (or the scale changed):
            // everything at the new scale, where the system suggests.
            ApplyDpi(HIWORD(wParam));
            if (const auto* suggested = reinterpret_cast<const RECT*>(lParam))
                SetWindowPos(m_hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                             suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case kGetDpiScaledSize:
            *reinterpret_cast<SIZE*>(lParam) = WindowSizeAt(static_cast<int>(wParam));
            return TRUE;
        case WM_DESTROY:
            m_sessionEndHeld = false;  // the reason goes with the window
            for (auto& [id, period] : m_timers) ::KillTimer(m_hwnd, id);
            m_timers.clear();
            m_postTarget = nullptr;
            m_destroyed = true;
            if (m_onDestroyed) m_onDestroyed();
            return 0;
        case WM_NCDESTROY:
            m_controls.clear();
            m_hwnd = nullptr;
            break;
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void Win32Host::HoldSessionEnd() {
    // A logoff or shutdown in the middle of a flash would leave the device
    // without a working firmware: while one is being changed, Windows asks
    // the window (WM_QUERYENDSESSION, refused) and shows the user this
    // reason. A file dialog or a message box of the update is no such time,
    // and the user is not kept from ending the session by one.
    const bool hold = m_hwnd != nullptr && !m_destroyed && m_dialog != nullptr && m_dialog->IsChangingDevice();
    if (hold == m_sessionEndHeld) return;
    if (hold) ShutdownBlockReasonCreate(m_hwnd, Widen(Tr(kSessionEndBlockReason)).c_str());
    else if (m_hwnd) ShutdownBlockReasonDestroy(m_hwnd);
    m_sessionEndHeld = hold;
}

void Win32Host::OnCommand(int id, int code) {
    if (id == IDOK || id == IDCANCEL) {
        // Escape, and Enter where no button takes it (the dialog's keys).
        Cancel();
        return;
    }
    if (id == ID_HELP_COMMAND) return;
    if (code == BN_CLICKED) OnClicked(id);
}

void Win32Host::OnClicked(int id) {
    if (!Live()) return;
    m_dialog->OnControlClicked(id);
    // An update may have started or ended: Windows is told whether a device
    // is being changed.
    if (id == IDC_BTN_UPDATE) HoldSessionEnd();
}

void Win32Host::Cancel() {
    if (Live()) m_dialog->OnCancel();
}

void Win32Host::ShowSystemMenu(int screenX, int screenY) {
    HMENU menu = GetSystemMenu(m_hwnd, FALSE);
    if (!menu) return;
    const bool iconic = IsIconic(m_hwnd) != 0;
    EnableMenuItem(menu, SC_RESTORE, MF_BYCOMMAND | (iconic ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(menu, SC_MOVE, MF_BYCOMMAND | (iconic ? MF_GRAYED : MF_ENABLED));
    EnableMenuItem(menu, SC_MINIMIZE, MF_BYCOMMAND | (iconic ? MF_GRAYED : MF_ENABLED));
    SetForegroundWindow(m_hwnd);
    const UINT command = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, screenX, screenY, 0, m_hwnd, nullptr));
    if (command) PostMessageW(m_hwnd, WM_SYSCOMMAND, command, 0);
}

void Win32Host::ReportProgress(const std::string& text) {
    if (!m_progressReport) return;
    if (m_progressReported && text == m_reportedProgress) return;
    m_progressReported = true;
    m_reportedProgress = text;
    std::fprintf(m_progressReport, "kalvi: progress: %s\n", text.c_str());
    std::fflush(m_progressReport);
}

void Win32Host::DeliverQueuedDeviceChange() {
    DeviceChange change;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        if (m_deviceChanges.empty()) return;
        change = std::move(m_deviceChanges.front());
        m_deviceChanges.pop_front();
    }
    if (!m_registered || !Live()) return;
    m_dialog->OnDeviceChange(change.event, &change);
}

}  // namespace kalvi::win32
