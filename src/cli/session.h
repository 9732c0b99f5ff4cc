// One run of the controller from the console: the USB layer (simulated or
// the system's), the clock, the console host and the dialog, started as
// the window starts it.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/kalvi_dialog.h"
#include "cli/console_host.h"
#include "sim/usb_world.h"

namespace kalvi::cli {

// Poll ticks given to a box to open, or to reach the state a command needs.
inline constexpr int kReadyTicks = 5;

struct SessionOptions {
    bool simulate = false;
    // The simulated devices on the real clock, as in the window, instead of
    // a virtual one on which every wait is instant.
    bool simRealClock = false;
    sim::SimOptions sim;
    Answer answer = Answer::Ask;
    std::string appTitle = "kalvi-cli";
    std::FILE* err = stderr;  // messages and progress
    // The ID of the one program box to use; empty: the first found.
    std::string device;
};

// The USB layer and the clock of a console run, shared by the sessions of
// the boxes it updates side by side. Arrivals and removals go to every
// session's host.
class UsbSetup : public DeviceChangeSink {
public:
    explicit UsbSetup(const SessionOptions& options);
    ~UsbSetup() override;
    UsbSetup(const UsbSetup&) = delete;
    UsbSetup& operator=(const UsbSetup&) = delete;

    VendorUsbLibrary& Library() { return m_world.Library(); }
    TickSource& Ticks() { return m_world.Ticks(); }
    sim::SimWorld* World() { return m_world.Simulated(); }
    // --sim-dump, as UsbWorld::DumpAsAsked.
    bool DumpAsAsked(std::string* error) const { return m_world.DumpAsAsked(error); }
    // The IDs of the program boxes attached now.
    std::vector<std::string> BoxIds();

    void AddSink(DeviceChangeSink* sink);
    void RemoveSink(DeviceChangeSink* sink);
    void PostDeviceChange(const DeviceChange& change) override;

private:
    sim::UsbWorld m_world;
    std::mutex m_sinksLock;
    std::vector<DeviceChangeSink*> m_sinks;
};

class Session {
public:
    // With a USB setup of its own.
    explicit Session(const SessionOptions& options);
    // On a shared one.
    Session(const SessionOptions& options, UsbSetup& usb);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    CKalviforQXupdateonlyDlg& Dialog() { return *m_dialog; }
    ConsoleHost& Host() { return m_host; }
    sim::SimWorld* World() { return m_usb->World(); }
    UsbSetup& Usb() { return *m_usb; }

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
    void Start(const SessionOptions& options);

    std::unique_ptr<UsbSetup> m_ownUsb;
    UsbSetup* m_usb = nullptr;
    ConsoleHost m_host;
    std::unique_ptr<CKalviforQXupdateonlyDlg> m_dialog;
};

}  // namespace kalvi::cli
