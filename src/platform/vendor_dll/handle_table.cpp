/*
 * Gives each library HANDLE a small UsbHandle number and keeps its link name beside it. Lookups by
 * number are map finds; lookups by HANDLE or link name walk every entry. Remove and RemoveAll hand
 * back the library handles they drop, so the caller can close them.
 */
#include "platform/vendor_dll/handle_table.h"

namespace kalvi::vendor_dll {

UsbHandle HandleTable::Add(HANDLE device, const std::string& path) {
    // Numbers are not reused while the program runs, unless they wrap
    // around: a stale number must not reach a device opened later.
    while (m_next == INVALID_HANDLE_VALUE || m_entries.count(m_next) != 0) ++m_next;
    const UsbHandle handle = m_next++;
    m_entries[handle] = {device, path};
    return handle;
}

std::optional<HANDLE> HandleTable::Device(UsbHandle handle) const {
    auto it = m_entries.find(handle);
    if (it == m_entries.end()) return std::nullopt;
    return it->second.device;
}

std::optional<UsbHandle> HandleTable::FindDevice(HANDLE device) const {
    for (const auto& [handle, entry] : m_entries)
        if (entry.device == device) return handle;
    return std::nullopt;
}

std::optional<UsbHandle> HandleTable::FindPath(const std::string& path) const {
    // An empty link name matches nothing, so numbers whose name was cleared, or never known, are
    // never found by name.
    if (path.empty()) return std::nullopt;
    for (const auto& [handle, entry] : m_entries)
        if (entry.path == path) return handle;
    return std::nullopt;
}

void HandleTable::SetPath(UsbHandle handle, const std::string& path) {
    auto it = m_entries.find(handle);
    // An unknown number is ignored.
    if (it != m_entries.end()) it->second.path = path;
}

std::optional<HANDLE> HandleTable::Remove(UsbHandle handle) {
    auto it = m_entries.find(handle);
    if (it == m_entries.end()) return std::nullopt;
    HANDLE device = it->second.device;
    m_entries.erase(it);
    return device;
}

std::vector<HANDLE> HandleTable::RemoveAll() {
    std::vector<HANDLE> devices;
    // The handles come back in ascending number order.
    for (const auto& [handle, entry] : m_entries) devices.push_back(entry.device);
    m_entries.clear();
    return devices;
}

}  // namespace kalvi::vendor_dll
