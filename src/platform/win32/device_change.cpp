/*
 * Turns WM_DEVICECHANGE arrivals and removals of the program box's interface class into
 * DeviceChange records. It also registers a window for that same class, so the filter used when
 * asking and the test applied to each message share one GUID.
 */
#include "platform/win32/device_change.h"

#include <cstddef>
#include <cstdio>
#include <cwchar>

#include "platform/win32/wide.h"

namespace kalvi::win32 {

const GUID kProgramBoxInterfaceClass = {0x3C5E1462, 0x5695, 0x4E18, {0x87, 0x6B, 0xF3, 0xF3, 0xD0, 0x8A, 0xAF, 0x18}};

// The text is 38 characters (two braces, 32 hex digits and four hyphens), so 40 bytes hold it with
// its NUL.
std::string GuidText(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

bool DeviceChangeFromMessage(WPARAM event, LPARAM data, DeviceChange* change) {
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return false;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return false;
    constexpr std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    // A size below the name's offset cannot be a whole interface record, so it is refused before
    // its class GUID is read.
    if (header->dbch_size < nameOffset) return false;
    const auto* device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
    if (!IsEqualGUID(device->dbcc_classguid, kProgramBoxInterfaceClass)) return false;
    // The name fills the rest of the announced size; a missing terminator
    // must not run past it.
    const std::size_t room = (header->dbch_size - nameOffset) / sizeof(wchar_t);
    // Only arrivals and removals get this far, so event is always one of those two codes.
    change->event = static_cast<UINT>(event);
    change->devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    change->classGuid = GuidText(device->dbcc_classguid);
    // wcsnlen stops at room characters, so a name without a terminator is cut at the announced
    // size.
    change->name = Narrow(std::wstring(device->dbcc_name, wcsnlen(device->dbcc_name, room)));
    return true;
}

// Returns null when the system refuses; the filter asks only for interfaces of the program box's
// class.
HDEVNOTIFY RegisterProgramBoxNotification(HWND window) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kProgramBoxInterfaceClass;
    return RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

}  // namespace kalvi::win32
