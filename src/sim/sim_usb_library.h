// A vendor library whose devices are simulated: it enumerates them, opens
// and closes them, moves bytes with the library's time-outs on a simulated
// clock, and posts arrivals and removals when a device of the program box's
// class is plugged or pulled. What a device answers is up to its peer.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/sim_clock.h"
#include "usb/layer_facts.h"
#include "usb/open_problem.h"
#include "usb/vendor_library.h"

namespace kalvi::sim {

// The far end of a simulated device.
class SimPeer {
public:
    virtual ~SimPeer() = default;
    // One library write. False fails the write (after the write time-out);
    // bytes put into reply become readable after the reply latency.
    virtual bool OnWrite(const BYTE* data, DWORD count, std::vector<BYTE>* reply) = 0;
    // After the program has read from the device.
    virtual void AfterRead() {}
    // The device has just been plugged in (again): it powers up.
    virtual void OnPlug() {}
};

struct SimDeviceDesc {
    std::string vid = "10C4";  // any 10C4 device but the maker's serial bridges is of the box's class
    std::string pid = "EA61";
    std::string path;          // empty: one is made up
    SimPeer* peer = nullptr;   // null: a device that swallows everything
    bool failOpen = false;
    std::string openProblem;   // non-empty: opening fails, and this says why
    int lockedOpens = 0;       // this many opens fail as for want of permission, then opening works
};

struct SimWrite {
    int device;
    std::vector<BYTE> bytes;
    std::size_t replied = 0;  // bytes the device answered it with
};

class SimUsbLibrary : public VendorUsbLibrary, public UsbOpenProblem, public UsbLayerFacts {
public:
    explicit SimUsbLibrary(SimClock& clock);

    // Attaches a device at the end of the enumeration order; returns its id.
    int Plug(const SimDeviceDesc& desc);
    // Pulls a device out: its handle dies and a removal is posted.
    void Unplug(int device);
    // Pulls a device out and plugs it in again at once: the same peer at the
    // same path, a removal and then an arrival posted, a fresh handle on the
    // next open.
    void Replug(int device);
    bool IsPlugged(int device) const;
    SimDeviceDesc& Desc(int device) {
        const Lock g(m_mutex);
        return m_devices.at(device).desc;
    }
    std::string PathOf(int device) const {
        const Lock g(m_mutex);
        return m_devices.at(device).desc.path;
    }
    bool IsOpen(int device) const;
    // Handles opened and not yet closed, those of pulled devices included:
    // a program that lets a box go without closing it leaks one.
    std::size_t OpenHandles() const;

    void SetReplyLatency(std::uint32_t ms) { m_latency = ms; }
    // Traces the exchange as the system's USB layer traces its own
    // (usb_trace.h): arrivals and removals, opens, closes, every write and
    // read with its bytes. By default as KALVI_USB_DEBUG asks.
    void SetTrace(bool on) { m_trace = on; }
    void SetFailTimeouts(bool fail) { m_failTimeouts = fail; }
    // Every count, or every device string, fails from now on.
    void SetFailCount(bool fail) { m_failCount = fail; }
    void SetFailDeviceString(bool fail) { m_failDeviceString = fail; }
    // Runs f with every device held still: no call of the library changes
    // one (or the peers behind it) meanwhile. For reading their state
    // while other threads talk to them.
    template <class F>
    void WhileHeld(F f) {
        const Lock g(m_mutex);
        f();
    }
    // Bytes that become readable now, as if the device sent them unasked.
    void Inject(int device, const std::vector<BYTE>& bytes);

    // Every successful write, in order. Not while boxes are being updated
    // side by side.
    const std::vector<SimWrite>& Writes() const { return m_writes; }
    void ClearWrites() { m_writes.clear(); }
    DWORD ReadTimeout() const { return m_readTimeout; }
    std::size_t Pending(int device) const;

    UsbStatus GetNumDevices(DWORD* count) override;
    UsbStatus GetDeviceString(DWORD index, char* buffer, DWORD option) override;
    UsbStatus Open(DWORD index, UsbHandle* handle) override;
    UsbStatus Close(UsbHandle handle) override;
    UsbStatus Read(UsbHandle handle, BYTE* buffer, DWORD count, DWORD* got) override;
    UsbStatus Write(UsbHandle handle, const BYTE* buffer, DWORD count, DWORD* written) override;
    UsbStatus SetTimeouts(DWORD readTimeoutMs, DWORD writeTimeoutMs) override;
    UsbStatus CheckRXQueue(UsbHandle handle, DWORD* bytesWaiting, DWORD* queueStatus) override;
    void SetDeviceChangeSink(DeviceChangeSink* sink) override {
        const Lock g(m_mutex);
        m_sink = sink;
    }
    std::string LastOpenProblem() const override {
        const Lock g(m_mutex);
        return m_openProblem;
    }
    std::string LayerFacts() const override { return "simulated program box and ESC"; }

private:
    struct Queued {
        std::uint32_t at;
        BYTE byte;
    };
    struct Device {
        SimDeviceDesc desc;
        bool plugged = true;
        unsigned attachment = 0;  // counts the times it was plugged in
        UsbHandle handle = INVALID_HANDLE_VALUE;
        std::deque<Queued> rx;
    };
    // One device as the last count saw it.
    struct Counted {
        int id;
        unsigned attachment;
    };
    Device* ByHandle(UsbHandle handle);
    // The device at an index of the last count, while it is still attached
    // as it was then.
    Device* CountedDevice(DWORD index);
    std::size_t Available(const Device& d);
    void Post(UINT event, const Device& d);
    void Attach(Device& d);

    using Lock = std::lock_guard<std::recursive_mutex>;
    // Boxes updated side by side call in from a thread each; no wait for
    // the clock is made holding it.
    mutable std::recursive_mutex m_mutex;
    SimClock& m_clock;
    std::map<int, Device> m_devices;
    int m_nextDevice = 0;
    UsbHandle m_nextHandle = 0x100;
    std::uint32_t m_latency = 0;
    DWORD m_readTimeout = 500;
    DWORD m_writeTimeout = 500;
    bool m_failTimeouts = false;
    bool m_failCount = false;
    bool m_failDeviceString = false;
    std::vector<Counted> m_counted;
    // Handles of pulled devices: dead, but the program may still close them.
    std::set<UsbHandle> m_deadHandles;
    DeviceChangeSink* m_sink = nullptr;
    std::vector<SimWrite> m_writes;
    std::string m_openProblem;
    bool m_trace;
};

}  // namespace kalvi::sim
