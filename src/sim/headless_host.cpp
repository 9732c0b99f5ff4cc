/*
 * Stands in for a dialog's window: each DialogHost call updates the per-control map, the timer map
 * or a flag, and appends a space-joined line to the call log. Message boxes, file dialogs and list
 * choices are logged first, then answered by the virtual Answer... hooks. Device changes posted
 * from any thread wait in a locked queue. They reach the attached dialog only after
 * RegisterDeviceNotification, through DeliverDeviceChanges or PumpOneMessage; without Attach,
 * clicks are ignored and delivered changes are dropped.
 */
#include "sim/headless_host.h"

#include "app/kalvi_dialog.h"

namespace kalvi::sim {

namespace {
// Puts one space between parts, so {"SetCheck", "3", "1"} gives "SetCheck 3 1"; an empty last part
// leaves a trailing space.
std::string Join(std::initializer_list<std::string> parts) {
    std::string s;
    for (const std::string& p : parts) {
        if (!s.empty()) s += ' ';
        s += p;
    }
    return s;
}
std::string N(long v) { return std::to_string(v); }
}  // namespace

unsigned HeadlessHost::TimerPeriod(unsigned id) const {
    auto it = m_timers.find(id);
    // Ids never set or already killed read as 0, as do all ids after DestroyWindow clears the map.
    return it == m_timers.end() ? 0 : it->second;
}

void HeadlessHost::Click(int id) {
    if (!m_dialog || m_destroyed) return;
    // operator[] creates a default, enabled state for an id never seen, so an unknown control
    // takes the click.
    if (!m_controls[id].enabled) return;
    // An automatic check box changes its state itself.
    if (id == IDC_CHK_REPAIR) m_controls[id].check = m_controls[id].check ? BST_UNCHECKED : BST_CHECKED;
    m_dialog->OnControlClicked(id);
}

void HeadlessHost::ShowClosingNotice(bool show) {
    m_closingNotice = show;
    Record(Join({"ShowClosingNotice", show ? "1" : "0"}));
}

void HeadlessHost::ShowBoxCount(const std::string& text) {
    m_boxCount = text;
    Record(Join({"ShowBoxCount", text}));
}

int HeadlessHost::ChooseItem(const std::string& caption, const std::string& prompt,
                             const std::vector<std::string>& items, int current) {
    // Stored before asking, so AnswerChoice can inspect it through Choices() as well as its
    // argument.
    m_choices.push_back({caption, prompt, items, current});
    Record(Join({"ChooseItem", caption}));
    const int chosen = AnswerChoice(m_choices.back());
    // An answer outside the list, such as 3 for three items, is turned into -1, the same as no
    // choice.
    return chosen >= 0 && chosen < static_cast<int>(items.size()) ? chosen : -1;
}

bool HeadlessHost::DeliverOneDeviceChange() {
    DeviceChange change;
    {
        std::lock_guard<std::mutex> g(m_queueLock);
        // Until RegisterDeviceNotification, changes stay queued and the caller is told nothing was
        // delivered.
        if (m_queue.empty() || !m_registered) return false;
        change = m_queue.front();
        m_queue.pop_front();
    }
    // Called outside the lock so the dialog's handler can post further changes without
    // deadlocking; a change popped while no dialog is attached, or after DestroyWindow, is lost
    // but still counts as delivered.
    if (m_dialog && !m_destroyed) m_dialog->OnDeviceChange(change.event, &change);
    return true;
}

void HeadlessHost::DeliverDeviceChanges() {
    // Also delivers changes posted by the handlers themselves, stopping only when the queue is
    // empty.
    while (DeliverOneDeviceChange()) {
    }
}

std::size_t HeadlessHost::QueuedDeviceChanges() {
    std::lock_guard<std::mutex> g(m_queueLock);
    return m_queue.size();
}

void HeadlessHost::PostDeviceChange(const DeviceChange& change) {
    std::lock_guard<std::mutex> g(m_queueLock);
    m_queue.push_back(change);
}

void HeadlessHost::MoveControl(int id, int x, int y, int width, int height, bool) {
    ControlState& c = m_controls[id];
    c.x = x;
    c.y = y;
    c.width = width;
    c.height = height;
    Record(Join({"MoveControl", N(id), N(x), N(y), N(width), N(height)}));
}

void HeadlessHost::SetControlText(int id, const std::string& text) {
    m_controls[id].text = text;
    Record(Join({"SetControlText", N(id), text}));
}

void HeadlessHost::ShowControl(int id, bool show) {
    m_controls[id].visible = show;
    Record(Join({"ShowControl", N(id), show ? "1" : "0"}));
}

void HeadlessHost::EnableControl(int id, bool enable) {
    m_controls[id].enabled = enable;
    Record(Join({"EnableControl", N(id), enable ? "1" : "0"}));
}

// An id never set reads 0, and gains a default entry.
int HeadlessHost::GetCheck(int id) { return m_controls[id].check; }

void HeadlessHost::SetCheck(int id, int state) {
    m_controls[id].check = state;
    Record(Join({"SetCheck", N(id), N(state)}));
}

void HeadlessHost::InvalidateControl(int id, bool erase) {
    Record(Join({"InvalidateControl", N(id), erase ? "1" : "0"}));
}

void HeadlessHost::SetButtonBitmaps(int id, int normalPicture, int pressedPicture) {
    Record(Join({"SetButtonBitmaps", N(id), N(normalPicture), N(pressedPicture)}));
}

void HeadlessHost::AppendSystemMenuSeparator() { Record("AppendSystemMenuSeparator"); }

void HeadlessHost::AppendSystemMenuItem(unsigned commandId, const std::string& text) {
    Record(Join({"AppendSystemMenuItem", N(commandId), text}));
}

void HeadlessHost::SetIcon(int iconId) { Record(Join({"SetIcon", N(iconId)})); }

bool HeadlessHost::ApplyWindowShape() {
    Record("ApplyWindowShape");
    return true;
}

void HeadlessHost::MinimizeWindow() {
    m_minimized = true;
    Record("MinimizeWindow");
}

void HeadlessHost::UpdateWindow() {
    Record("UpdateWindow");
    OnRepaint();
}

void HeadlessHost::DestroyWindow() {
    // Timers go with the window, so TimerPeriod then reports every timer stopped.
    m_destroyed = true;
    m_timers.clear();
    Record("DestroyWindow");
}

void HeadlessHost::BeginSystemMove(int clientX, int clientY) { Record(Join({"BeginSystemMove", N(clientX), N(clientY)})); }

void HeadlessHost::RunAboutBox() {
    ++m_aboutBoxes;
    Record("RunAboutBox");
}

void HeadlessHost::SetTimer(unsigned id, unsigned periodMs) {
    m_timers[id] = periodMs;
    Record(Join({"SetTimer", N(id), N(periodMs)}));
}

void HeadlessHost::KillTimer(unsigned id) {
    m_timers.erase(id);
    Record(Join({"KillTimer", N(id)}));
}

int HeadlessHost::MessageBox(const std::string& text, const char* caption, unsigned flags,
                             const std::string& details) {
    // A null caption falls back to the title given at construction.
    ShownMessage message{text, caption ? caption : m_appTitle, flags, details};
    m_messages.push_back(message);
    Record(Join({"MessageBox", text}));
    return AnswerMessageBox(message);
}

bool HeadlessHost::GetOpenFileName(const FileDialogSpec& spec, std::string* path) {
    Record(Join({"GetOpenFileName", spec.defaultExtension}));
    return AnswerFileDialog(spec, path);
}

bool HeadlessHost::GetSaveFileName(const FileDialogSpec& spec, const std::string& suggestedName, std::string* path) {
    Record(Join({"GetSaveFileName", spec.defaultExtension, suggestedName}));
    return AnswerSaveDialog(spec, suggestedName, path);
}

void HeadlessHost::PumpOneMessage() {
    // A queued device change takes the whole pump; OnPump runs only when none was delivered.
    if (DeliverOneDeviceChange()) return;
    OnPump();
}

long HeadlessHost::RegisterDeviceNotification() {
    m_registered = true;
    Record("RegisterDeviceNotification");
    // Nonzero so callers can treat registration as succeeded.
    return 1;
}

}  // namespace kalvi::sim
