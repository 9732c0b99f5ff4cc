// The layer's one event thread. It runs libusb's event handling, which
// completes every transfer and calls the hot-plug callbacks; the callbacks
// only post an arrival or removal to the front end's sink, for devices of
// the program box's class alone (see ClassifyForProgramBox), and tell the
// library which device left, whatever its class, so that waiters on it
// give up at once.
//
// Where libusb has no hot-plug support (or when asked), the same thread
// lists the devices every poll period and posts the differences instead.
#pragma once

#include <libusb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/libusb/device_path.h"
#include "usb/vendor_library.h"

namespace kalvi::usbx {

class Trace;

class DeviceEvents {
public:
    // Called on the event thread with the bus number and address of a
    // device that has left.
    using DepartureHandler = std::function<void(std::uint8_t bus, std::uint8_t address)>;

    DeviceEvents(libusb_context* ctx, bool poll, std::chrono::milliseconds pollPeriod, DepartureHandler departed,
                 const Trace& trace);
    // Stops the thread; no callback runs after it returns.
    ~DeviceEvents();
    DeviceEvents(const DeviceEvents&) = delete;
    DeviceEvents& operator=(const DeviceEvents&) = delete;

    // After this returns, the previous sink receives nothing more.
    void SetSink(DeviceChangeSink* sink);

private:
    struct Seen {
        std::string path;
        std::uint8_t bus = 0;
        std::uint8_t address = 0;
        // Classed when first seen: a device that has left may no longer
        // show its descriptors.
        BoxClassing classing;
    };
    using DeviceMap = std::map<std::string, Seen>;

    static int LIBUSB_CALL OnHotplug(libusb_context* ctx, libusb_device* dev, libusb_hotplug_event event,
                                     void* self);
    void Run();
    DeviceMap ListDevices();
    static Seen Look(libusb_device* dev);
    // Hot-plug: a device present now, remembered (and referenced) so that
    // its leaving is told from what was seen at its arrival.
    void Remember(libusb_device* dev);
    void PollOnce();
    void Post(UINT event, const std::string& path, const BoxClassing& classing);

    libusb_context* ctx_;
    bool poll_;
    const std::chrono::milliseconds pollPeriod_;
    DepartureHandler departed_;
    const Trace& trace_;

    std::mutex sinkMutex_;
    DeviceChangeSink* sink_ = nullptr;

    bool hotplugRegistered_ = false;
    libusb_hotplug_callback_handle hotplug_{};
    DeviceMap seen_;  // polling only; touched by the event thread after start
    // Hot-plug only; touched by the event thread after start. libusb allows
    // little in a "device left" callback (no port numbers, bus, address or
    // configuration), so a device is looked at when it arrives.
    std::map<libusb_device*, Seen> present_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kalvi::usbx
