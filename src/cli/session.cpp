#include "cli/session.h"

#include "usb/system_library.h"

namespace kalvi::cli {

Session::Session(const SessionOptions& options) : m_host(options.appTitle, options.answer, options.err) {
    if (options.simulate) {
        // Simulated time by default: every time-out of the protocol costs
        // nothing.
        if (options.simRealClock) m_simClock = std::make_unique<sim::RealClock>();
        else m_simClock = std::make_unique<sim::VirtualClock>();
        m_world = std::make_unique<sim::SimWorld>(options.sim, *m_simClock);
        m_library = &m_world->library;
        m_ticks = m_simClock.get();
    } else {
        m_realClock = std::make_unique<SteadyTickSource>();
        m_systemLibrary = CreateSystemUsbLibrary();
        m_library = m_systemLibrary.get();
        m_ticks = m_realClock.get();
    }
    m_library->SetDeviceChangeSink(&m_host);
    m_dialog = std::make_unique<CKalviforQXupdateonlyDlg>(m_host, *m_library, *m_ticks);
    m_host.Attach(m_dialog.get());
    m_dialog->OnInitDialog();
    // Arrivals from start-up are old news: discovery has just run.
    m_host.DeliverDeviceChanges();
}

Session::~Session() {
    m_host.FinishProgress();
    m_library->SetDeviceChangeSink(nullptr);
}

void Session::Tick() {
    unsigned period = m_host.TimerPeriod(POLL_TIMER_ID);
    if (period == 0) period = POLL_PERIOD_MS;
    m_ticks->WaitUntil(m_ticks->GetTickCount() + period);
    m_host.DeliverDeviceChanges();
    m_dialog->OnTimer(POLL_TIMER_ID);
}

bool Session::WaitForBox(int maxTicks, const std::function<void()>& afterTick) {
    for (int i = 0; i < maxTicks && m_dialog->IsBoxWaitingToOpen(); ++i) {
        Tick();
        if (afterTick) afterTick();
    }
    return m_dialog->m_bUsbConnected != 0;
}

bool Session::SelectAndWait(int radioId, int wantedState, int maxTicks) {
    m_host.Click(radioId);
    for (int i = 0; i < maxTicks; ++i) {
        // A box that is there but cannot be opened yet is retried by every
        // tick: give it the ticks.
        if (!m_dialog->m_bUsbConnected && !m_dialog->IsBoxWaitingToOpen()) return false;
        Tick();
        if (m_dialog->m_nLinkState == wantedState) return true;
    }
    return false;
}

}  // namespace kalvi::cli
