// A USB layer that sees no device, for builds without libusb-1.0.
#include "usb/layer_facts.h"
#include "usb/system_library.h"

namespace kalvi {
namespace {

// One object serves both as the vendor library and as the source of layer facts.
class NullUsbLibrary : public VendorUsbLibrary, public UsbLayerFacts {
public:
    // Succeeds with zero, so a scan finds an empty bus rather than an error; the calls below fail
    // for any index or handle.
    UsbStatus GetNumDevices(DWORD* count) override {
        *count = 0;
        return USB_SUCCESS;
    }
    UsbStatus GetDeviceString(DWORD, char*, DWORD) override { return USB_FAILURE; }
    UsbStatus Open(DWORD, UsbHandle*) override { return USB_FAILURE; }
    UsbStatus Close(UsbHandle) override { return USB_FAILURE; }
    // Output counts are zeroed before failing, so a caller that reads them anyway sees nothing
    // moved.
    UsbStatus Read(UsbHandle, BYTE*, DWORD, DWORD* got) override {
        *got = 0;
        return USB_FAILURE;
    }
    UsbStatus Write(UsbHandle, const BYTE*, DWORD, DWORD* written) override {
        *written = 0;
        return USB_FAILURE;
    }
    UsbStatus SetTimeouts(DWORD, DWORD) override { return USB_SUCCESS; }
    UsbStatus CheckRXQueue(UsbHandle, DWORD* waiting, DWORD*) override {
        *waiting = 0;
        return USB_FAILURE;
    }
    void SetDeviceChangeSink(DeviceChangeSink*) override {}
    std::string LayerFacts() const override { return "none: built without libusb-1.0"; }
};

}  // namespace

std::unique_ptr<VendorUsbLibrary> CreateSystemUsbLibrary() { return std::make_unique<NullUsbLibrary>(); }

void ReleaseSystemUsbDevicesForExit() {}

}  // namespace kalvi
