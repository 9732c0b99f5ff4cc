// The program's 32-bit device handles for the library's pointer-sized
// ones. A 64-bit HANDLE does not fit the program's handle, and cutting it
// down could make two devices look alike, so every open device gets a
// small number of its own instead.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "usb/vendor_library.h"
#include "platform/win32/windows_api.h"

namespace kalvi::vendor_dll {

class HandleTable {
public:
    // A new number for a device the library has just opened; path is its
    // link name (may be empty when the library would not tell it).
    UsbHandle Add(HANDLE device, const std::string& path);
    // The library's handle behind a number.
    std::optional<HANDLE> Device(UsbHandle handle) const;
    // The number already given to this library handle, or to the open
    // device with this link name.
    std::optional<UsbHandle> FindDevice(HANDLE device) const;
    std::optional<UsbHandle> FindPath(const std::string& path) const;
    // Gives a number another link name. Empty when its device has gone:
    // the number stays until the program closes it, but no longer stands
    // for the device that may come back under the same name.
    void SetPath(UsbHandle handle, const std::string& path);
    // Forgets a number; the library's handle that it stood for.
    std::optional<HANDLE> Remove(UsbHandle handle);
    std::vector<HANDLE> RemoveAll();

private:
    struct Entry {
        HANDLE device;
        std::string path;
    };
    std::map<UsbHandle, Entry> m_entries;
    UsbHandle m_next = 1;
};

}  // namespace kalvi::vendor_dll
