/*
 * Runs the dialog from the console. UsbSetup owns the USB world and clock and passes each device
 * change on to every registered sink. Session ties one ConsoleHost and one dialog to a UsbSetup,
 * either its own or a shared one. Its constructor registers the host before the dialog starts and
 * its destructor removes it, so a shared UsbSetup must outlive every Session on it. Tick,
 * WaitForBox and SelectAndWait drive the dialog's poll by hand, waiting on the setup's tick
 * source.
 */
#include "cli/session.h"

#include <algorithm>

#include "usb/box_list.h"

namespace kalvi::cli {

UsbSetup::UsbSetup(const SessionOptions& options)
    : m_world(options.simulate, options.sim,
              // Simulated time by default: every time-out of the protocol
              // costs nothing.
              options.simRealClock ? sim::SimClockKind::Real : sim::SimClockKind::Virtual) {
    // From here on the library's arrivals and removals reach this setup; the destructor clears
    // this, so none reach a destroyed object.
    Library().SetDeviceChangeSink(this);
}

UsbSetup::~UsbSetup() { Library().SetDeviceChangeSink(nullptr); }

std::vector<std::string> UsbSetup::BoxIds() {
    UsbLink link(Library(), Ticks());
    return ListProgramBoxes(link);
}

// A sink added twice gets each change twice; RemoveSink takes out every copy.
void UsbSetup::AddSink(DeviceChangeSink* sink) {
    const std::lock_guard<std::mutex> g(m_sinksLock);
    m_sinks.push_back(sink);
}

void UsbSetup::RemoveSink(DeviceChangeSink* sink) {
    const std::lock_guard<std::mutex> g(m_sinksLock);
    m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), sink), m_sinks.end());
}

void UsbSetup::PostDeviceChange(const DeviceChange& change) {
    const std::lock_guard<std::mutex> g(m_sinksLock);
    // Runs with the lock held, so a sink's PostDeviceChange must not add or remove sinks: the
    // mutex is not recursive.
    for (DeviceChangeSink* sink : m_sinks) sink->PostDeviceChange(change);
}

Session::Session(const SessionOptions& options)
    : m_ownUsb(std::make_unique<UsbSetup>(options)), m_usb(m_ownUsb.get()), m_host(options.appTitle, options.answer,
                                                                                  options.err) {
    Start(options);
}

Session::Session(const SessionOptions& options, UsbSetup& usb)
    : m_usb(&usb), m_host(options.appTitle, options.answer, options.err) {
    Start(options);
}

void Session::Start(const SessionOptions& options) {
    // Registered first, so that changes posted while the dialog starts already reach this host.
    m_usb->AddSink(&m_host);
    m_dialog = std::make_unique<CKalviforQXupdateonlyDlg>(m_host, m_usb->Library(), m_usb->Ticks());
    // Set before OnInitDialog, so the first discovery already looks for the chosen box.
    m_dialog->m_strChosenDevice = options.device;
    m_host.Attach(m_dialog.get());
    m_dialog->OnInitDialog();
    // Arrivals from start-up are old news: discovery has just run.
    m_host.DeliverDeviceChanges();
}

Session::~Session() {
    // Progress is finished while the host can still reach the setup.
    m_host.FinishProgress();
    m_usb->RemoveSink(&m_host);
}

void Session::Tick() {
    // A period of 0 falls back to POLL_PERIOD_MS, so every tick waits.
    unsigned period = m_host.TimerPeriod(POLL_TIMER_ID);
    if (period == 0) period = POLL_PERIOD_MS;
    TickSource& ticks = m_usb->Ticks();
    ticks.WaitUntil(ticks.GetTickCount() + period);
    // Changes are delivered before OnTimer, so the poll sees the boxes as they are now.
    m_host.DeliverDeviceChanges();
    m_dialog->OnTimer(POLL_TIMER_ID);
}

bool Session::WaitForBox(int maxTicks, const std::function<void()>& afterTick) {
    // Ends early once no box is waiting to open; with maxTicks 0 it only reports the connection.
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
