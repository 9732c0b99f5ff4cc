// The window is drawn while the protocol waits. The controller runs on the
// window's one thread and its waits (a reply, a pause between records, a
// read that runs into its time-out) block that thread for up to seconds;
// a window that is not drawn meanwhile looks dead. These wrappers cut every
// wait into short slices and let the window paint between them: paint only,
// never a click, a timer tick or a device change (the window front end
// holds those until the wait is over). Both window front ends use them.
#pragma once

#include <cstdint>
#include <functional>

#include "app/tick_source.h"
#include "usb/vendor_library.h"

namespace kalvi {

// How often a waiting thread lets the window paint: about one frame.
inline constexpr std::uint32_t kPaintPeriodMs = 16;

// The controller's tick source: waits as the inner one does, calling paint
// at the start of a wait and then every kPaintPeriodMs.
class PaintingTicks : public TickSource {
public:
    PaintingTicks(TickSource& inner, std::function<void()> paint);
    std::uint32_t GetTickCount() override { return m_inner.GetTickCount(); }
    void WaitUntil(std::uint32_t t) override;

private:
    TickSource& m_inner;
    std::function<void()> m_paint;
    std::uint32_t m_lastPaint = 0;
    bool m_painted = false;
    bool m_painting = false;
};

// The USB layer as the controller sees it: a read waits for its bytes on
// the painting tick source instead of inside the library, with the same
// time-out and the same outcome (on time-out the bytes that arrived are
// consumed and the status is non-zero). Everything else passes through.
class PaintingUsbLibrary : public VendorUsbLibrary {
public:
    PaintingUsbLibrary(VendorUsbLibrary& inner, TickSource& ticks) : m_inner(inner), m_ticks(ticks) {}
    UsbStatus GetNumDevices(DWORD* count) override { return m_inner.GetNumDevices(count); }
    UsbStatus GetDeviceString(DWORD index, char* buffer, DWORD option) override {
        return m_inner.GetDeviceString(index, buffer, option);
    }
    UsbStatus Open(DWORD index, UsbHandle* handle) override { return m_inner.Open(index, handle); }
    UsbStatus Close(UsbHandle handle) override { return m_inner.Close(handle); }
    UsbStatus Read(UsbHandle handle, BYTE* buffer, DWORD count, DWORD* got) override;
    UsbStatus Write(UsbHandle handle, const BYTE* buffer, DWORD count, DWORD* written) override {
        return m_inner.Write(handle, buffer, count, written);
    }
    UsbStatus SetTimeouts(DWORD readTimeoutMs, DWORD writeTimeoutMs) override;
    UsbStatus CheckRXQueue(UsbHandle handle, DWORD* bytesWaiting, DWORD* queueStatus) override {
        return m_inner.CheckRXQueue(handle, bytesWaiting, queueStatus);
    }
    void SetDeviceChangeSink(DeviceChangeSink* sink) override { m_inner.SetDeviceChangeSink(sink); }

private:
    VendorUsbLibrary& m_inner;
    TickSource& m_ticks;
    DWORD m_readTimeoutMs = 0;  // 0: not set, the library's own wait is used
};

}  // namespace kalvi
