// One run of the controller from the console: the USB layer (simulated or
// the system's), the clock, the console host and the dialog, started as
// the window starts it.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/kalvi_dialog.h"
#include "cli/console_host.h"
#include "sim/sim_world.h"

namespace kalvi::cli {

struct SessionOptions {
    bool simulate = false;
    // The simulated devices on the real clock, as in the window, instead of
    // a virtual one on which every wait is instant.
    bool simRealClock = false;
    sim::SimOptions sim;
    Answer answer = Answer::Ask;
    std::string appTitle = "kalvi-cli";
    std::FILE* err = stderr;  // messages and progress
};

class Session {
public:
    explicit Session(const SessionOptions& options);
    ~Session();

    CKalviforQXupdateonlyDlg& Dialog() { return *m_dialog; }
    ConsoleHost& Host() { return m_host; }
    sim::SimWorld* World() { return m_world.get(); }

    // Clicks a target radio and lets the poll run until the link state is
    // reached or the ticks run out. True when it was reached.
    bool SelectAndWait(int radioId, int wantedState, int maxTicks);
    // True when a box is open, after letting the poll retry for up to
    // maxTicks a box that is attached but cannot be opened yet; afterTick
    // (optional) runs after each of these ticks.
    bool WaitForBox(int maxTicks, const std::function<void()>& afterTick = {});
    // One tick of the poll timer, after its period has passed.
    void Tick();

private:
    std::unique_ptr<sim::SimClock> m_simClock;
    std::unique_ptr<TickSource> m_realClock;
    std::unique_ptr<sim::SimWorld> m_world;
    std::unique_ptr<VendorUsbLibrary> m_systemLibrary;
    TickSource* m_ticks = nullptr;
    ConsoleHost m_host;
    std::unique_ptr<CKalviforQXupdateonlyDlg> m_dialog;
    VendorUsbLibrary* m_library = nullptr;
};

}  // namespace kalvi::cli
