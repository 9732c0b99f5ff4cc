// The window front end's host: every window operation of the controller on
// Qt widgets, and the route of events (clicks, keys, timer ticks, device
// changes) back into the controller, all on the GUI thread.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/dialog_host.h"
#include "usb/vendor_library.h"

class QDialog;
class QFileDialog;
class QLabel;
class QMenu;
class QTimer;
class QWidget;

namespace kalvi {
class CKalviforQXupdateonlyDlg;
}

namespace kalvi::qt {

class KalviWindow;
class ProgressWidget;

class QtHost : public DialogHost, public DeviceChangeSink {
public:
    // appTitle: the caption of message boxes that name none.
    explicit QtHost(QString appTitle);
    ~QtHost() override;
    QtHost(const QtHost&) = delete;
    QtHost& operator=(const QtHost&) = delete;

    // Routes the window's events to the dialog from now on.
    void Attach(CKalviforQXupdateonlyDlg* dialog);

    // Lets every shown window of the program paint what waits to be painted
    // (the window system's exposures included) and nothing else: no click,
    // key, timer tick, device change or close reaches the controller
    // meanwhile; device changes and a close are held and delivered after.
    // Called while the controller waits.
    void PaintOnly();
    // The window says that it closes once the running update ends.
    bool ShowsClosingNotice() const;

    // Centres the window on its screen, shows it and gives the focus to the
    // first control that takes it.
    void Show();

    KalviWindow* Window() const { return m_window.get(); }
    QWidget* Control(int id) const;
    QMenu* SystemMenu() const { return m_menu.get(); }
    const QString& AppTitle() const { return m_appTitle; }

    // --- what a test (or a start-up option) puts in place of the user ---
    // Answers message boxes instead of showing them: (text, caption, flags)
    // with the caption already resolved; returns IDOK, IDYES or IDNO.
    using MessageBoxAnswer = std::function<int(const std::string&, const std::string&, unsigned)>;
    void SetMessageBoxAnswer(MessageBoxAnswer answer) { m_messageBoxAnswer = std::move(answer); }
    // The details of the last message box, as its "Show Details..." gives them.
    const std::string& LastMessageDetails() const { return m_lastMessageDetails; }
    // Answers the open-file dialog instead of showing it.
    using FileDialogAnswer = std::function<bool(const FileDialogSpec&, std::string*)>;
    void SetFileDialogAnswer(FileDialogAnswer answer) { m_fileDialogAnswer = std::move(answer); }
    // Runs the save-file dialog instead of its own modal loop (a test fills
    // it in and accepts or rejects it).
    void SetSaveDialogRunner(std::function<void(QFileDialog&)> runner) { m_saveRunner = std::move(runner); }
    // Runs the About box instead of its own modal loop.
    void SetAboutBoxRunner(std::function<void(QDialog&)> runner) { m_aboutRunner = std::move(runner); }
    // The same for the update history dialog.
    void SetHistoryRunner(std::function<void(QDialog&)> runner) { m_historyRunner = std::move(runner); }
    // The same for the list to choose from.
    void SetChoiceRunner(std::function<void(QDialog&)> runner) { m_choiceRunner = std::move(runner); }
    // The line with the number of attached boxes; null until first shown.
    QLabel* BoxCountLine() const { return m_boxCount; }
    // Called once the window is gone (the program quits here).
    void SetOnDestroyed(std::function<void()> f) { m_onDestroyed = std::move(f); }
    // Called once, when the window's picture is first painted.
    void SetOnFirstPaint(std::function<void()> f);

    // A tick as the running timer of that id would deliver it; false when
    // the timer is not running.
    bool FireTimer(unsigned id);
    // Period of a running timer, 0 when stopped.
    unsigned TimerPeriod(unsigned id) const;
    int SystemMoves() const { return m_systemMoves; }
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
    bool HasSystemMenu() override { return true; }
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
    void ShowUpdateHistory(const std::string& text) override;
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
    long RegisterDeviceNotification() override;

    // --- DeviceChangeSink: any thread ---
    void PostDeviceChange(const DeviceChange& change) override;

private:
    void CreateControls();
    void OnClicked(int id);
    void OnTimeout(unsigned id);
    void DeliverDeviceChange(const DeviceChange& change);
    void Cancel();
    bool Live() const;
    // True when the event is held for later (painting only).
    bool Hold(std::function<void()> event);
    void ReleaseHeld();
    // Runs a modal dialog, then gives the focus back to the control that
    // had it (or that lost it to being disabled).
    template <class Run>
    auto Modal(Run run);

    QString m_appTitle;
    std::unique_ptr<KalviWindow> m_window;
    std::unique_ptr<QMenu> m_menu;
    std::map<int, QPointer<QWidget>> m_controls;
    ProgressWidget* m_progress = nullptr;
    std::map<unsigned, std::unique_ptr<QTimer>> m_timers;
    std::set<int> m_dirty;
    bool m_repaintAll = false;  // a dialog covered part of the window
    CKalviforQXupdateonlyDlg* m_dialog = nullptr;
    MessageBoxAnswer m_messageBoxAnswer;
    std::string m_lastMessageDetails;
    FileDialogAnswer m_fileDialogAnswer;
    std::function<void(QDialog&)> m_aboutRunner;
    std::function<void(QDialog&)> m_historyRunner;
    std::function<void(QFileDialog&)> m_saveRunner;
    QString m_saveFolder;  // where the last file was saved; empty: the documents folder
    std::function<void(QDialog&)> m_choiceRunner;
    std::function<void()> m_onDestroyed;
    int m_systemMoves = 0;
    bool m_registered = false;
    bool m_destroyed = false;
    int m_quiet = 0;  // inside PaintOnly
    // Clicks, device changes and closes that came while painting only, in
    // their order; delivered once the wait is over.
    std::vector<std::function<void()>> m_held;
    QPointer<QWidget> m_focusHome;  // a disabled control that had the focus
    QLabel* m_closingNotice = nullptr;
    QLabel* m_boxCount = nullptr;
};

}  // namespace kalvi::qt
