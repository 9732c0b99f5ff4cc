// The vendor library on WebUSB: the program box as the browser lets the
// page reach it (kalvi-usb.js does the talking to navigator.usb). The user
// grants the box once through the page; a granted box is found again on
// every count. Opening claims interface 0 and sends the same vendor
// requests as the libusb layer; from then on the IN endpoint is read
// packet by packet into the receive queue until the box is closed or gone.
#pragma once

#include <string>

#include "usb/layer_facts.h"
#include "usb/open_problem.h"
#include "usb/vendor_library.h"

namespace kalvi::web {

class WebUsbLibrary : public VendorUsbLibrary, public UsbOpenProblem, public UsbLayerFacts {
public:
    WebUsbLibrary();

    // False when the browser has no WebUSB (every count is then 0).
    bool Available() const { return m_available; }
    // What to tell a user whose browser has no WebUSB.
    static const char* MissingText();

    UsbStatus GetNumDevices(DWORD* count) override;
    UsbStatus GetDeviceString(DWORD index, char* buffer, DWORD option) override;
    UsbStatus Open(DWORD index, UsbHandle* handle) override;
    UsbStatus Close(UsbHandle handle) override;
    UsbStatus Read(UsbHandle handle, BYTE* buffer, DWORD count, DWORD* got) override;
    UsbStatus Write(UsbHandle handle, const BYTE* buffer, DWORD count, DWORD* written) override;
    UsbStatus SetTimeouts(DWORD readTimeoutMs, DWORD writeTimeoutMs) override;
    UsbStatus CheckRXQueue(UsbHandle handle, DWORD* bytesWaiting, DWORD* queueStatus) override;
    void SetDeviceChangeSink(DeviceChangeSink* sink) override;
    std::string LastOpenProblem() const override;
    std::string LayerFacts() const override { return m_available ? "WebUSB" : "WebUSB, not in this browser"; }

private:
    bool m_available = false;
    DWORD m_readTimeout = 500;
    DWORD m_writeTimeout = 500;
};

}  // namespace kalvi::web
