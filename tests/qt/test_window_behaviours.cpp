// The window behaviours' table on the Qt window: real widgets, clicks as
// the mouse makes them, the poll's ticks through the window's timer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>

#include "../behaviours/behaviour_table.h"
#include "window_rig.h"

namespace kalvi::qttest {
namespace {

// QtDriver plays the shared window-behaviour table on a WindowRig. Start makes a new rig each
// time, so every other method needs Start to have run first.
class QtDriver : public test::WindowDriver {
public:
    void Start(const sim::SimOptions& options) override { m_rig = std::make_unique<WindowRig>(options); }
    void Click(int id) override {
        if (!Closed()) m_rig->Click(id);
    }
    void Poll() override {
        // The virtual clock moves one poll period even after the window is closed. The poll timer
        // fires only while no destroy has been counted, so a closed window gets no more ticks.
        m_rig->clock.Advance(POLL_PERIOD_MS);
        if (!Closed()) m_rig->host.FireTimer(POLL_TIMER_ID);
    }
    void ChooseFile(const std::string& path) override { m_rig->fileAnswer = path; }
    std::vector<sim::ShownMessage> Messages() override {
        std::vector<sim::ShownMessage> shown;
        for (const auto& m : m_rig->messages) shown.push_back({m.text, m.caption, m.flags, m.details});
        return shown;
    }
    bool Checked(int id) override { return static_cast<QAbstractButton*>(m_rig->Control(id))->isChecked(); }
    bool Shown(int id) override { return m_rig->Visible(id); }
    bool Enabled(int id) override { return m_rig->Control(id)->isEnabled(); }
    std::string Text(int id) override {
        // IDC_PROCESS is read through the dialog's own member. Every other id is cast to a QLabel
        // and its widget text is returned.
        if (id == IDC_PROCESS) return m_rig->Dlg().m_ctrlProcess.GetText();
        return static_cast<QLabel*>(m_rig->Control(id))->text().toStdString();
    }
    // Any destroy notification the rig counted makes the window count as closed.
    bool Closed() override { return m_rig->destroyed > 0; }
    std::set<std::string> Tags() const override { return {"window", "linux"}; }

private:
    std::unique_ptr<WindowRig> m_rig;
};

KALVI_WINDOW_BEHAVIOURS(QtBehaviours, QtDriver);

}  // namespace
}  // namespace kalvi::qttest
