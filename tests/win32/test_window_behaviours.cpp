// The window behaviours' table on the Win32 window: real windows, clicks
// as the buttons report them, the poll's ticks as timer messages.
#include <gtest/gtest.h>

#include "../behaviours/behaviour_table.h"
#include "platform/win32/wide.h"
#include "win32_rig.h"

namespace kalvi::win32test {
namespace {

// Drives the shared window-behaviour table through a WindowRig; every call but Start, ChooseFile
// aside, reads m_rig, so Start must run first.
class Win32Driver : public test::WindowDriver {
public:
    void Start(const sim::SimOptions& options) override { m_rig = std::make_unique<WindowRig>(options); }
    void Click(int id) override {
        // A click on a closed window is dropped, but pending messages are still pumped.
        if (!Closed()) m_rig->Click(id);
        PumpPending();
    }
    void Poll() override {
        // Virtual time advances even when the window is closed or the poll timer is stopped; only
        // then is the timer message skipped.
        m_rig->clock.Advance(POLL_PERIOD_MS);
        if (Closed() || m_rig->host.TimerPeriod(POLL_TIMER_ID) == 0) return;
        SendMessageW(m_rig->host.Window(), WM_TIMER, POLL_TIMER_ID, 0);
        PumpPending();
    }
    void ChooseFile(const std::string& path) override { m_rig->fileAnswer = path; }
    std::vector<sim::ShownMessage> Messages() override {
        std::vector<sim::ShownMessage> shown;
        for (const auto& m : m_rig->messages) shown.push_back({m.text, m.caption, m.flags, m.details});
        return shown;
    }
    bool Checked(int id) override { return m_rig->host.GetCheck(id) == BST_CHECKED; }
    bool Shown(int id) override { return (GetWindowLongW(m_rig->Control(id), GWL_STYLE) & WS_VISIBLE) != 0; }
    bool Enabled(int id) override { return IsWindowEnabled(m_rig->Control(id)) != 0; }
    std::string Text(int id) override {
        // The process control's text comes from the dialog's own control object, not the window
        // text.
        if (id == IDC_PROCESS) return m_rig->Dlg().m_ctrlProcess.GetText();
        wchar_t buffer[256] = {};
        // Text longer than 255 characters is cut off by the fixed buffer.
        GetWindowTextW(m_rig->Control(id), buffer, 256);
        return win32::Narrow(buffer);
    }
    // Closed once the host has reported at least one destruction.
    bool Closed() override { return m_rig->destroyed > 0; }
    std::set<std::string> Tags() const override { return {"window", "windows"}; }

private:
    std::unique_ptr<WindowRig> m_rig;
};

// Instantiates every behaviour of the table for this driver.
KALVI_WINDOW_BEHAVIOURS(Win32Behaviours, Win32Driver);

}  // namespace
}  // namespace kalvi::win32test
