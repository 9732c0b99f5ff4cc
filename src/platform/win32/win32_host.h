// The window front end's host on the plain Win32 API: every window
// operation of the controller on one top-level window and its child
// controls, and the route of events (clicks, keys, timer ticks, device
// changes) back into the controller, all on the thread that made it.
#pragma once

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/dialog_host.h"
#include "usb/vendor_library.h"
#include "platform/win32/progress_control.h"
#include "platform/win32/windows_api.h"

namespace kalvi {
class CKalviforQXupdateonlyDlg;
}

namespace kalvi::win32 {

class Win32Host : public DialogHost, public DeviceChangeSink {
public:
    // appTitle: the caption of message boxes that name none. The window
    // and its controls exist from here on, hidden.
    explicit Win32Host(std::string appTitle);
    ~Win32Host() override;
    Win32Host(const Win32Host&) = delete;
    Win32Host& operator=(const Win32Host&) = delete;

    // Routes the window's events to the dialog from now on.
    void Attach(CKalviforQXupdateonlyDlg* dialog);

    // Centres the window on the work area, shows it and gives the focus to
    // the first control that takes it.
    void Show();

    // Keyboard navigation of the dialog (Tab, Escape, Enter, Space) for a
    // message taken from the queue; true when it was handled and must not
    // be dispatched.
    bool PreTranslate(MSG* message);

    HWND Window() const { return m_hwnd; }
    HWND Control(int id) const;
    const std::string& AppTitle() const { return m_appTitle; }
    // The picture column that the window's first column shows: 1 once the
    // window is cut to its picture, 0 before.
    int PictureLeft() const { return m_pictureLeft; }
    // The scale the window is drawn at, in dots per inch (96: the
    // picture's own pixels).
    int Dpi() const { return m_dpi; }

    // Lets every shown window of the thread paint what waits to be painted,
    // and nothing else: no click, key, timer tick, device change or close
    // reaches the controller meanwhile; those wait in the queue and run
    // after. Called while the controller waits.
    void PaintOnly();
    // The window says that it closes once the running update ends.
    bool ShowsClosingNotice() const;

    // --- what a test (or a start-up option) puts in place of the user ---
    using MessageBoxAnswer = std::function<int(const std::string&, const std::string&, unsigned)>;
    void SetMessageBoxAnswer(MessageBoxAnswer answer) { m_messageBoxAnswer = std::move(answer); }
    // The details of the message box shown last, for tests.
    const std::string& LastMessageDetails() const { return m_lastMessageDetails; }
    using FileDialogAnswer = std::function<bool(const FileDialogSpec&, std::string*)>;
    void SetFileDialogAnswer(FileDialogAnswer answer) { m_fileDialogAnswer = std::move(answer); }
    using SaveDialogAnswer = std::function<bool(const FileDialogSpec&, const std::string&, std::string*)>;
    void SetSaveDialogAnswer(SaveDialogAnswer answer) { m_saveDialogAnswer = std::move(answer); }
    // Called with the About box once it is up; the box runs its own modal
    // loop all the same.
    void SetAboutBoxObserver(std::function<void(HWND)> observer) { m_aboutObserver = std::move(observer); }
    // The same for the list to choose from.
    void SetChoiceObserver(std::function<void(HWND)> observer) { m_choiceObserver = std::move(observer); }
    // The line with the number of attached boxes; null until first shown.
    HWND BoxCountLine() const { return Control(kBoxCountId); }
    // Called once, when the window is gone (the program quits here).
    void SetOnDestroyed(std::function<void()> f) { m_onDestroyed = std::move(f); }
    // Every new text of the progress control, one line each, as it is
    // painted (KALVI_REPORT_PROGRESS); null stops it.
    void SetProgressReport(std::FILE* out) { m_progressReport = out; }

    // Period of a running timer, 0 when stopped.
    unsigned TimerPeriod(unsigned id) const;
    int SystemMoves() const { return m_systemMoves; }
    // How often the progress control has painted itself.
    int ProgressPaints() const { return m_progressPaints; }
    bool Destroyed() const { return m_destroyed; }

    // --- DialogHost ---
    void MoveControl(int id, int x, int y, int width, int height, bool repaint) override;
    void SetControlText(int id, const std::string& text) override;
    void ShowControl(int id, bool show) override;
    void EnableControl(int id, bool enable) override;
    int GetCheck(int id) override;
    void SetCheck(int id, int state) override;
    void InvalidateControl(int id, bool erase) override;
    void SetButtonBitmaps(int id, int normalPicture, int pressedPicture) override;
    bool HasSystemMenu() override;
    void AppendSystemMenuSeparator() override;
    void AppendSystemMenuItem(unsigned commandId, const std::string& text) override;
    void SetIcon(int iconId) override;
    bool ApplyWindowShape() override;
    void MinimizeWindow() override;
    bool IsMinimized() override;
    void UpdateWindow() override;
    void DestroyWindow() override;
    void BeginSystemMove(int clientX, int clientY) override;
    void RunAboutBox() override;
    void ShowClosingNotice(bool show) override;
    void ShowBoxCount(const std::string& text) override;
    void SetTimer(unsigned id, unsigned periodMs) override;
    void KillTimer(unsigned id) override;
    using DialogHost::MessageBox;
    int MessageBox(const std::string& text, const char* caption, unsigned flags, const std::string& details) override;
    bool GetOpenFileName(const FileDialogSpec& spec, std::string* path) override;
    bool GetSaveFileName(const FileDialogSpec& spec, const std::string& suggestedName, std::string* path) override;
    int ChooseItem(const std::string& caption, const std::string& prompt, const std::vector<std::string>& items,
                   int current) override;
    void PumpOneMessage() override;
    // A close that waits for the update: nothing written yet, the update
    // stops before its first write and the window goes at once.
    long RegisterDeviceNotification() override;

    // --- DeviceChangeSink: any thread ---
    void PostDeviceChange(const DeviceChange& change) override;

private:
    struct PictureButton {
        int normalId = 0;
        int pressedId = 0;
        HBITMAP normal = nullptr;
        HBITMAP pressed = nullptr;
    };
    // A brush of the picture beneath a control, for the controls that
    // paint their own background.
    struct Underlay {
        HBITMAP bitmap = nullptr;
        HBRUSH brush = nullptr;
    };

    static constexpr const wchar_t* kWindowClass = L"KalviforQXupdateonlyWindow";
    // The line with the number of attached boxes, a control of the
    // window's own.
    static constexpr int kBoxCountId = 1021;
    // One posted message for every device change the USB layer queued.
    static constexpr UINT kDeviceChangeMessage = WM_APP + 1;
    // The picture's size, and the window's before it is cut to it.
    static constexpr int kPictureWidth = 600;
    static constexpr int kPictureHeight = 332;

    static void RegisterWindowClass();
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // The controls that paint their own background and must show the
    // picture beneath them there.
    static bool OnThePicture(int id);
    static bool IsPictureButton(int id);
    // The rectangle of a child window in its parent's client coordinates.
    static RECT ChildRect(HWND child);
    static bool CanTakeFocus(HWND control);
    LRESULT Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // While painting only: a message that would reach the controller waits
    // for the end of the wait (true: it was taken).
    bool HoldWhileQuiet(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    // Pictures, fonts and geometry for a display at dpi.
    void ApplyDpi(int dpi);
    SIZE WindowSizeAt(int dpi) const;
    // A control at its place on the picture, at the window's scale.
    void PlaceControl(int id, bool repaint);
    int Scaled(int v) const;
    // Device columns of the picture left of the window's first column.
    int PictureOffset() const;
    // The session's end refused, with its reason, exactly while the
    // controller changes a device.
    void HoldSessionEnd();
    void PlaceClosingNotice();
    // Sets dc's colours for the notice; its background brush.
    HBRUSH ClosingNoticeColours(HDC dc) const;
    // Runs a modal dialog, then gives the focus back to the control that
    // had it (or that lost it to being disabled).
    template <class Run>
    auto Modal(Run run);
    HWND FocusedControl() const;
    void OnCommand(int id, int code);
    void OnClicked(int id);
    void Cancel();
    bool Live() const;
    void PaintBackground(HDC dc);
    void PaintMinimized();
    bool DrawButton(const DRAWITEMSTRUCT& item);
    HBRUSH ControlBackground(HWND control, HDC dc);
    void RefreshUnderlay(int id);
    void ReleaseUnderlay(int id);
    void ShowSystemMenu(int screenX, int screenY);
    void DeliverQueuedDeviceChange();
    void ReportProgress(const std::string& text);

    std::string m_appTitle;
    HWND m_hwnd = nullptr;
    std::atomic<HWND> m_postTarget{nullptr};
    int m_dpi = 96;
    HFONT m_font = nullptr;
    HFONT m_progressFont = nullptr;
    HBITMAP m_background = nullptr;
    HICON m_bigIcon = nullptr;
    HICON m_smallIcon = nullptr;
    int m_pictureLeft = 0;
    std::map<int, HWND> m_controls;
    // Where the controller put each control: x, y, width, height on the
    // picture at its own size.
    std::map<int, RECT> m_places;
    std::map<int, PictureButton> m_buttons;
    std::map<int, Underlay> m_underlays;
    struct LampPicture {
        int pictureId = 0;
        HBITMAP bitmap = nullptr;
    };
    std::map<int, LampPicture> m_lampPictures;
    std::map<unsigned, unsigned> m_timers;
    HWND m_focusBeforeDeactivation = nullptr;
    HWND m_focusHome = nullptr;  // a control that lost the focus to a dialog or to being disabled
    HWND m_closingNotice = nullptr;
    HBRUSH m_noticeBrush = nullptr;
    int m_quiet = 0;  // inside PaintOnly
    bool m_sessionEndHeld = false;
    CKalviforQXupdateonlyDlg* m_dialog = nullptr;
    MessageBoxAnswer m_messageBoxAnswer;
    std::string m_lastMessageDetails;
    FileDialogAnswer m_fileDialogAnswer;
    SaveDialogAnswer m_saveDialogAnswer;
    std::function<void(HWND)> m_aboutObserver;
    std::function<void(HWND)> m_choiceObserver;
    std::function<void()> m_onDestroyed;
    ProgressBinding m_progressBinding;
    // What the progress control showed at its last paint.
    struct ProgressShown {
        int pos = 0;
        std::string text;
    };
    std::optional<ProgressShown> m_progressShown;
    int m_progressPaints = 0;
    std::FILE* m_progressReport = nullptr;
    std::string m_reportedProgress;
    bool m_progressReported = false;
    std::mutex m_queueLock;
    std::deque<DeviceChange> m_deviceChanges;
    HDEVNOTIFY m_notification = nullptr;
    bool m_registered = false;
    int m_systemMoves = 0;
    bool m_destroyed = false;
};

}  // namespace kalvi::win32
