/*
 * Stands in for the vendor USB library. Tests Plug devices that may carry a peer, and the program
 * counts, opens, writes to and reads from them by handle. All state sits behind a recursive mutex.
 * A write hands its frame to the peer, and the reply bytes are queued with an arrival time of
 * Now() plus the latency. A read waits on the SimClock until enough bytes are due or the read
 * timeout passes, releasing the lock while it waits. Arrivals and removals reach the sink only for
 * devices of the box's class.
 */
#include "sim/sim_usb_library.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "app/catalogue.h"
#include "usb/box_identity.h"
#include "usb/usb_trace.h"

namespace kalvi::sim {

namespace {

// The program box's class, as the system's USB layer sees it: every device
// of the chip maker's vendor id whatever its product id (a box on old
// firmware enumerates with another one), except the maker's USB-serial
// bridges, which are never a box.
bool BoxClass(const SimDeviceDesc& desc) {
    // Four hex digits in either case, as the library's id strings are.
    auto id = [](const std::string& text, std::uint16_t* value) {
        // Anything but exactly four characters fails, so an "0x" prefix or a short id is not
        // taken.
        if (text.size() != 4) return false;
        unsigned v = 0;
        for (char c : text) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
            // Each hex digit shifts the value left by four bits; for example "a5F0" gives 10, 5,
            // 15 and 0, which is 0xA5F0.
            v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                   ? c - '0'
                                                   : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
        }
        *value = static_cast<std::uint16_t>(v);
        return true;
    };
    std::uint16_t vid = 0, pid = 0;
    if (!id(desc.vid, &vid) || vid != PROGRAM_BOX_VENDOR_ID) return false;
    // A pid that does not parse still leaves the device in the box class; only a parsed pid that
    // names a bridge excludes it.
    return !(id(desc.pid, &pid) && IsUsbSerialBridge(vid, pid));
}

}  // namespace

SimUsbLibrary::SimUsbLibrary(SimClock& clock) : m_clock(clock), m_trace(UsbTraceRequestedByEnvironment()) {}

int SimUsbLibrary::Plug(const SimDeviceDesc& desc) {
    const Lock g(m_mutex);
    // Ids come from a counter that only increases, so an id is never reused.
    int id = m_nextDevice++;
    Device d;
    d.desc = desc;
    if (d.desc.path.empty()) {
        char path[64];
        // The generated path uses id + 1; for example, id 2 becomes "sim-usb:1-3".
        std::snprintf(path, sizeof path, "sim-usb:1-%d", id + 1);
        d.desc.path = path;
    }
    // Attach works on the element stored in m_devices, so its plugged flag and attachment count
    // land in the map. Attach itself takes no lock and relies on its caller's.
    Attach(m_devices[id] = d);
    return id;
}

void SimUsbLibrary::Attach(Device& d) {
    d.plugged = true;
    // The attachment count separates each plug-in of the same id; CountedDevice and Write compare
    // against it.
    ++d.attachment;
    // The peer is reset before the arrival is posted, so the program never meets a peer still in
    // its old state.
    if (d.desc.peer) d.desc.peer->OnPlug();
    Post(DBT_DEVICEARRIVAL, d);
}

void SimUsbLibrary::Unplug(int device) {
    const Lock g(m_mutex);
    auto it = m_devices.find(device);
    // Unplugging an unknown or already absent device does nothing.
    if (it == m_devices.end() || !it->second.plugged) return;
    Device& d = it->second;
    d.plugged = false;
    d.rx.clear();
    // The handle dies, but stays allocated until the program closes it.
    if (d.handle != INVALID_HANDLE_VALUE) m_deadHandles.insert(d.handle);
    d.handle = INVALID_HANDLE_VALUE;
    Post(DBT_DEVICEREMOVECOMPLETE, d);
}

void SimUsbLibrary::Replug(int device) {
    const Lock g(m_mutex);
    auto it = m_devices.find(device);
    if (it == m_devices.end()) return;
    // The recursive mutex lets Unplug lock again. A device that is already out is simply attached
    // again.
    Unplug(device);
    Attach(it->second);
}

bool SimUsbLibrary::IsPlugged(int device) const {
    const Lock g(m_mutex);
    auto it = m_devices.find(device);
    return it != m_devices.end() && it->second.plugged;
}

bool SimUsbLibrary::IsOpen(int device) const {
    const Lock g(m_mutex);
    auto it = m_devices.find(device);
    return it != m_devices.end() && it->second.plugged && it->second.handle != INVALID_HANDLE_VALUE;
}

std::size_t SimUsbLibrary::OpenHandles() const {
    const Lock g(m_mutex);
    std::size_t n = m_deadHandles.size();
    // Each device with a live handle adds one to the count.
    for (const auto& [id, d] : m_devices) n += d.handle != INVALID_HANDLE_VALUE;
    return n;
}

void SimUsbLibrary::Inject(int device, const std::vector<BYTE>& bytes) {
    const Lock g(m_mutex);
    Device& d = m_devices.at(device);
    // Injected bytes carry the current time, so they are due at once.
    for (BYTE b : bytes) d.rx.push_back({m_clock.Now(), b});
}

std::size_t SimUsbLibrary::Pending(int device) const {
    const Lock g(m_mutex);
    return m_devices.at(device).rx.size();
}

void SimUsbLibrary::Post(UINT event, const Device& d) {
    // Like the system's USB layer, only devices of the box's class are
    // followed: a mouse or a memory stick coming and going posts nothing.
    if (m_trace)
        UsbTracePrint("%s %s (simulated %s:%s)%s", event == DBT_DEVICEARRIVAL ? "arrival" : "removal",
                      d.desc.path.c_str(), d.desc.vid.c_str(), d.desc.pid.c_str(),
                      BoxClass(d.desc) ? "" : " ignored, not of the program box's class");
    // The trace line is written for every device, but the sink hears only about box-class devices,
    // and nothing is posted without a sink.
    if (!m_sink || !BoxClass(d.desc)) return;
    DeviceChange change;
    change.event = event;
    change.devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    change.classGuid = PROGRAM_BOX_INTERFACE_CLASS;
    change.name = d.desc.path;
    m_sink->PostDeviceChange(change);
}

SimUsbLibrary::Device* SimUsbLibrary::CountedDevice(DWORD index) {
    if (index >= m_counted.size()) return nullptr;
    auto it = m_devices.find(m_counted[index].id);
    // An index from an earlier count fails once its device is pulled out, or plugged out and back
    // in.
    if (it == m_devices.end() || !it->second.plugged || it->second.attachment != m_counted[index].attachment)
        return nullptr;
    return &it->second;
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
        // The signed difference keeps the comparison right across a wrap of the 32-bit clock.
        // Counting starts at the front and stops at the first byte not yet due.
        if (static_cast<std::int32_t>(now - q.at) < 0) break;
        ++n;
    }
    return n;
}

UsbStatus SimUsbLibrary::GetNumDevices(DWORD* count) {
    const Lock g(m_mutex);
    m_openProblem.clear();
    // Indexes hold until the next count: a device plugged in meanwhile
    // waits for it, one pulled out leaves its index failing.
    m_counted.clear();
    *count = 0;
    // On failure the count stays 0 and no index is valid.
    if (m_failCount) return USB_FAILURE;
    for (const auto& [id, d] : m_devices)
        if (d.plugged) m_counted.push_back({id, d.attachment});
    *count = static_cast<DWORD>(m_counted.size());
    return USB_SUCCESS;
}

UsbStatus SimUsbLibrary::GetDeviceString(DWORD index, char* buffer, DWORD option) {
    const Lock g(m_mutex);
    const Device* d = CountedDevice(index);
    if (!d || m_failDeviceString) return USB_FAILURE;
    const std::string* text = nullptr;
    switch (option) {
        case DEVICE_STRING_PATH: text = &d->desc.path; break;
        case DEVICE_STRING_VID: text = &d->desc.vid; break;
        case DEVICE_STRING_PID: text = &d->desc.pid; break;
        default: return USB_FAILURE;
    }
    // Long strings are cut to DEVICE_STRING_SIZE - 1 bytes and always terminated, so the buffer
    // must hold DEVICE_STRING_SIZE bytes.
    std::size_t n = std::min<std::size_t>(text->size(), DEVICE_STRING_SIZE - 1);
    std::memcpy(buffer, text->data(), n);
    buffer[n] = '\0';
    return USB_SUCCESS;
}

UsbStatus SimUsbLibrary::Open(DWORD index, UsbHandle* handle) {
    const Lock g(m_mutex);
    Device* d = CountedDevice(index);
    if (!d) return USB_FAILURE;
    auto failed = [&](const char* why) {
        if (m_trace) UsbTracePrint("opening %s failed: %s", d->desc.path.c_str(), why);
        return USB_FAILURE;
    };
    // The problem text stays in m_openProblem until the next count or a successful open.
    if (!d->desc.openProblem.empty()) m_openProblem = d->desc.openProblem;
    if (d->desc.failOpen || !d->desc.openProblem.empty())
        return failed(m_openProblem.empty() ? "refused" : m_openProblem.c_str());
    // For example, with lockedOpens at 2 the first two opens fail and the third succeeds.
    if (d->desc.lockedOpens > 0) {
        // As if the permission came only after a few tries: the program
        // must pick the box up without a restart.
        --d->desc.lockedOpens;
        m_openProblem = Tr("The program box was found but cannot be opened: no permission (simulated).");
        return failed(m_openProblem.c_str());
    }
    // Opening a device that is already open returns the same handle and keeps its queue. A new
    // handle starts with an empty queue.
    if (d->handle == INVALID_HANDLE_VALUE) {
        d->handle = m_nextHandle++;
        d->rx.clear();
    }
    *handle = d->handle;
    m_openProblem.clear();
    if (m_trace) UsbTracePrint("open %s: handle %u", d->desc.path.c_str(), d->handle);
    return USB_SUCCESS;
}

UsbStatus SimUsbLibrary::Close(UsbHandle handle) {
    const Lock g(m_mutex);
    if (handle == INVALID_HANDLE_VALUE) return USB_FAILURE;
    if (m_trace) UsbTracePrint("close handle %u", handle);
    // A vanished device's handle can still be released.
    if (m_deadHandles.erase(handle) != 0) return USB_SUCCESS;
    for (auto& [id, d] : m_devices) {
        if (d.handle != handle) continue;
        d.handle = INVALID_HANDLE_VALUE;
        d.rx.clear();
        return USB_SUCCESS;
    }
    return USB_FAILURE;
}

UsbStatus SimUsbLibrary::Read(UsbHandle handle, BYTE* buffer, DWORD count, DWORD* got) {
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    *got = 0;
    Device* d = ByHandle(handle);
    if (!d) return USB_FAILURE;
    std::uint32_t deadline = m_clock.Now() + m_readTimeout;
    // The read is complete when count bytes are queued and the last of them is due by the
    // deadline. For example, with a 500 ms timeout at time 1000 and four bytes due at 1010, a read
    // of 4 waits until 1010. With only three bytes queued it waits until 1500.
    bool complete = count == 0 ||
                    (d->rx.size() >= count && static_cast<std::int32_t>(deadline - d->rx[count - 1].at) >= 0);
    if (count > 0) {
        // Other boxes go on meanwhile; this one may be pulled out.
        const std::uint32_t until = complete ? d->rx[count - 1].at : deadline;
        // The lock is released while waiting so that other boxes go on. The device is then looked
        // up again by its handle, because it may have been unplugged meanwhile.
        lock.unlock();
        m_clock.WaitUntil(until);
        lock.lock();
        d = ByHandle(handle);
        if (!d) return USB_FAILURE;
    }
    // A timed-out read still hands over whatever bytes are due and reports them in *got, but
    // returns failure.
    std::size_t n = complete ? count : Available(*d);
    for (std::size_t i = 0; i < n; ++i) {
        buffer[i] = d->rx.front().byte;
        d->rx.pop_front();
    }
    *got = static_cast<DWORD>(n);
    if (m_trace)
        UsbTracePrint("read %u from handle %u: %s, %lu read%s", count, handle, complete ? "completed" : "timed out",
                      static_cast<unsigned long>(n), UsbTraceBytes(buffer, n).c_str());
    // AfterRead is called on timeouts too; this is how a box counts the reads before it pulls
    // itself out.
    if (d->desc.peer) d->desc.peer->AfterRead();
    return complete ? USB_SUCCESS : USB_FAILURE;
}

UsbStatus SimUsbLibrary::Write(UsbHandle handle, const BYTE* buffer, DWORD count, DWORD* written) {
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    *written = 0;
    Device* d = ByHandle(handle);
    // A zero-length write fails without reaching the peer.
    if (!d || count == 0) return USB_FAILURE;
    int id = 0;
    for (auto& [key, dev] : m_devices)
        if (&dev == d) id = key;
    // The attachment is noted before the peer runs, so a replug during OnWrite can be detected
    // afterwards.
    const unsigned attachment = d->attachment;
    std::vector<BYTE> reply;
    // A device without a peer accepts every frame and replies nothing.
    bool accepted = d->desc.peer == nullptr || d->desc.peer->OnWrite(buffer, count, &reply);
    if (m_trace)
        UsbTracePrint("write %u to handle %u:%s: %s", count, handle, UsbTraceBytes(buffer, count).c_str(),
                      accepted ? "completed" : "timed out");
    // A refused frame waits out the write timeout, is not logged in m_writes, and leaves *written
    // at 0.
    if (!accepted) {
        const std::uint32_t until = m_clock.Now() + m_writeTimeout;
        lock.unlock();
        m_clock.WaitUntil(until);
        return USB_FAILURE;
    }
    m_writes.push_back({id, std::vector<BYTE>(buffer, buffer + count)});
    // The peer may have pulled itself out (or been re-plugged) while
    // handling the write: its reply went with the old attachment.
    if (!IsPlugged(id) || d->attachment != attachment) return USB_SUCCESS;
    m_writes.back().replied = reply.size();
    std::uint32_t at = m_clock.Now() + m_latency;
    // All reply bytes of one frame share the same arrival time.
    for (BYTE b : reply) d->rx.push_back({at, b});
    *written = count;
    return USB_SUCCESS;
}

UsbStatus SimUsbLibrary::SetTimeouts(DWORD readTimeoutMs, DWORD writeTimeoutMs) {
    const Lock g(m_mutex);
    // On failure the previous timeouts stay in force.
    if (m_failTimeouts) return USB_FAILURE;
    m_readTimeout = readTimeoutMs;
    m_writeTimeout = writeTimeoutMs;
    return USB_SUCCESS;
}

UsbStatus SimUsbLibrary::CheckRXQueue(UsbHandle handle, DWORD* bytesWaiting, DWORD* queueStatus) {
    const Lock g(m_mutex);
    *bytesWaiting = 0;
    *queueStatus = 0;
    Device* d = ByHandle(handle);
    if (!d) return USB_FAILURE;
    *bytesWaiting = static_cast<DWORD>(Available(*d));
    return USB_SUCCESS;
}

}  // namespace kalvi::sim
