#include "platform/web/webusb_library.h"

#include <emscripten.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

// The libusb layer's own list of requests: one place for both.
#include "app/catalogue.h"
#include "platform/libusb/vendor_requests.h"
#include "usb/box_identity.h"

// The box's ids for the browser's chooser, which asks before the page can
// see a device at all: the box, any device of its vendor with a
// vendor-specific interface, and not the vendor's bridges.
// The bytes the box sends arrive in receive rings shared with the page
// (KalviWorker.usbRead); everything else runs on the page, the only place
// WebUSB is.
EM_JS(int, ku_start, (int vendorId, int productId, int vendorSpecificClass, const unsigned short* bridges, int bridgeCount), {
    return KalviUsb.start({ vendorId, productId, vendorSpecificClass,
                            bridges: Array.from(HEAPU16.subarray(bridges >> 1, (bridges >> 1) + bridgeCount)),
                            rings: KalviWorker.usbRings() }) ? 1 : 0;
});
EM_JS(int, ku_count, (), { return KalviUsb.count(); });
EM_JS(char*, ku_device_string, (int index, int option), {
    const text = KalviUsb.deviceString(index, option);
    return text === null ? 0 : allocateUTF8(text);
});
EM_JS(int, ku_open, (int index, const int* requests, int requestCount, int budgetMs, int zeroLengthAfterFull), {
    const list = [];
    for (let i = 0; i < requestCount; ++i) list.push(Array.from(HEAP32.subarray((requests >> 2) + 4 * i, (requests >> 2) + 4 * i + 4)));
    return KalviUsb.open(index, list, budgetMs, zeroLengthAfterFull !== 0);
});
EM_JS(int, ku_close, (int handle, const int* requests, int requestCount, int budgetMs), {
    const list = [];
    for (let i = 0; i < requestCount; ++i) list.push(Array.from(HEAP32.subarray((requests >> 2) + 4 * i, (requests >> 2) + 4 * i + 4)));
    return KalviUsb.close(handle, list, budgetMs);
});
// Both return the number of bytes moved, or -1 for an unknown handle.
EM_JS(int, ku_read, (int handle, unsigned char* buffer, int count, int timeoutMs), {
    return KalviWorker.usbRead(handle, buffer, count, timeoutMs);
});
EM_JS(int, ku_write, (int handle, const unsigned char* buffer, int count, int timeoutMs), {
    return KalviUsb.write(handle, HEAPU8.subarray(buffer, buffer + count), timeoutMs);
});
EM_JS(int, ku_queued, (int handle), { return KalviWorker.usbQueued(handle); });
EM_JS(void, ku_notify, (int on), { KalviUsb.tell.setNotify(on !== 0); });
EM_JS(char*, ku_problem, (), { return allocateUTF8(KalviUsb.problem() || ""); });

namespace kalvi::web {

namespace {

std::vector<int> Encode(const usbx::VendorRequest* first, const usbx::VendorRequest* last) {
    std::vector<int> out;
    for (const usbx::VendorRequest* r = first; r != last; ++r) {
        out.push_back(r->requestType);
        out.push_back(r->request);
        out.push_back(r->value);
        out.push_back(r->index);
    }
    return out;
}

std::string TakeText(char* text) {
    std::string s = text ? text : "";
    std::free(text);
    return s;
}

}  // namespace

WebUsbLibrary::WebUsbLibrary()
    : m_available(ku_start(PROGRAM_BOX_VENDOR_ID, PROGRAM_BOX_PRODUCT_ID, VENDOR_SPECIFIC_INTERFACE_CLASS, USB_SERIAL_BRIDGE_IDS,
                           static_cast<int>(std::size(USB_SERIAL_BRIDGE_IDS))) != 0) {}

const char* WebUsbLibrary::MissingText() {
    return Tr("This browser cannot reach USB devices: it has no WebUSB. Open this page in Chrome, Edge or Opera on "
           "a computer or on Android, from an https:// address or from this computer itself. To try Kalvi without "
           "a program box, open the page with ?simulate at the end of its address.");
}

UsbStatus WebUsbLibrary::GetNumDevices(DWORD* count) {
    if (!count) return USB_FAILURE;
    const int n = m_available ? ku_count() : 0;
    if (n < 0) return USB_FAILURE;
    *count = static_cast<DWORD>(n);
    return USB_SUCCESS;
}

UsbStatus WebUsbLibrary::GetDeviceString(DWORD index, char* buffer, DWORD option) {
    if (!buffer || !m_available) return USB_FAILURE;
    char* text = ku_device_string(static_cast<int>(index), static_cast<int>(option));
    if (!text) return USB_FAILURE;
    std::strncpy(buffer, text, DEVICE_STRING_SIZE - 1);
    buffer[DEVICE_STRING_SIZE - 1] = '\0';
    std::free(text);
    return USB_SUCCESS;
}

UsbStatus WebUsbLibrary::Open(DWORD index, UsbHandle* handle) {
    if (!handle || !m_available) return USB_FAILURE;
    const std::vector<int> requests = Encode(std::begin(usbx::OPEN_REQUESTS), std::end(usbx::OPEN_REQUESTS));
    const int h = ku_open(static_cast<int>(index), requests.data(), static_cast<int>(requests.size() / 4),
                          static_cast<int>(usbx::REQUESTS_BUDGET_MS), usbx::ZERO_LENGTH_PACKET_AFTER_FULL_WRITE ? 1 : 0);
    if (h < 0) return USB_FAILURE;
    *handle = static_cast<UsbHandle>(h);
    return USB_SUCCESS;
}

UsbStatus WebUsbLibrary::Close(UsbHandle handle) {
    if (!m_available || handle == INVALID_HANDLE_VALUE) return USB_FAILURE;
    const std::vector<int> requests = Encode(std::begin(usbx::CLOSE_REQUESTS), std::end(usbx::CLOSE_REQUESTS));
    return ku_close(static_cast<int>(handle), requests.data(), static_cast<int>(requests.size() / 4),
                    static_cast<int>(usbx::REQUESTS_BUDGET_MS)) == 0
               ? USB_SUCCESS
               : USB_FAILURE;
}

UsbStatus WebUsbLibrary::Read(UsbHandle handle, BYTE* buffer, DWORD count, DWORD* got) {
    if (got) *got = 0;
    if (!m_available || !buffer || handle == INVALID_HANDLE_VALUE) return USB_FAILURE;
    const int n = ku_read(static_cast<int>(handle), buffer, static_cast<int>(count), static_cast<int>(m_readTimeout));
    if (n < 0) return USB_FAILURE;
    if (got) *got = static_cast<DWORD>(n);
    return static_cast<DWORD>(n) == count ? USB_SUCCESS : USB_FAILURE;
}

UsbStatus WebUsbLibrary::Write(UsbHandle handle, const BYTE* buffer, DWORD count, DWORD* written) {
    if (written) *written = 0;
    if (!m_available || !buffer || count == 0 || handle == INVALID_HANDLE_VALUE) return USB_FAILURE;
    const int n = ku_write(static_cast<int>(handle), buffer, static_cast<int>(count), static_cast<int>(m_writeTimeout));
    if (n < 0) return USB_FAILURE;
    if (written) *written = static_cast<DWORD>(n);
    return static_cast<DWORD>(n) == count ? USB_SUCCESS : USB_FAILURE;
}

UsbStatus WebUsbLibrary::SetTimeouts(DWORD readTimeoutMs, DWORD writeTimeoutMs) {
    m_readTimeout = readTimeoutMs;
    m_writeTimeout = writeTimeoutMs;
    return USB_SUCCESS;
}

UsbStatus WebUsbLibrary::CheckRXQueue(UsbHandle handle, DWORD* bytesWaiting, DWORD* queueStatus) {
    if (!m_available || handle == INVALID_HANDLE_VALUE) return USB_FAILURE;
    const int n = ku_queued(static_cast<int>(handle));
    if (n < 0) return USB_FAILURE;
    if (bytesWaiting) *bytesWaiting = static_cast<DWORD>(n);
    if (queueStatus) *queueStatus = n > 0 ? 2 : 0;  // 2: bytes waiting in the receive queue
    return USB_SUCCESS;
}

void WebUsbLibrary::SetDeviceChangeSink(DeviceChangeSink* sink) {
    // The page delivers arrivals and removals itself (they are page events
    // like any other); this only says whether they are wanted.
    if (m_available) ku_notify(sink != nullptr ? 1 : 0);
}

std::string WebUsbLibrary::LastOpenProblem() const { return m_available ? TakeText(ku_problem()) : std::string(); }

}  // namespace kalvi::web

// The page asks this of every device the browser shows it, so that it
// counts the same devices as the desktop does. vendorSpecificInterface: 1,
// 0, or -1 when the device's configurations are not known.
extern "C" EMSCRIPTEN_KEEPALIVE int kalvi_is_program_box(int vendorId, int productId, int vendorSpecificInterface) {
    return kalvi::IsProgramBoxDevice(static_cast<std::uint16_t>(vendorId), static_cast<std::uint16_t>(productId),
                                     vendorSpecificInterface)
               ? 1
               : 0;
}
