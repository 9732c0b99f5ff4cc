// A window host without a window: it keeps the state of every control,
// the timers and the queue of device changes, and records what the dialog
// asked of it. kalvi-cli and the tests build on it.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/dialog_host.h"

namespace kalvi {
class CKalviforQXupdateonlyDlg;
}

namespace kalvi::sim {

struct ControlState {
    std::string text;
    bool visible = true;
    bool enabled = true;
    int check = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// A list the user was asked to choose from.
struct ShownChoice {
    std::string caption;
    std::string prompt;
    std::vector<std::string> items;
    int current = -1;
};

struct ShownMessage {
    std::string text;
    std::string caption;
    unsigned flags;
    std::string details;
};

class HeadlessHost : public DialogHost, public DeviceChangeSink {
public:
    explicit HeadlessHost(std::string appTitle) : m_appTitle(std::move(appTitle)) {}

    void Attach(CKalviforQXupdateonlyDlg* dialog) { m_dialog = dialog; }

    // --- what the dialog did ---
    ControlState& Control(int id) { return m_controls[id]; }
    const std::vector<std::string>& Calls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }
    const std::vector<ShownMessage>& Messages() const { return m_messages; }
    void ClearMessages() { m_messages.clear(); }
    // Period of a running timer, 0 when stopped.
    unsigned TimerPeriod(unsigned id) const;
    bool Destroyed() const { return m_destroyed; }
    bool Minimized() const { return m_minimized; }
    int AboutBoxes() const { return m_aboutBoxes; }
    bool ShowsClosingNotice() const { return m_closingNotice; }
    const std::vector<ShownChoice>& Choices() const { return m_choices; }
    // The line with the number of attached boxes; empty: not shown.
    const std::string& BoxCountLine() const { return m_boxCount; }
    const std::string& AppTitle() const { return m_appTitle; }

    // --- driving the dialog as a window would ---
    // Clicks a control: radios and the check box change their check state
    // first, as automatic buttons do. Disabled controls take no click.
    void Click(int id);
    // Delivers every queued device change.
    void DeliverDeviceChanges();
    std::size_t QueuedDeviceChanges();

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
    bool IsMinimized() override { return m_minimized; }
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
    long RegisterDeviceNotification() override;
    FrontEnd FrontEndKind() const override { return m_frontEnd; }
    // The front end this host stands in for (a window by default).
    void SetFrontEndKind(FrontEnd frontEnd) { m_frontEnd = frontEnd; }

    // --- DeviceChangeSink ---
    void PostDeviceChange(const DeviceChange& change) override;

protected:
    // How a message box is answered (IDOK, IDYES or IDNO).
    virtual int AnswerMessageBox(const ShownMessage& message) = 0;
    // The file dialog's answer; false when cancelled.
    virtual bool AnswerFileDialog(const FileDialogSpec& spec, std::string* path) = 0;
    // The save dialog's answer; false when cancelled (the default: a host
    // without a window shows no system menu).
    virtual bool AnswerSaveDialog(const FileDialogSpec& spec, const std::string& suggestedName, std::string* path) {
        (void)spec;
        (void)suggestedName;
        (void)path;
        return false;
    }
    // The index chosen from a list; -1 (the default): none chosen.
    virtual int AnswerChoice(const ShownChoice& choice) {
        (void)choice;
        return -1;
    }
    // Something else that may happen while the dialog pumps one message.
    virtual void OnPump() {}
    // The window was asked to repaint at once (progress display).
    virtual void OnRepaint() {}

    void Record(std::string call) { m_calls.push_back(std::move(call)); }
    CKalviforQXupdateonlyDlg* Dialog() { return m_dialog; }
    bool DeliverOneDeviceChange();

private:
    std::string m_appTitle;
    CKalviforQXupdateonlyDlg* m_dialog = nullptr;
    std::map<int, ControlState> m_controls;
    std::map<unsigned, unsigned> m_timers;
    std::vector<std::string> m_calls;
    std::vector<ShownMessage> m_messages;
    std::vector<ShownChoice> m_choices;
    std::string m_boxCount;
    std::mutex m_queueLock;
    std::deque<DeviceChange> m_queue;
    bool m_destroyed = false;
    bool m_minimized = false;
    bool m_closingNotice = false;
    bool m_registered = false;
    int m_aboutBoxes = 0;
    FrontEnd m_frontEnd = FrontEnd::Window;
};

}  // namespace kalvi::sim
