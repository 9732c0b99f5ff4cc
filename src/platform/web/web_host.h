// The page's host: every window operation of the controller on the HTML
// controls of kalvi-page.js, and the route of the page's events (clicks,
// keys, timer ticks, device changes) back into the controller. It runs in
// the program's worker and blocks there, as a desktop window's thread does;
// modal dialogs take the page's events themselves, as a window system's
// modal loop would, so ticks and device changes go on reaching the
// controller.
#pragma once

#include <map>
#include <set>
#include <string>

#include "app/dialog_host.h"
#include "platform/web/web_page.h"
#include "usb/vendor_library.h"

namespace kalvi {
class CKalviforQXupdateonlyDlg;
}

namespace kalvi::web {

class WebHost : public DialogHost, public DeviceChangeSink {
public:
    explicit WebHost(std::string appTitle) : m_appTitle(std::move(appTitle)) {}

    void Attach(CKalviforQXupdateonlyDlg* dialog) { m_dialog = dialog; }
    // Runs until the window is destroyed: waits for each event and hands it
    // to the controller.
    void Run();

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
    void SetTimer(unsigned id, unsigned periodMs) override;
    void KillTimer(unsigned id) override;
    using DialogHost::MessageBox;
    int MessageBox(const std::string& text, const char* caption, unsigned flags, const std::string& details) override;
    bool GetOpenFileName(const FileDialogSpec& spec, std::string* path) override;
    bool GetSaveFileName(const FileDialogSpec& spec, const std::string& suggestedName, std::string* path) override;
    void SavedFileWritten(const std::string& path) override;
    void ShowUpdateHistory(const std::string& text) override;
    void ShowBoxCount(const std::string& text) override;
    int ChooseItem(const std::string& caption, const std::string& prompt, const std::vector<std::string>& items,
                   int current) override;
    void PumpOneMessage() override;
    long RegisterDeviceNotification() override;
    FrontEnd FrontEndKind() const override { return FrontEnd::Browser; }

    // --- DeviceChangeSink ---
    void PostDeviceChange(const DeviceChange& change) override;

private:
    bool Live() const;
    void Dispatch(const PageEvent& event);
    // Runs the page's events until the modal of this token is answered.
    PageEvent WaitForAnswer(int token);
    void PaintDirty();
    // Tells the page when an update starts or ends.
    void NoteUpdating();

    std::string m_appTitle;
    CKalviforQXupdateonlyDlg* m_dialog = nullptr;
    std::map<int, std::pair<int, int>> m_sizes;  // control id: width, height
    std::set<int> m_dirty;
    bool m_registered = false;
    bool m_destroyed = false;
    bool m_updating = false;  // as the page was last told
};

}  // namespace kalvi::web
