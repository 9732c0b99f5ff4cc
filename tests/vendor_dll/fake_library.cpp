// A library with the vendor library's ordinals that does what a real one
// may and the simulated one does not: a new handle for every open, even of
// a device that is open already; handles above 4 GiB on 64-bit Windows;
// a device string that fills the whole buffer without a terminator. Two
// devices; what is read from one is 0x40 plus its index.
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/vendor_dll/entry_points.h"

namespace {

using kalvi::vendor_dll::kDeviceStringBytes;
using kalvi::vendor_dll::LibraryStatus;

constexpr LibraryStatus kSuccess = 0;
constexpr LibraryStatus kFailure = 0xFF;
constexpr ::DWORD kDevices = 2;

struct Opened {
    ::DWORD device;
    unsigned attachment;
};

std::mutex g_mutex;
unsigned g_attachment[kDevices] = {};
std::map<std::uintptr_t, Opened> g_open;
std::uintptr_t g_next = static_cast<std::uintptr_t>(sizeof(void*) == 8 ? 0x7FFE00001000ull : 0x00A01000ull);

// The device behind a handle while it is still plugged in as it was when
// opened; the caller holds the mutex.
const Opened* Live(HANDLE handle) {
    auto it = g_open.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == g_open.end() || it->second.attachment != g_attachment[it->second.device]) return nullptr;
    return &it->second;
}

}  // namespace

extern "C" {

LibraryStatus WINAPI FakeCountDevices(::DWORD* count) {
    *count = kDevices;
    return kSuccess;
}

LibraryStatus WINAPI FakeDeviceString(::DWORD index, void* buffer, ::DWORD option) {
    if (index >= kDevices) return kFailure;
    char* out = static_cast<char*>(buffer);
    if (option == 3 && index == 1) {
        std::memset(out, '7', kDeviceStringBytes);
        return kSuccess;
    }
    const char* text = option == 3   ? "10C4"
                       : option == 4 ? "EA61"
                       : option == 2 ? (index == 0 ? "\\\\?\\usb#vid_10c4&pid_ea61#fake0" : "\\\\?\\usb#vid_10c4&pid_ea61#fake1")
                                     : nullptr;
    if (text == nullptr) return kFailure;
    std::strcpy(out, text);
    return kSuccess;
}

LibraryStatus WINAPI FakeOpen(::DWORD index, HANDLE* device) {
    std::lock_guard lock(g_mutex);
    if (index >= kDevices) return kFailure;
    const std::uintptr_t handle = g_next;
    g_next += 0x10;
    g_open[handle] = {index, g_attachment[index]};
    *device = reinterpret_cast<HANDLE>(handle);
    return kSuccess;
}

LibraryStatus WINAPI FakeClose(HANDLE device) {
    std::lock_guard lock(g_mutex);
    return g_open.erase(reinterpret_cast<std::uintptr_t>(device)) == 1 ? kSuccess : kFailure;
}

LibraryStatus WINAPI FakeRead(HANDLE device, void* buffer, ::DWORD count, ::DWORD* got, OVERLAPPED*) {
    std::lock_guard lock(g_mutex);
    *got = 0;
    const Opened* opened = Live(device);
    if (opened == nullptr) return kFailure;
    std::memset(buffer, 0x40 + static_cast<int>(opened->device), count);
    *got = count;
    return kSuccess;
}

LibraryStatus WINAPI FakeWrite(HANDLE device, void*, ::DWORD count, ::DWORD* written, OVERLAPPED*) {
    std::lock_guard lock(g_mutex);
    *written = 0;
    if (Live(device) == nullptr) return kFailure;
    *written = count;
    return kSuccess;
}

LibraryStatus WINAPI FakeSetTimeouts(::DWORD, ::DWORD) { return kSuccess; }

LibraryStatus WINAPI FakeReceiveQueue(HANDLE device, ::DWORD* bytesWaiting, ::DWORD* queueStatus) {
    std::lock_guard lock(g_mutex);
    *bytesWaiting = 0;
    *queueStatus = 0;
    return Live(device) != nullptr ? kSuccess : kFailure;
}

// The test pulls a device out and plugs it in again: its handles die.
void WINAPI FakePull(::DWORD index) {
    std::lock_guard lock(g_mutex);
    if (index < kDevices) ++g_attachment[index];
}

}  // extern "C"
