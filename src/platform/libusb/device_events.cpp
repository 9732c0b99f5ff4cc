/*
 * Watches USB devices arrive and leave on a thread of its own and passes each change on in two
 * ways. The bus and address of every device that leaves go to the departure handler. Arrivals and
 * removals of program-box-class devices go to the sink. With hot-plug, libusb calls OnHotplug from
 * inside the event handling that Run drives, and present_ keeps a referenced Seen for each device
 * from its arrival to its departure. When polling, Run calls PollOnce each period, which compares
 * a fresh listing keyed by device path against seen_. The constructor fills the starting state
 * before it starts the thread, and the destructor stops and joins the thread before it releases
 * anything that thread uses.
 */
#include "platform/libusb/device_events.h"

#include <pthread.h>

#include <algorithm>

#include "platform/libusb/device_path.h"
#include "platform/libusb/trace.h"

namespace kalvi::usbx {
namespace {

// Longest stretch the event thread spends inside libusb before it looks at
// its stop flag and the poll clock again. A stop interrupts it at once, so
// this only bounds how late a poll can be.
constexpr std::chrono::milliseconds EVENT_SLICE{1000};

}  // namespace

DeviceEvents::DeviceEvents(libusb_context* ctx, bool poll, std::chrono::milliseconds pollPeriod,
                           DepartureHandler departed, const Trace& trace)
    : ctx_(ctx),
      poll_(poll || libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0),
      pollPeriod_(pollPeriod),
      departed_(std::move(departed)),
      trace_(trace) {
    // poll_ is already true wherever libusb reports no hot-plug capability, whatever the caller
    // asked; otherwise hot-plug is tried, and a failed registration falls back to polling.
    if (!poll_) {
        // No LIBUSB_HOTPLUG_ENUMERATE: the devices present at start are
        // found by the first discovery, not announced as arrivals.
        int r = libusb_hotplug_register_callback(
            ctx_, static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            LIBUSB_HOTPLUG_MATCH_ANY, &DeviceEvents::OnHotplug, this, &hotplug_);
        hotplugRegistered_ = r == LIBUSB_SUCCESS;
        if (!hotplugRegistered_) {
            trace_.Print("hot-plug registration failed: %s", libusb_error_name(r));
            poll_ = true;
        }
    }
    // With polling, seen_ becomes the baseline the first PollOnce compares with, so devices
    // already present are not posted as arrivals. With hot-plug, each present device is remembered
    // so that its later departure can still be reported.
    if (poll_) {
        seen_ = ListDevices();
    } else {
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(ctx_, &list);
        for (ssize_t i = 0; i < count; ++i) Remember(list[i]);
        // A negative count is a libusb error with no list to free. Freeing with 1 drops the list's
        // references, while Remember holds its own.
        if (count >= 0) libusb_free_device_list(list, 1);
    }
    trace_.Print("device changes by %s", poll_ ? "polling" : "hot-plug events");
    // Started last, so the thread finds poll_, seen_ and present_ already set.
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "kalvi-usb");
        Run();
    });
}

DeviceEvents::~DeviceEvents() {
    // Deregistering first keeps new hot-plug callbacks from starting. The interrupt then wakes
    // libusb_handle_events at once rather than after up to a whole slice, and the join comes
    // before present_'s references are dropped.
    if (hotplugRegistered_) libusb_hotplug_deregister_callback(ctx_, hotplug_);
    stop_ = true;
    libusb_interrupt_event_handler(ctx_);
    thread_.join();
    // Drops the references Remember took for devices still present.
    for (auto& [dev, seen] : present_) libusb_unref_device(dev);
}

DeviceEvents::Seen DeviceEvents::Look(libusb_device* dev) {
    return Seen{DevicePath(dev), libusb_get_bus_number(dev), libusb_get_device_address(dev), ClassifyForProgramBox(dev)};
}

void DeviceEvents::Remember(libusb_device* dev) {
    // A device already remembered keeps its first Seen and is not referenced twice.
    if (present_.count(dev) != 0) return;
    present_[libusb_ref_device(dev)] = Look(dev);
}

void DeviceEvents::SetSink(DeviceChangeSink* sink) {
    std::lock_guard lock(sinkMutex_);
    sink_ = sink;
}

void DeviceEvents::Run() {
    // Polling wakes at least once per period: a 250 ms period gives 250 ms slices, and a 5 s
    // period gives 1 s slices. Hot-plug needs a wakeup only to see stop_.
    const std::chrono::microseconds sliceLength = poll_ ? std::min(pollPeriod_, EVENT_SLICE) : EVENT_SLICE;
    auto nextPoll = std::chrono::steady_clock::now() + pollPeriod_;
    while (!stop_) {
        // Splits the microseconds into a timeval: 250000 becomes {0, 250000}, and 1000000 becomes
        // {1, 0}.
        timeval slice{static_cast<time_t>(sliceLength.count() / 1000000),
                      static_cast<suseconds_t>(sliceLength.count() % 1000000)};
        libusb_handle_events_timeout_completed(ctx_, &slice, nullptr);
        if (poll_ && !stop_ && std::chrono::steady_clock::now() >= nextPoll) {
            PollOnce();
            // Measured from the end of the poll, so a slow listing does not shorten the next wait.
            nextPoll = std::chrono::steady_clock::now() + pollPeriod_;
        }
    }
}

int LIBUSB_CALL DeviceEvents::OnHotplug(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* self) {
    // Runs on the event thread, inside libusb_handle_events, like every other use of present_
    // after start.
    auto* events = static_cast<DeviceEvents*>(self);
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) {
        auto it = events->present_.find(dev);
        if (it == events->present_.end()) return 0;  // never seen arrive
        const Seen was = std::move(it->second);
        events->present_.erase(it);
        // Releases the reference Remember took at arrival.
        libusb_unref_device(dev);
        // Every departure goes to the handler, whatever its class; Post then drops it unless the
        // device was of the box's class when it arrived.
        events->departed_(was.bus, was.address);
        events->Post(DBT_DEVICEREMOVECOMPLETE, was.path, was.classing);
    } else {
        // An arrival for a device already remembered is posted again, with the Seen from the first
        // time.
        events->Remember(dev);
        const Seen& is = events->present_[dev];
        events->Post(DBT_DEVICEARRIVAL, is.path, is.classing);
    }
    return 0;  // stay registered
}

DeviceEvents::DeviceMap DeviceEvents::ListDevices() {
    DeviceMap devices;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(ctx_, &list);
    for (ssize_t i = 0; i < count; ++i) {
        Seen seen = Look(list[i]);
        // Keyed by path, the name that stays the same across re-plugging in one port. A failed
        // listing gives an empty map.
        devices[seen.path] = seen;
    }
    if (count >= 0) libusb_free_device_list(list, 1);
    return devices;
}

void DeviceEvents::PollOnce() {
    DeviceMap now = ListDevices();
    // A device re-plugged within one period comes back at a new address:
    // report it as gone and arrived.
    auto same = [](const Seen& a, const Seen& b) { return a.bus == b.bus && a.address == b.address; };
    // Removals are posted before arrivals. A device at path 1-2 that moves from address 5 to
    // address 6 fails same in both loops and so gives a removal, then an arrival.
    for (const auto& [path, was] : seen_) {
        auto it = now.find(path);
        if (it == now.end() || !same(it->second, was)) {
            departed_(was.bus, was.address);
            Post(DBT_DEVICEREMOVECOMPLETE, path, was.classing);
        }
    }
    for (const auto& [path, is] : now) {
        auto it = seen_.find(path);
        if (it == seen_.end() || !same(it->second, is)) Post(DBT_DEVICEARRIVAL, path, is.classing);
    }
    seen_ = std::move(now);
}

void DeviceEvents::Post(UINT event, const std::string& path, const BoxClassing& classing) {
    const char* what = event == DBT_DEVICEARRIVAL ? "arrival" : "removal";
    // Devices outside the program box's class are traced but never reach the sink.
    if (!classing.member) {
        trace_.Print("%s %s ignored, not of the program box's class: %s", what, path.c_str(), classing.why);
        return;
    }
    trace_.Print("%s %s (%s)", what, path.c_str(), classing.why);
    // The lock is held through the call, so once SetSink has returned, no Post is still handing a
    // change to the old sink.
    std::lock_guard lock(sinkMutex_);
    if (sink_ != nullptr) sink_->PostDeviceChange(MakeDeviceChange(event, path));
}

}  // namespace kalvi::usbx
