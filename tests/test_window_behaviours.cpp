// The window behaviours' table on the headless host, the one every
// window's controller runs on when no system draws it.
#include <gtest/gtest.h>

#include "behaviours/behaviour_table.h"
#include "rig.h"

namespace kalvi::test {
namespace {

// Runs the shared window behaviours on a Rig. Start must come before any other call, since every
// method uses m_rig.
class HeadlessDriver : public WindowDriver {
public:
    void Start(const sim::SimOptions& options) override {
        m_rig = std::make_unique<Rig>(options);
        // The host is given the rig's clock before Init, so the dialog's start already reads that
        // clock.
        m_rig->host.clock = &m_rig->clock;
        m_rig->Init();
    }
    void Click(int id) override { m_rig->host.Click(id); }
    void Poll() override {
        // A tick runs only while the window lives and its poll timer is set; otherwise the clock
        // still advances by one poll period, so waits keep passing.
        if (!m_rig->host.Destroyed() && m_rig->host.TimerPeriod(POLL_TIMER_ID)) m_rig->Tick();
        else m_rig->clock.Advance(POLL_PERIOD_MS);
    }
    void ChooseFile(const std::string& path) override {
        // An empty path clears the answer, which stands for a cancelled file choice.
        if (path.empty()) m_rig->host.fileAnswer.reset();
        else m_rig->host.fileAnswer = path;
    }
    std::vector<sim::ShownMessage> Messages() override { return m_rig->host.Messages(); }
    bool Checked(int id) override { return m_rig->host.Control(id).check == BST_CHECKED; }
    bool Shown(int id) override { return m_rig->host.Control(id).visible; }
    bool Enabled(int id) override { return m_rig->host.Control(id).enabled; }
    std::string Text(int id) override {
        // The process text is read from the dialog's own control rather than from the host's
        // control record.
        return id == IDC_PROCESS ? m_rig->dlg().m_ctrlProcess.GetText() : m_rig->host.Control(id).text;
    }
    bool Closed() override { return m_rig->host.Destroyed(); }
    std::set<std::string> Tags() const override {
#ifdef _WIN32
        return {"window", "windows"};
#else
        return {"window", "linux"};
#endif
    }

private:
    std::unique_ptr<Rig> m_rig;
};

KALVI_WINDOW_BEHAVIOURS(HeadlessBehaviours, HeadlessDriver);

}  // namespace
}  // namespace kalvi::test
