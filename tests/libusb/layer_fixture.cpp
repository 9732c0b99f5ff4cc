/*
 * Shared helpers for the libusb layer tests: waiting on the receive queue, counting open
 * descriptors, measuring heap in use, and the fixture's request-and-reply exchange. Heap use is
 * read from the sanitizer allocator under ASan or TSan, and from glibc's mallinfo2 otherwise.
 */
#include "layer_fixture.h"

#include <dirent.h>

#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KALVI_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KALVI_SANITIZER_HEAP 1
#endif
#ifdef KALVI_SANITIZER_HEAP
// The sanitizers' allocator keeps its own count; glibc's sees none of it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace kalvi {

DWORD WaitForQueued(VendorUsbLibrary& usb, UsbHandle handle, DWORD n) {
    const auto end = std::chrono::steady_clock::now() + HANG_GUARD;
    DWORD waiting = 0, status = 0;
    while (std::chrono::steady_clock::now() < end) {
        // A failed CheckRXQueue, such as after the box is unplugged, returns the last count at
        // once rather than spinning until HANG_GUARD.
        if (usb.CheckRXQueue(handle, &waiting, &status) != USB_SUCCESS) return waiting;
        if (waiting >= n) return waiting;
        std::this_thread::yield();
    }
    return waiting;
}

int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count - 1;  // the listing's own
}

std::size_t HeapInUse() {
#ifdef KALVI_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

UsbStatus LibusbLayer::Ask(UsbHandle handle, const Bytes& frame, const Bytes& reply, Bytes* answer,
                           EmulatedDevice* device) {
    DWORD written = 0;
    if (usb->Write(handle, frame.data(), static_cast<DWORD>(frame.size()), &written) != USB_SUCCESS) return USB_FAILURE;
    (device != nullptr ? *device : box).Send(reply);
    answer->assign(reply.size(), 0);
    DWORD got = 0;
    // The answer buffer is zeroed to the reply's length, so a short read leaves zeros at its end.
    return usb->Read(handle, answer->data(), static_cast<DWORD>(reply.size()), &got);
}

}  // namespace kalvi
