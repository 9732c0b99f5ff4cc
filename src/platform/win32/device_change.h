// Device arrivals and removals as the system announces them to a window
// (WM_DEVICECHANGE), turned into what the controller takes.
#pragma once

#include <string>

#include "usb/vendor_library.h"
#include "platform/win32/windows_api.h"

namespace kalvi::win32 {

// The program box's device-interface class (PROGRAM_BOX_INTERFACE_CLASS).
extern const GUID kProgramBoxInterfaceClass;

// "{3C5E1462-5695-4E18-876B-F3F3D08AAF18}": braces, upper-case digits.
std::string GuidText(const GUID& guid);

// The change that WM_DEVICECHANGE's parameters describe. False for every
// other event, and for any device that is no interface of the program
// box's class: volumes, ports and the like never reach the controller.
bool DeviceChangeFromMessage(WPARAM event, LPARAM data, DeviceChange* change);

// Asks for the arrivals and removals of the program box's interface class
// at the window; null when the system refused.
HDEVNOTIFY RegisterProgramBoxNotification(HWND window);

}  // namespace kalvi::win32
