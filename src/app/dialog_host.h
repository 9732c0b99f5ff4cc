// The window operations that the dialog controller relies on. A front end
// (the Qt window, the console of kalvi-cli, the scripted test host)
// implements them; the controller never sees a widget.
//
// Re-entrancy: MessageBox, GetOpenFileName, GetSaveFileName, ChooseItem,
// RunAboutBox and PumpOneMessage may run nested event loops. While they
// run, the front end may deliver timer ticks, device changes and clicks to
// the controller, so the controller reads its members afresh after any of
// these calls. Every other operation returns without running any handler.
#pragma once

#include <string>
#include <vector>

#include "app/guidance.h"
#include "usb/vendor_library.h"

namespace kalvi {

// Where a window writes its line about the attached boxes, in client
// pixels: under the ESC radio, on the panel's plain blue, clear of every
// label of the picture.
struct LineBox {
    int x, y, width, height;
};
inline constexpr LineBox BOX_COUNT_BOX{19, 158, 224, 20};

struct FileDialogSpec {
    std::string defaultExtension;  // without the dot, e.g. "hex"
    std::string filter;            // "Name (*.x)|*.x|All Files (*.*)|*.*|"
};

class DialogHost {
public:
    virtual ~DialogHost() = default;

    // --- controls, by id ---
    virtual void MoveControl(int id, int x, int y, int width, int height, bool repaint) = 0;
    virtual void SetControlText(int id, const std::string& text) = 0;
    virtual void ShowControl(int id, bool show) = 0;
    virtual void EnableControl(int id, bool enable) = 0;
    virtual int GetCheck(int id) = 0;
    virtual void SetCheck(int id, int state) = 0;
    // Marks the control for repainting; erase asks for its background too.
    virtual void InvalidateControl(int id, bool erase) = 0;
    // Normal and pressed pictures of a picture button (picture ids).
    virtual void SetButtonBitmaps(int id, int normalPicture, int pressedPicture) = 0;

    // --- the window ---
    // False when the window has no system menu (step skipped).
    virtual bool HasSystemMenu() = 0;
    virtual void AppendSystemMenuSeparator() = 0;
    virtual void AppendSystemMenuItem(unsigned commandId, const std::string& text) = 0;
    // Big and small window icon, by icon resource id.
    virtual void SetIcon(int iconId) = 0;
    // Cuts the window to its painted picture; false when the picture
    // cannot be loaded (the window then keeps its frame and caption).
    virtual bool ApplyWindowShape() = 0;
    virtual void MinimizeWindow() = 0;
    virtual bool IsMinimized() = 0;
    // Repaints whatever is invalid at once.
    virtual void UpdateWindow() = 0;
    // Ends the dialog for good; the front end quits after it.
    virtual void DestroyWindow() = 0;
    // Lets the system move the window, as a press on a caption would.
    virtual void BeginSystemMove(int clientX, int clientY) = 0;
    virtual void RunAboutBox() = 0;
    // Says on the window that it closes once the update under way has
    // ended (shown), or takes that notice away (before the run's outcome
    // is shown, or the window goes). Never re-enters.
    virtual void ShowClosingNotice(bool show) { (void)show; }
    // The update journal's latest records as text, in a plain dialog with
    // a scrolling list; by default a message box with it.
    virtual void ShowUpdateHistory(const std::string& text);
    // A short line on the window, apart from every fixed text, that says
    // how many program boxes are attached; empty takes it away. Only
    // called when the text changes. Never re-enters.
    virtual void ShowBoxCount(const std::string& text) { (void)text; }

    // --- timers: ticks arrive as OnTimer(id) ---
    virtual void SetTimer(unsigned id, unsigned periodMs) = 0;
    virtual void KillTimer(unsigned id) = 0;

    // --- modal interaction (may nest event loops) ---
    // caption null: the application's title. Returns IDOK, IDYES or IDNO.
    // details: why, for whoever wants to know (the reader's reason and the
    // line of a refused file), shown apart from text; empty for none.
    virtual int MessageBox(const std::string& text, const char* caption, unsigned flags,
                           const std::string& details) = 0;
    int MessageBox(const std::string& text, const char* caption, unsigned flags) {
        return MessageBox(text, caption, flags, std::string());
    }
    // True and the chosen full path when the user confirmed.
    virtual bool GetOpenFileName(const FileDialogSpec& spec, std::string* path) = 0;
    // The save-file dialog, offering suggestedName (a file name without a
    // folder): true and the chosen full path when the user confirmed. A
    // host that lets nobody choose (a page, whose browser downloads) gives
    // a path of its own instead. May nest event loops.
    virtual bool GetSaveFileName(const FileDialogSpec& spec, const std::string& suggestedName, std::string* path) = 0;
    // The controller has written the file at a path GetSaveFileName gave:
    // a page hands it to the browser as a download. Never re-enters.
    virtual void SavedFileWritten(const std::string& path) { (void)path; }
    // Lets the user choose one of items, one line each, from a list under
    // prompt in a modal dialog titled caption, with an OK and a Cancel
    // button. current: the item selected at first (-1: none). Returns the
    // index of the chosen item, or -1 when none was chosen (cancelled,
    // closed, or a front end that cannot ask).
    virtual int ChooseItem(const std::string& caption, const std::string& prompt,
                           const std::vector<std::string>& items, int current) = 0;
    // Lets at most one pending event through (tick, device change, click).
    virtual void PumpOneMessage() = 0;
    // The user asked to stop the update under way (Ctrl-C on a terminal).
    // Asked once, just before an update sends the first command that
    // changes a device: until then stopping costs nothing, and the update
    // ends quietly. Never re-enters.
    virtual bool StopRequested() { return false; }
    // The user insists on stopping the update under way although it has
    // begun changing a device (Ctrl-C a second time, the system asking the
    // program to end). Asked after each PumpOneMessage between two pages or
    // records: the run then ends there as stopped, sending nothing more.
    // Asked on the dialog's thread, whatever thread took the request.
    // Never re-enters.
    virtual bool StopWhileWritingRequested() { return false; }

    // Whose words the hints take: a window's controls by default.
    virtual FrontEnd FrontEndKind() const { return FrontEnd::Window; }

    // --- device notifications ---
    // Starts delivering device arrivals and removals as OnDeviceChange.
    // Returns an opaque registration (0 when it failed; never tested).
    virtual long RegisterDeviceNotification() = 0;
};

}  // namespace kalvi
