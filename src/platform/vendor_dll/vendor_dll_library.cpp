#include "platform/vendor_dll/vendor_dll_library.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/vendor_dll/handle_table.h"
#include "platform/vendor_dll/library_module.h"
#include "platform/win32/wide.h"
#include "usb/layer_facts.h"
#include "usb/open_problem.h"
#include "usb/system_library.h"
#include "usb/usb_trace.h"

namespace kalvi {

namespace {

using vendor_dll::LibraryStatus;

class VendorDllLibrary final : public VendorUsbLibrary, public UsbOpenProblem, public UsbLayerFacts {
public:
    explicit VendorDllLibrary(const VendorDllOptions& options)
        : m_fileName(options.fileName.empty() ? std::wstring(vendor_dll::kLibraryFileName) : options.fileName),
          m_trace(options.trace) {}

    ~VendorDllLibrary() override {
        // The program leaves the box open when it ends; the library hears
        // of it before it goes, so the box is free for the next program.
        if (m_library.Usable())
            for (HANDLE device : m_handles.RemoveAll()) m_library.functions.close(device);
        vendor_dll::UnloadLibraryModule(m_library);
    }

    UsbStatus GetNumDevices(DWORD* count) override {
        if (count == nullptr) return USB_FAILURE;
        *count = 0;
        if (!LoadedOrLoadAgain()) return USB_FAILURE;
        ::DWORD n = 0;
        const LibraryStatus status = Functions().countDevices(&n);
        Trace("count devices -> status %d, %lu", status, n);
        if (status != 0) return USB_FAILURE;
        *count = n;
        return USB_SUCCESS;
    }

    UsbStatus GetDeviceString(DWORD index, char* buffer, DWORD option) override {
        if (buffer == nullptr) return USB_FAILURE;
        buffer[0] = '\0';
        std::string text;
        if (!DeviceString(index, option, &text)) return USB_FAILURE;
        const std::size_t n = std::min<std::size_t>(text.size(), DEVICE_STRING_SIZE - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
        return USB_SUCCESS;
    }

    UsbStatus Open(DWORD index, UsbHandle* handle) override {
        if (handle == nullptr || !Loaded()) return USB_FAILURE;
        std::lock_guard opening(m_openMutex);
        // The program opens the box again whenever any device arrives,
        // without closing it first, and counts on the handle it has. The
        // library may refuse a second open or give a second handle, so a
        // device that is open already is recognised by its link name.
        std::string path;
        if (!DeviceString(index, DEVICE_STRING_PATH, &path)) path.clear();
        if (std::optional<UsbHandle> held = HeldUnder(path)) {
            if (StillThere(*held)) {
                Trace("open(%u): open already as handle %u", index, *held);
                *handle = *held;
                return USB_SUCCESS;
            }
            // Pulled out and plugged in again before the program closed
            // it: the old handle stays for the program to close, the
            // device gets a new one.
            std::lock_guard lock(m_tableMutex);
            m_handles.SetPath(*held, {});
        }
        HANDLE device = nullptr;
        const LibraryStatus status = Functions().open(index, &device);
        if (status != 0 || device == nullptr || device == kInvalidSystemHandle) {
            Trace("open(%u) -> status %d, library handle %p", index, status, static_cast<void*>(device));
            return USB_FAILURE;
        }
        std::lock_guard lock(m_tableMutex);
        std::optional<UsbHandle> same = m_handles.FindDevice(device);
        if (same) m_handles.SetPath(*same, path);
        *handle = same ? *same : m_handles.Add(device, path);
        Trace("open(%u) -> handle %u for library handle %p", index, *handle, static_cast<void*>(device));
        return USB_SUCCESS;
    }

    UsbStatus Close(UsbHandle handle) override {
        if (!Loaded()) return USB_FAILURE;
        std::optional<HANDLE> device;
        {
            std::lock_guard lock(m_tableMutex);
            device = m_handles.Remove(handle);
        }
        if (!device) {
            Trace("close(%u): no such handle", handle);
            return USB_FAILURE;
        }
        // Forgotten whatever the library says: the program takes a handle
        // whose close failed as gone all the same.
        const LibraryStatus status = Functions().close(*device);
        Trace("close(%u) -> status %d", handle, status);
        return status == 0 ? USB_SUCCESS : USB_FAILURE;
    }

    UsbStatus Read(UsbHandle handle, BYTE* buffer, DWORD count, DWORD* got) override {
        if (got != nullptr) *got = 0;
        std::optional<HANDLE> device = Device(handle);
        if (!device || buffer == nullptr || got == nullptr) {
            Trace("read(%u): no such handle", handle);
            return USB_FAILURE;
        }
        ::DWORD n = 0;
        const LibraryStatus status = Functions().read(*device, buffer, count, &n, nullptr);
        *got = std::min<DWORD>(n, count);
        Trace("read(%u, %u) -> status %d, %lu read", handle, count, status, n);
        return status == 0 ? USB_SUCCESS : USB_FAILURE;
    }

    UsbStatus Write(UsbHandle handle, const BYTE* buffer, DWORD count, DWORD* written) override {
        if (written != nullptr) *written = 0;
        std::optional<HANDLE> device = Device(handle);
        if (!device || buffer == nullptr || written == nullptr) {
            Trace("write(%u): no such handle", handle);
            return USB_FAILURE;
        }
        // The library takes the bytes through a pointer it could write to.
        std::vector<BYTE> bytes(buffer, buffer + count);
        ::DWORD n = 0;
        const LibraryStatus status = Functions().write(*device, bytes.data(), count, &n, nullptr);
        *written = std::min<DWORD>(n, count);
        Trace("write(%u, %u) -> status %d, %lu written", handle, count, status, n);
        return status == 0 ? USB_SUCCESS : USB_FAILURE;
    }

    UsbStatus SetTimeouts(DWORD readTimeoutMs, DWORD writeTimeoutMs) override {
        // Without the library there is nothing to read or write for the
        // time-outs to hold back, and a failure here would open with
        // "Unable to set Read/Write Timeouts!" in front of the one message
        // that says what is wrong.
        if (!Loaded()) return USB_SUCCESS;
        const LibraryStatus status = Functions().setTimeouts(readTimeoutMs, writeTimeoutMs);
        Trace("time-outs(%u, %u) -> status %d", readTimeoutMs, writeTimeoutMs, status);
        return status == 0 ? USB_SUCCESS : USB_FAILURE;
    }

    UsbStatus CheckRXQueue(UsbHandle handle, DWORD* bytesWaiting, DWORD* queueStatus) override {
        if (bytesWaiting != nullptr) *bytesWaiting = 0;
        if (queueStatus != nullptr) *queueStatus = 0;
        std::optional<HANDLE> device = Device(handle);
        if (!device || bytesWaiting == nullptr || queueStatus == nullptr) return USB_FAILURE;
        ::DWORD waiting = 0, state = 0;
        const LibraryStatus status = Functions().receiveQueue(*device, &waiting, &state);
        // The program asks without pause while it waits for a reply: only
        // a failure is worth a line.
        if (status != 0) Trace("receive queue(%u) -> status %d", handle, status);
        *bytesWaiting = waiting;
        *queueStatus = state;
        return status == 0 ? USB_SUCCESS : USB_FAILURE;
    }

    // Windows sends WM_DEVICECHANGE for the box's device class to the
    // window itself (it registers for it), so this layer posts nothing.
    void SetDeviceChangeSink(DeviceChangeSink*) override {}

    std::string LastOpenProblem() const override {
        if (Loaded()) return {};
        std::lock_guard lock(m_loadMutex);
        return m_library.problem;
    }

    // Which file was loaded and its version resource: the library has no
    // version call among the functions this program takes from it.
    std::string LayerFacts() const override {
        std::lock_guard lock(m_loadMutex);
        if (!m_loadTried) return "maker's library, not loaded yet";
        if (!m_library.Usable()) return "maker's library not usable: " + m_library.problem;
        const std::string version = vendor_dll::FileVersionText(m_library.loadedFrom);
        return "maker's library " + win32::Narrow(m_library.loadedFrom) + ", file version " +
               (version.empty() ? std::string("not given") : version);
    }

private:
    // Loads the library at the first call, whichever thread comes first.
    bool Loaded() const {
        if (m_usable.load(std::memory_order_acquire)) return true;
        std::lock_guard lock(m_loadMutex);
        if (!m_loadTried) Load();
        return m_library.Usable();
    }

    // The same, but a library that could not be loaded is tried again: the
    // program counts the devices when a device of the box's class arrives,
    // which is what installing the box's driver package brings about, so
    // the user need not restart the program after installing it.
    bool LoadedOrLoadAgain() {
        if (m_usable.load(std::memory_order_acquire)) return true;
        std::lock_guard lock(m_loadMutex);
        if (!m_library.Usable()) Load();
        return m_library.Usable();
    }

    // The caller holds m_loadMutex.
    void Load() const {
        m_loadTried = true;
        m_library = vendor_dll::LoadLibraryModule(m_fileName);
        if (m_library.Usable()) Trace("loaded %s", win32::Narrow(m_library.loadedFrom).c_str());
        else Trace("%s", m_library.problem.c_str());
        m_usable.store(m_library.Usable(), std::memory_order_release);
    }

    const vendor_dll::LibraryFunctions& Functions() const { return m_library.functions; }

    std::optional<HANDLE> Device(UsbHandle handle) {
        if (!Loaded()) return std::nullopt;
        std::lock_guard lock(m_tableMutex);
        return m_handles.Device(handle);
    }

    std::optional<UsbHandle> HeldUnder(const std::string& path) {
        std::lock_guard lock(m_tableMutex);
        return m_handles.FindPath(path);
    }

    // A handle whose device has gone fails every call; asking for the
    // receive queue costs nothing and changes nothing.
    bool StillThere(UsbHandle handle) {
        std::optional<HANDLE> device = Device(handle);
        ::DWORD waiting = 0, state = 0;
        return device && Functions().receiveQueue(*device, &waiting, &state) == 0;
    }

    bool DeviceString(DWORD index, DWORD option, std::string* text) {
        if (!Loaded()) return false;
        char raw[vendor_dll::kDeviceStringBytes] = {};
        const LibraryStatus status = Functions().deviceString(index, raw, option);
        // At most the buffer's size, and nothing promises a terminator in it.
        *text = std::string(raw, static_cast<std::size_t>(std::find(raw, raw + sizeof raw, '\0') - raw));
        Trace("device string(%u, %u) -> status %d, \"%s\"", index, option, status, text->c_str());
        return status == 0;
    }

    [[gnu::format(printf, 2, 3)]] void Trace(const char* format, ...) const {
        if (!m_trace) return;
        va_list args;
        va_start(args, format);
        UsbTraceVPrint(format, args);
        va_end(args);
    }

    const std::wstring m_fileName;
    const bool m_trace;
    // Once usable, the library stays until the end: its functions are read
    // without the lock after m_usable says so.
    mutable std::mutex m_loadMutex;
    mutable bool m_loadTried = false;
    mutable std::atomic<bool> m_usable{false};
    mutable vendor_dll::LibraryModule m_library;
    std::mutex m_openMutex;
    std::mutex m_tableMutex;
    vendor_dll::HandleTable m_handles;
};

}  // namespace

VendorDllOptions DefaultVendorDllOptions() {
    VendorDllOptions options;
    options.trace = UsbTraceRequestedByEnvironment();
    return options;
}

std::unique_ptr<VendorUsbLibrary> CreateVendorDllLibrary(const VendorDllOptions& options) {
    return std::make_unique<VendorDllLibrary>(options);
}

std::unique_ptr<VendorUsbLibrary> CreateSystemUsbLibrary() { return CreateVendorDllLibrary(DefaultVendorDllOptions()); }

// The vendor's driver owns the box on Windows; nothing is taken from it.
void ReleaseSystemUsbDevicesForExit() {}

}  // namespace kalvi
