#include "platform/win32/win32_host.h"

#include "app/kalvi_dialog.h"
#include "platform/win32/device_change.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/dpi.h"
#include "platform/win32/pictures.h"
#include "platform/win32/wide.h"

namespace kalvi::win32 {

namespace {
// A window that never takes its paint cannot keep a wait painting for ever.
constexpr int kMaxPaintsAtOnce = 64;
}  // namespace

bool Win32Host::CanTakeFocus(HWND control) {
    return control && IsWindow(control) && IsWindowEnabled(control) && IsWindowVisible(control);
}

Win32Host::Win32Host(std::string appTitle) : m_appTitle(std::move(appTitle)) {
    RegisterWindowClass();
    // Until the picture is applied the window is a plain captioned one of
    // the picture's size.
    constexpr ::DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    constexpr ::DWORD exStyle = WS_EX_APPWINDOW;
    const SIZE size = WindowSizeForClient(kPictureWidth, kPictureHeight, style, exStyle, kBaseDpi);
    CreateWindowExW(exStyle, kWindowClass, Widen(APP_DIALOG_CAPTION).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                    size.cx, size.cy, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!m_hwnd) return;
    m_postTarget = m_hwnd;
    // A window of fixed size is neither sized nor maximised.
    if (HMENU menu = GetSystemMenu(m_hwnd, FALSE)) {
        DeleteMenu(menu, SC_SIZE, MF_BYCOMMAND);
        DeleteMenu(menu, SC_MAXIMIZE, MF_BYCOMMAND);
    }
    CreateControls();
    // The scale of the monitor the window opened on.
    ApplyDpi(WindowDpi(m_hwnd));
}

Win32Host::~Win32Host() {
    m_postTarget = nullptr;
    m_onDestroyed = nullptr;
    m_dialog = nullptr;
    if (HWND progress = Control(IDC_PROCESS)) BindProgress(progress, nullptr);
    if (m_notification) UnregisterDeviceNotification(m_notification);
    if (m_hwnd) ::DestroyWindow(m_hwnd);
    for (auto& [id, button] : m_buttons) {
        DeleteObject(button.normal);
        DeleteObject(button.pressed);
    }
    for (auto& [id, lamp] : m_lampPictures) DeleteObject(lamp.bitmap);
    for (auto& [id, underlay] : m_underlays) {
        DeleteObject(underlay.brush);
        DeleteObject(underlay.bitmap);
    }
    if (m_background) DeleteObject(m_background);
    if (m_font) DeleteObject(m_font);
    if (m_progressFont) DeleteObject(m_progressFont);
    if (m_noticeBrush) DeleteObject(m_noticeBrush);
}

void Win32Host::Attach(CKalviforQXupdateonlyDlg* dialog) {
    m_dialog = dialog;
    m_progressBinding.source = dialog ? &dialog->m_ctrlProcess : nullptr;
    m_progressBinding.painted = [this](const ProgressPaint& paint) {
        ++m_progressPaints;
        if (m_progressBinding.source)
            m_progressShown = ProgressShown{m_progressBinding.source->GetPos(), m_progressBinding.source->GetText()};
        ReportProgress(paint.text);
    };
    m_progressShown.reset();
    if (HWND progress = Control(IDC_PROCESS)) BindProgress(progress, &m_progressBinding);
}

bool Win32Host::Live() const { return m_dialog != nullptr && !m_destroyed && m_quiet == 0 && !m_dialog->IsClosed(); }

void Win32Host::Show() {
    if (m_destroyed || !m_hwnd) return;
    RECT area, window;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    GetWindowRect(m_hwnd, &window);
    const int w = window.right - window.left, h = window.bottom - window.top;
    SetWindowPos(m_hwnd, nullptr, area.left + (area.right - area.left - w) / 2, area.top + (area.bottom - area.top - h) / 2,
                 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(m_hwnd, SW_SHOW);
    ::UpdateWindow(m_hwnd);
    if (HWND first = Control(IDC_BTN_MIN)) SetFocus(first);
}

HWND Win32Host::Control(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

// --- controls ---

void Win32Host::MoveControl(int id, int x, int y, int width, int height, bool repaint) {
    if (!Control(id)) return;
    m_places[id] = RECT{x, y, width, height};
    PlaceControl(id, repaint);
}

void Win32Host::SetControlText(int id, const std::string& text) {
    // Picture buttons and the progress control keep the text for the
    // accessibility tools only; they never draw it.
    if (HWND control = Control(id)) SetWindowTextW(control, Widen(text).c_str());
}

void Win32Host::ShowControl(int id, bool show) {
    if (HWND control = Control(id)) ShowWindow(control, show ? SW_SHOWNA : SW_HIDE);
}

void Win32Host::EnableControl(int id, bool enable) {
    HWND control = Control(id);
    if (!control) return;
    // A control disabled while it has the focus loses it; it gets it back
    // once enabled, unless a dialog is up (the window is disabled then).
    if (!enable && GetFocus() == control) m_focusHome = control;
    EnableWindow(control, enable);
    if (enable && control == m_focusHome && IsWindowEnabled(m_hwnd)) {
        if (GetActiveWindow() == m_hwnd) SetFocus(control);
        else m_focusBeforeDeactivation = control;
        m_focusHome = nullptr;
    }
}

int Win32Host::GetCheck(int id) {
    HWND control = Control(id);
    return control && SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
}

void Win32Host::SetCheck(int id, int state) {
    if (HWND control = Control(id))
        SendMessageW(control, BM_SETCHECK, state == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED, 0);
}

void Win32Host::InvalidateControl(int id, bool erase) {
    // An update sets the progress once per page or record, mostly to the
    // percentage it shows already; painting it again each time is what
    // made an ESC update in the window slower than on the command line.
    if (id == IDC_PROCESS && m_progressShown && m_progressBinding.source &&
        m_progressShown->pos == m_progressBinding.source->GetPos() &&
        m_progressShown->text == m_progressBinding.source->GetText())
        return;
    if (HWND control = Control(id)) InvalidateRect(control, nullptr, erase);
}

void Win32Host::SetButtonBitmaps(int id, int normalPicture, int pressedPicture) {
    HWND control = Control(id);
    if (!control || !IsPictureButton(id)) return;
    PictureButton& button = m_buttons[id];
    DeleteObject(button.normal);
    DeleteObject(button.pressed);
    button.normalId = normalPicture;
    button.pressedId = pressedPicture;
    button.normal = LoadPicture(normalPicture, m_dpi);
    button.pressed = LoadPicture(pressedPicture, m_dpi);
    InvalidateRect(control, nullptr, FALSE);
}

// --- the window ---

bool Win32Host::HasSystemMenu() { return m_hwnd && GetSystemMenu(m_hwnd, FALSE) != nullptr; }

void Win32Host::AppendSystemMenuSeparator() {
    if (HMENU menu = m_hwnd ? GetSystemMenu(m_hwnd, FALSE) : nullptr) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
}

void Win32Host::AppendSystemMenuItem(unsigned commandId, const std::string& text) {
    if (HMENU menu = m_hwnd ? GetSystemMenu(m_hwnd, FALSE) : nullptr)
        AppendMenuW(menu, MF_STRING, commandId, Widen(text).c_str());
}

void Win32Host::SetIcon(int iconId) {
    if (iconId != IDR_MAINFRAME || !m_hwnd) return;
    m_bigIcon = ProgramIcon(SystemMetricForDpi(SM_CXICON, m_dpi));
    m_smallIcon = ProgramIcon(SystemMetricForDpi(SM_CXSMICON, m_dpi));
    SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_bigIcon));
    SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));
}

bool Win32Host::ApplyWindowShape() {
    if (!m_hwnd) return false;
    HBITMAP picture = LoadPicture(IDB_BACKGROUND, m_dpi);
    if (!picture) return false;
    if (m_background) DeleteObject(m_background);
    m_background = picture;

    SetWindowLongPtrW(m_hwnd, GWL_STYLE, GetWindowLongPtrW(m_hwnd, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_CAPTION));
    // The window shows the picture without its first and last column, a
    // border that the picture's own frame does not need; the controls keep
    // picture coordinates, one column right of the window's.
    m_pictureLeft = 1;
    const SIZE size = WindowSizeAt(m_dpi);
    SetWindowPos(m_hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    SetWindowRgn(m_hwnd, CreateRectRgn(0, 0, size.cx, size.cy), TRUE);
    for (auto& [id, control] : m_controls) PlaceControl(id, false);
    PlaceClosingNotice();
    InvalidateRect(m_hwnd, nullptr, TRUE);
    return true;
}

void Win32Host::MinimizeWindow() {
    if (m_hwnd) ShowWindow(m_hwnd, SW_MINIMIZE);
}

bool Win32Host::IsMinimized() { return m_hwnd && IsIconic(m_hwnd); }

void Win32Host::UpdateWindow() {
    if (m_hwnd) RedrawWindow(m_hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void Win32Host::DestroyWindow() {
    if (m_destroyed) return;
    if (m_hwnd) ::DestroyWindow(m_hwnd);
    m_destroyed = true;
}

void Win32Host::BeginSystemMove(int clientX, int clientY) {
    ++m_systemMoves;
    if (!m_hwnd) return;
    // The press on a caption that the system answers by moving the window;
    // it carries the point on the screen.
    POINT at{Scaled(clientX) - PictureOffset(), Scaled(clientY)};
    ClientToScreen(m_hwnd, &at);
    PostMessageW(m_hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
}

HWND Win32Host::FocusedControl() const {
    HWND focus = GetFocus();
    if (focus && m_hwnd && IsChild(m_hwnd, focus)) return focus;
    // The window is not active: the control that has the focus when it is.
    return m_focusBeforeDeactivation;
}

template <class Run>
auto Win32Host::Modal(Run run) {
    HoldSessionEnd();
    HWND back = m_focusHome ? m_focusHome : FocusedControl();
    auto result = run();
    if (m_destroyed || !back || !IsWindow(back)) return result;
    if (CanTakeFocus(back) && IsWindowEnabled(m_hwnd)) {
        if (GetActiveWindow() == m_hwnd) SetFocus(back);
        else m_focusBeforeDeactivation = back;
        m_focusHome = nullptr;
    } else {
        m_focusHome = back;
    }
    return result;
}

void Win32Host::RunAboutBox() {
    Modal([this] {
        RunAboutDialog(m_hwnd, m_aboutObserver);
        return 0;
    });
}

// --- timers ---

void Win32Host::SetTimer(unsigned id, unsigned periodMs) {
    if (m_destroyed || !m_hwnd) return;
    if (::SetTimer(m_hwnd, id, periodMs, nullptr)) m_timers[id] = periodMs;
}

void Win32Host::KillTimer(unsigned id) {
    if (m_hwnd) ::KillTimer(m_hwnd, id);
    m_timers.erase(id);
}

unsigned Win32Host::TimerPeriod(unsigned id) const {
    auto it = m_timers.find(id);
    return it == m_timers.end() ? 0 : it->second;
}

// --- modal interaction ---

int Win32Host::MessageBox(const std::string& text, const char* caption, unsigned flags,
                          const std::string& details) {
    const std::string title = caption ? std::string(caption) : m_appTitle;
    m_lastMessageDetails = details;
    return Modal([&] {
        if (m_messageBoxAnswer) return m_messageBoxAnswer(text, title, flags);
        return RunMessageBox(m_destroyed ? nullptr : m_hwnd, text, title, flags, details);
    });
}

bool Win32Host::GetOpenFileName(const FileDialogSpec& spec, std::string* path) {
    return Modal([&] {
        if (m_fileDialogAnswer) return m_fileDialogAnswer(spec, path);
        return RunOpenFileDialog(m_destroyed ? nullptr : m_hwnd, spec, path);
    });
}

bool Win32Host::GetSaveFileName(const FileDialogSpec& spec, const std::string& suggestedName, std::string* path) {
    return Modal([&] {
        if (m_saveDialogAnswer) return m_saveDialogAnswer(spec, suggestedName, path);
        return RunSaveFileDialog(m_destroyed ? nullptr : m_hwnd, spec, suggestedName, path);
    });
}

int Win32Host::ChooseItem(const std::string& caption, const std::string& prompt,
                          const std::vector<std::string>& items, int current) {
    return Modal([&] {
        return RunChoiceDialog(m_destroyed ? nullptr : m_hwnd, caption, prompt, items, current, m_choiceObserver);
    });
}

void Win32Host::PumpOneMessage() {
    HoldSessionEnd();
    MSG message;
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) return;
    if (message.message == WM_QUIT) {
        // Meant for the main loop, which must still see it.
        PostQuitMessage(static_cast<int>(message.wParam));
        return;
    }
    if (PreTranslate(&message)) return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

void Win32Host::PaintOnly() {
    if (m_quiet > 0) return;
    ++m_quiet;
    // Only paint messages are taken: input, timer ticks and posted messages
    // keep their places in the queue. What another thread sends arrives
    // meanwhile all the same; the window holds what of it would reach the
    // controller (HoldWhileQuiet).
    MSG message;
    for (int i = 0; i < kMaxPaintsAtOnce && PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE); ++i)
        DispatchMessageW(&message);
    --m_quiet;
}

// --- device notifications ---

long Win32Host::RegisterDeviceNotification() {
    m_registered = true;
    if (!m_notification && m_hwnd) m_notification = RegisterProgramBoxNotification(m_hwnd);
    return m_notification ? 1 : 0;
}

void Win32Host::PostDeviceChange(const DeviceChange& change) {
    // May run on the USB layer's own thread: the change waits in the queue
    // and runs on the window's thread like any other message.
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_deviceChanges.push_back(change);
    }
    if (HWND target = m_postTarget.load()) PostMessageW(target, kDeviceChangeMessage, 0, 0);
}

}  // namespace kalvi::win32
