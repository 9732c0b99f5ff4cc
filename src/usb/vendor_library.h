// The vendor USB library seam: the eight operations through which every
// byte reaches the program box. Two implementations exist: the libusb-1.0
// layer for real boxes and the simulated box used by tests and --simulate.
//
// Status convention: every operation returns 0 on success and any other
// value on failure. Callers test for 0 only; the non-zero values carry no
// meaning beyond "failed".
//
// Every call into an implementation is made with g_usbLock held, one call
// per hold (see link.h). Implementations must not call back into the core
// from inside an operation.
#pragma once

#include <cstdint>
#include <string>

#include "app/types.h"

namespace kalvi {

using UsbStatus = int;
inline constexpr UsbStatus USB_SUCCESS = 0;
inline constexpr UsbStatus USB_FAILURE = 1;

// Options of GetDeviceString.
inline constexpr DWORD DEVICE_STRING_PATH = 2;  // link name, as removal notifications carry it
inline constexpr DWORD DEVICE_STRING_VID = 3;   // vendor id, hexadecimal digits
inline constexpr DWORD DEVICE_STRING_PID = 4;   // product id, hexadecimal digits

inline constexpr DWORD DEVICE_STRING_SIZE = 256;

// Device change events, as delivered to OnDeviceChange.
inline constexpr UINT DBT_DEVICEARRIVAL = 0x8000;
inline constexpr UINT DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 5;

// Device-interface class of the program box. USB layers post arrivals and
// removals of devices of this class only (the box, and a box whose old
// firmware enumerates differently): the controller takes any arrival it
// cannot open for such a box, so a mouse or a memory stick must never
// reach it.
inline constexpr const char* PROGRAM_BOX_INTERFACE_CLASS = "{3C5E1462-5695-4E18-876B-F3F3D08AAF18}";

// What a device arrival or removal carries: the event and, for a device
// interface, its class and its link name (the same text that
// GetDeviceString with DEVICE_STRING_PATH gives for that device).
struct DeviceChange {
    UINT event = 0;
    DWORD devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::string classGuid;
    std::string name;
};

// Receives device changes from the USB layer. PostDeviceChange may be
// called from any thread (libusb's event thread, a test); implementations
// only queue the change and deliver it later on the front end's thread.
class DeviceChangeSink {
public:
    virtual ~DeviceChangeSink() = default;
    virtual void PostDeviceChange(const DeviceChange& change) = 0;
};

class VendorUsbLibrary {
public:
    virtual ~VendorUsbLibrary() = default;

    // Number of attached devices; indexes 0..count-1 are valid for
    // GetDeviceString and Open until the next call.
    virtual UsbStatus GetNumDevices(DWORD* count) = 0;

    // A NUL-terminated 8-bit string of at most DEVICE_STRING_SIZE bytes
    // (terminator included) for device index and option.
    virtual UsbStatus GetDeviceString(DWORD index, char* buffer, DWORD option) = 0;

    // Opens device index. A device that is already open returns the handle
    // it already has: one handle per device.
    virtual UsbStatus Open(DWORD index, UsbHandle* handle) = 0;

    // Releases the handle. Closing an unknown handle fails.
    virtual UsbStatus Close(UsbHandle handle) = 0;

    // Reads exactly count bytes, waiting up to the read time-out. On status
    // 0 the buffer holds count bytes; on time-out the status is non-zero and
    // *got tells how many arrived (they are consumed).
    virtual UsbStatus Read(UsbHandle handle, BYTE* buffer, DWORD count, DWORD* got) = 0;

    // Writes count bytes (1..258), waiting up to the write time-out. Status
    // 0 means all bytes went out.
    virtual UsbStatus Write(UsbHandle handle, const BYTE* buffer, DWORD count, DWORD* written) = 0;

    // Time-outs in milliseconds for every later read and write.
    virtual UsbStatus SetTimeouts(DWORD readTimeoutMs, DWORD writeTimeoutMs) = 0;

    // Returns at once with the number of received bytes not yet read.
    virtual UsbStatus CheckRXQueue(UsbHandle handle, DWORD* bytesWaiting, DWORD* queueStatus) = 0;

    // Where arrivals and removals go; null stops them. Not one of the
    // library's operations, so it is called without g_usbLock.
    virtual void SetDeviceChangeSink(DeviceChangeSink* sink) = 0;
};

}  // namespace kalvi
