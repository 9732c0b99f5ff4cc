#include "platform/web/web_host.h"

#include "app/catalogue.h"
#include "app/journal.h"
#include "app/kalvi_dialog.h"
#include "app/resource_ids.h"
#include "app/whole_file.h"

#include <sys/stat.h>

namespace kalvi::web {

namespace {
// Standard window commands of the menu that stands in for the system menu.
constexpr unsigned SC_MINIMIZE = 0xF020;
constexpr unsigned SC_CLOSE = 0xF060;
}  // namespace

bool WebHost::Live() const { return m_dialog != nullptr && !m_destroyed && !m_dialog->IsClosed(); }

void WebHost::Run() {
    while (Live()) {
        PaintDirty();
        PageTopLevel(true);
        const PageEvent event = NextPageEvent(true);
        PageTopLevel(false);
        Dispatch(event);
    }
    PageTopLevel(true);
}

void WebHost::Dispatch(const PageEvent& event) {
    if (!Live()) return;
    switch (event.kind) {
        case EventKind::Click: m_dialog->OnControlClicked(event.a); break;
        case EventKind::Timer: m_dialog->OnTimer(static_cast<unsigned>(event.a)); break;
        case EventKind::DeviceChange: {
            if (!m_registered) break;
            DeviceChange change;
            change.event = static_cast<UINT>(event.a);
            change.devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            change.classGuid = PROGRAM_BOX_INTERFACE_CLASS;
            change.name = event.text;
            m_dialog->OnDeviceChange(change.event, &change);
            break;
        }
        case EventKind::SysCommand: {
            const unsigned command = static_cast<unsigned>(event.a);
            m_dialog->OnSysCommand(command);
            if (command == SC_MINIMIZE) MinimizeWindow();
            if (command == SC_CLOSE && Live()) m_dialog->OnCancel();
            break;
        }
        case EventKind::Cancel: m_dialog->OnCancel(); break;
        case EventKind::LeftButton: m_dialog->OnLButtonDown(event.a, event.b); break;
        // An answer whose modal is no longer waiting, or nothing.
        default: break;
    }
}

PageEvent WebHost::WaitForAnswer(int token) {
    for (;;) {
        PaintDirty();
        PageEvent event = NextPageEvent(true);
        if (event.kind == EventKind::Answer && event.a == token) return event;
        Dispatch(event);
    }
}

void WebHost::NoteUpdating() {
    const bool updating = m_dialog && m_dialog->IsUpdateRunning();
    if (updating == m_updating) return;
    m_updating = updating;
    PageUpdating(updating);
}

void WebHost::PaintDirty() {
    // Every wait of an update passes here or through PumpOneMessage.
    NoteUpdating();
    std::set<int> dirty;
    dirty.swap(m_dirty);
    if (dirty.count(IDC_PROCESS) && m_dialog) {
        const auto size = m_sizes.count(IDC_PROCESS) ? m_sizes[IDC_PROCESS] : std::pair<int, int>(400, 25);
        const CProcessCtrlEx& progress = m_dialog->m_ctrlProcess;
        PagePaintProgress(progress.Layout(size.first, size.second), progress.GetPos(), progress.GetLower(),
                          progress.GetUpper());
    }
}

// --- controls ---

void WebHost::MoveControl(int id, int x, int y, int width, int height, bool) {
    m_sizes[id] = {width, height};
    PageMoveControl(id, x, y, width, height);
    m_dirty.insert(id);
}

void WebHost::SetControlText(int id, const std::string& text) { PageSetText(id, text); }
void WebHost::ShowControl(int id, bool show) { PageShowControl(id, show); }
void WebHost::EnableControl(int id, bool enable) { PageEnableControl(id, enable); }
int WebHost::GetCheck(int id) { return PageGetCheck(id); }
void WebHost::SetCheck(int id, int state) { PageSetCheck(id, state); }
void WebHost::InvalidateControl(int id, bool) { m_dirty.insert(id); }

void WebHost::SetButtonBitmaps(int id, int normalPicture, int pressedPicture) {
    PageSetButtonPictures(id, normalPicture, pressedPicture);
}

// --- the window ---

void WebHost::AppendSystemMenuSeparator() { PageAppendMenuSeparator(); }
void WebHost::AppendSystemMenuItem(unsigned commandId, const std::string& text) { PageAppendMenuItem(commandId, text); }
// The page's icon is its link rel="icon"; there is nothing to set at run time.
void WebHost::SetIcon(int) {}
bool WebHost::ApplyWindowShape() { return PageApplyShape(); }
void WebHost::MinimizeWindow() { PageMinimize(); }
bool WebHost::IsMinimized() { return PageIsMinimized(); }

// The page draws on its own thread, whatever the program is doing.
void WebHost::UpdateWindow() { PaintDirty(); }

void WebHost::DestroyWindow() {
    if (m_destroyed) return;
    m_destroyed = true;
    PageDestroy();
}

void WebHost::BeginSystemMove(int clientX, int clientY) { PageBeginMove(clientX, clientY); }

void WebHost::RunAboutBox() { WaitForAnswer(PageShowAbout()); }

// --- timers ---

void WebHost::SetTimer(unsigned id, unsigned periodMs) {
    if (!m_destroyed) PageSetTimer(id, periodMs);
}

void WebHost::KillTimer(unsigned id) { PageKillTimer(id); }

// --- modal interaction ---

int WebHost::MessageBox(const std::string& text, const char* caption, unsigned flags, const std::string& details) {
    const std::string title = caption ? std::string(caption) : m_appTitle;
    const PageEvent answer = WaitForAnswer(PageShowMessage(text, title, flags, details));
    if ((flags & MB_TYPEMASK) == MB_YESNO) return answer.b == IDYES ? IDYES : IDNO;
    return IDOK;
}

bool WebHost::GetOpenFileName(const FileDialogSpec& spec, std::string* path) {
    // The page copies the chosen file into the program's own file system;
    // the core then reads it by that path as it would any file.
    // One byte past the bound tells the core that the file is larger.
    const PageEvent answer = WaitForAnswer(
        PageShowFileChoice(spec.defaultExtension, spec.filter, static_cast<double>(MAX_WHOLE_FILE_BYTES) + 1));
    if (answer.b != IDOK || answer.text.empty()) return false;
    *path = answer.text;
    return true;
}

bool WebHost::GetSaveFileName(const FileDialogSpec&, const std::string& suggestedName, std::string* path) {
    // A page chooses no folder: the file is written in the program's own
    // file system, and the browser downloads it from there (where its
    // settings say, asking the user if they say so).
    constexpr const char* kFolder = "/saved";
    mkdir(kFolder, 0700);
    std::string name = suggestedName;
    for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
    if (name.empty() || name == "." || name == "..") name = "file";
    *path = std::string(kFolder) + "/" + name;
    return true;
}

void WebHost::SavedFileWritten(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    PageDownloadFile(path, slash == std::string::npos ? path : path.substr(slash + 1));
}

void WebHost::ShowUpdateHistory(const std::string& text) {
    // With a way to save the whole journal: the browser's storage is out of
    // the user's reach otherwise.
    WaitForAnswer(PageShowHistory(text, Tr(IDS_HISTORY_CAPTION), JournalPath()));
}

void WebHost::ShowBoxCount(const std::string& text) {
    PageShowBoxCount(text, BOX_COUNT_BOX.x, BOX_COUNT_BOX.y, BOX_COUNT_BOX.width, BOX_COUNT_BOX.height);
}

int WebHost::ChooseItem(const std::string& caption, const std::string& prompt, const std::vector<std::string>& items,
                        int current) {
    const PageEvent answer = WaitForAnswer(PageShowChoice(caption, prompt, items, current));
    return answer.b >= 0 && answer.b < static_cast<int>(items.size()) ? answer.b : -1;
}

void WebHost::PumpOneMessage() {
    NoteUpdating();
    Dispatch(NextPageEvent(false));
}

// --- device notifications ---

long WebHost::RegisterDeviceNotification() {
    m_registered = true;
    return 1;
}

void WebHost::PostDeviceChange(const DeviceChange& change) { QueueDeviceChange(change.event, change.name); }

}  // namespace kalvi::web
