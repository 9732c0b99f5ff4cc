#include "sim/sim_usb_library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kalvi::sim {

int SimUsbLibrary::Plug(const SimDeviceDesc& desc) {
    int id = m_nextDevice++;
    Device d;
    d.desc = desc;
    if (d.desc.path.empty()) {
        char path[64];
        std::snprintf(path, sizeof path, "sim-usb:1-%d", id + 1);
        d.desc.path = path;
    }
    auto& stored = m_devices[id] = d;
    Post(DBT_DEVICEARRIVAL, stored);
    return id;
}

void SimUsbLibrary::Unplug(int device) {
    auto it = m_devices.find(device);
    if (it == m_devices.end() || !it->second.plugged) return;
    // The handle stays allocated but dead until the program closes it.
    it->second.plugged = false;
    it->second.rx.clear();
    Post(DBT_DEVICEREMOVECOMPLETE, it->second);
}

bool SimUsbLibrary::IsPlugged(int device) const {
    auto it = m_devices.find(device);
    return it != m_devices.end() && it->second.plugged;
}

bool SimUsbLibrary::IsOpen(int device) const {
    auto it = m_devices.find(device);
    return it != m_devices.end() && it->second.plugged && it->second.handle != INVALID_HANDLE_VALUE;
}

void SimUsbLibrary::Inject(int device, const std::vector<BYTE>& bytes) {
    Device& d = m_devices.at(device);
    for (BYTE b : bytes) d.rx.push_back({m_clock.Now(), b});
}

std::size_t SimUsbLibrary::Pending(int device) const { return m_devices.at(device).rx.size(); }

void SimUsbLibrary::Post(UINT event, const Device& d) {
    if (!m_sink) return;
    DeviceChange change;
    change.event = event;
    change.devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    bool box = d.desc.vid == "10C4" && d.desc.pid == "EA61";
    change.classGuid = box ? PROGRAM_BOX_INTERFACE_CLASS : GENERIC_USB_INTERFACE_CLASS;
    change.name = d.desc.path;
    m_sink->PostDeviceChange(change);
}

std::vector<int> SimUsbLibrary::PluggedOrder() const {
    std::vector<int> order;
    for (const auto& [id, d] : m_devices)
        if (d.plugged) order.push_back(id);
    return order;
}

SimUsbLibrary::Device* SimUsbLibrary::ByHandle(UsbHandle handle) {
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    for (auto& [id, d] : m_devices)
        if (d.plugged && d.handle == handle) return &d;
    return nullptr;
}

std::size_t SimUsbLibrary::Available(const Device& d) {
    std::uint32_t now = m_clock.Now();
    std::size_t n = 0;
    for (const Queued& q : d.rx) {
        if (static_cast<std::int32_t>(now - q.at) < 0) break;
        ++n;
    }
    return n;
}

UsbStatus SimUsbLibrary::GetNumDevices(DWORD* count) {
    m_openProblem.clear();
    *count = static_cast<DWORD>(PluggedOrder().size());
    return USB_SUCCESS;
}

UsbStatus SimUsbLibrary::GetDeviceString(DWORD index, char* buffer, DWORD option) {
    std::vector<int> order = PluggedOrder();
    if (index >= order.size()) return USB_FAILURE;
    const SimDeviceDesc& desc = m_devices[order[index]].desc;
    const std::string* text = nullptr;
    switch (option) {
        case DEVICE_STRING_PATH: text = &desc.path; break;
        case DEVICE_STRING_VID: text = &desc.vid; break;
        case DEVICE_STRING_PID: text = &desc.pid; break;
        default: return USB_FAILURE;
    }
    std::size_t n = std::min<std::size_t>(text->size(), DEVICE_STRING_SIZE - 1);
    std::memcpy(buffer, text->data(), n);
    buffer[n] = '\0';
    return USB_SUCCESS;
}

UsbStatus SimUsbLibrary::Open(DWORD index, UsbHandle* handle) {
    std::vector<int> order = PluggedOrder();
    if (index >= order.size()) return USB_FAILURE;
    Device& d = m_devices[order[index]];
    if (!d.desc.openProblem.empty()) m_openProblem = d.desc.openProblem;
    if (d.desc.failOpen || !d.desc.openProblem.empty()) return USB_FAILURE;
    if (d.handle == INVALID_HANDLE_VALUE) {
        d.handle = m_nextHandle++;
        d.rx.clear();
    }
    *handle = d.handle;
    m_openProblem.clear();
    return USB_SUCCESS;
}

UsbStatus SimUsbLibrary::Close(UsbHandle handle) {
    if (handle == INVALID_HANDLE_VALUE) return USB_FAILURE;
    // A vanished device's handle can still be released.
    for (auto& [id, d] : m_devices) {
        if (d.handle != handle) continue;
        d.handle = INVALID_HANDLE_VALUE;
        d.rx.clear();
        return USB_SUCCESS;
    }
    return USB_FAILURE;
}

UsbStatus SimUsbLibrary::Read(UsbHandle handle, BYTE* buffer, DWORD count, DWORD* got) {
    *got = 0;
    Device* d = ByHandle(handle);
    if (!d) return USB_FAILURE;
    std::uint32_t deadline = m_clock.Now() + m_readTimeout;
    bool complete = count == 0 ||
                    (d->rx.size() >= count && static_cast<std::int32_t>(deadline - d->rx[count - 1].at) >= 0);
    if (complete && count > 0) m_clock.WaitUntil(d->rx[count - 1].at);
    if (!complete) m_clock.WaitUntil(deadline);
    std::size_t n = complete ? count : Available(*d);
    for (std::size_t i = 0; i < n; ++i) {
        buffer[i] = d->rx.front().byte;
        d->rx.pop_front();
    }
    *got = static_cast<DWORD>(n);
    if (d->desc.peer) d->desc.peer->AfterRead();
    return complete ? USB_SUCCESS : USB_FAILURE;
}

UsbStatus SimUsbLibrary::Write(UsbHandle handle, const BYTE* buffer, DWORD count, DWORD* written) {
    *written = 0;
    Device* d = ByHandle(handle);
    if (!d || count == 0) return USB_FAILURE;
    int id = 0;
    for (auto& [key, dev] : m_devices)
        if (&dev == d) id = key;
    std::vector<BYTE> reply;
    bool accepted = d->desc.peer == nullptr || d->desc.peer->OnWrite(buffer, count, &reply);
    if (!accepted) {
        m_clock.WaitUntil(m_clock.Now() + m_writeTimeout);
        return USB_FAILURE;
    }
    m_writes.push_back({id, std::vector<BYTE>(buffer, buffer + count)});
    // The peer may have pulled itself out while handling the write.
    if (!IsPlugged(id)) return USB_SUCCESS;
    std::uint32_t at = m_clock.Now() + m_latency;
    for (BYTE b : reply) d->rx.push_back({at, b});
    *written = count;
    return USB_SUCCESS;
}

UsbStatus SimUsbLibrary::SetTimeouts(DWORD readTimeoutMs, DWORD writeTimeoutMs) {
    if (m_failTimeouts) return USB_FAILURE;
    m_readTimeout = readTimeoutMs;
    m_writeTimeout = writeTimeoutMs;
    return USB_SUCCESS;
}

UsbStatus SimUsbLibrary::CheckRXQueue(UsbHandle handle, DWORD* bytesWaiting, DWORD* queueStatus) {
    *bytesWaiting = 0;
    *queueStatus = 0;
    Device* d = ByHandle(handle);
    if (!d) return USB_FAILURE;
    *bytesWaiting = static_cast<DWORD>(Available(*d));
    return USB_SUCCESS;
}

}  // namespace kalvi::sim
