// A stand-in for the chip maker's USB library: the simulated program box
// with its ESC behind the same eight ordinals, so that the Windows edition
// runs end to end, unchanged, without a box. Never shipped.
//
// KALVI_SIM_OPTIONS holds the --sim-... words of kalvi-cli, split on
// blanks. With --sim-dump DIR, DIR/box-flash.bin and DIR/esc-received.bin
// are written after every close of a handle and when the library is
// unloaded: the program never closes the box when it ends.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "sim/sim_clock.h"
#include "sim/sim_words.h"
#include "sim/sim_world.h"
#include "platform/vendor_dll/entry_points.h"
#include "platform/win32/wide.h"

namespace {

using kalvi::UsbHandle;
using kalvi::vendor_dll::LibraryStatus;

constexpr LibraryStatus kSuccess = 0;
constexpr LibraryStatus kFailure = 1;

struct Simulation {
    std::mutex mutex;
    bool started = false;
    std::string dumpDir;
    std::unique_ptr<kalvi::sim::RealClock> clock;
    std::unique_ptr<kalvi::sim::SimWorld> world;  // null when the words are wrong
};

// Destroyed after DllMain has seen the library unloaded.
Simulation g_simulation;

void Complain(const std::string& text) { std::fprintf(stderr, "SiUSBXp.dll (simulated): %s\n", text.c_str()); }

// As UTF-8, like every path of the core: a dump folder may have any name.
std::string SimWordsFromEnvironment() {
    const ::DWORD size = GetEnvironmentVariableW(L"KALVI_SIM_OPTIONS", nullptr, 0);
    if (size == 0) return {};
    std::wstring text(size, L'\0');
    const ::DWORD n = GetEnvironmentVariableW(L"KALVI_SIM_OPTIONS", text.data(), size);
    text.resize(n < size ? n : 0);
    return kalvi::win32::Narrow(text);
}

void Start(Simulation& s) {
    kalvi::sim::SimOptions options;
    std::string dumpDir, error;
    if (!kalvi::sim::ParseSimWords(kalvi::sim::SplitSimWords(SimWordsFromEnvironment()), &options, &dumpDir, &error)) {
        Complain("KALVI_SIM_OPTIONS: " + error + "; every call fails");
        return;
    }
    if (!dumpDir.empty()) {
        const ::DWORD attributes = GetFileAttributesW(kalvi::win32::Widen(dumpDir).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            Complain("KALVI_SIM_OPTIONS: --sim-dump: '" + dumpDir + "' is not a folder; every call fails");
            return;
        }
    }
    s.dumpDir = dumpDir;
    s.clock = std::make_unique<kalvi::sim::RealClock>();
    s.world = std::make_unique<kalvi::sim::SimWorld>(options, *s.clock);
}

// The simulated devices, set up at the first call; null when the words
// were wrong. Only the start is under the simulation's mutex: the library
// keeps its devices safe itself, and a call that waits on one box (a read
// that waits for its bytes) must not hold up the calls on another.
kalvi::sim::SimUsbLibrary* Library(Simulation& s) {
    std::lock_guard lock(s.mutex);
    if (!s.started) {
        s.started = true;
        Start(s);
    }
    return s.world ? &s.world->library : nullptr;
}

// The caller holds the devices still (or is the last thread left).
void Dump(const Simulation& s) {
    if (!s.world || s.dumpDir.empty()) return;
    std::string error;
    if (!s.world->Dump(s.dumpDir, &error)) Complain("--sim-dump: " + error);
}

// HANDLEs made from the simulation's 32-bit handles, tagged in their top
// bits: on 64-bit Windows a caller that cut a HANDLE down to 32 bits loses
// the tag and is refused, as it would be by the real library.
constexpr std::uint64_t kTag64 = 0x5A1D000000000000;
constexpr std::uint64_t kTagMask64 = 0xFFFF000000000000;
constexpr std::uintptr_t kTag = static_cast<std::uintptr_t>(sizeof(void*) == 8 ? kTag64 : 0x5A000000);
constexpr std::uintptr_t kTagMask = static_cast<std::uintptr_t>(sizeof(void*) == 8 ? kTagMask64 : 0xFF000000);

HANDLE ToHandle(UsbHandle handle) { return reinterpret_cast<HANDLE>(kTag | static_cast<std::uintptr_t>(handle)); }

UsbHandle FromHandle(HANDLE device) {
    const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(device);
    const std::uintptr_t rest = value & ~kTagMask;
    if ((value & kTagMask) != kTag || (static_cast<std::uint64_t>(rest) >> 32) != 0) return kalvi::INVALID_HANDLE_VALUE;
    return static_cast<UsbHandle>(rest);
}

LibraryStatus Status(kalvi::UsbStatus status) { return status == kalvi::USB_SUCCESS ? kSuccess : kFailure; }

}  // namespace

// The exports, by ordinal only (simulated_library.def).
extern "C" {

LibraryStatus WINAPI SimCountDevices(::DWORD* count) {
    if (count == nullptr) return kFailure;
    *count = 0;
    kalvi::sim::SimUsbLibrary* library = Library(g_simulation);
    if (library == nullptr) return kFailure;
    kalvi::DWORD n = 0;
    const kalvi::UsbStatus status = library->GetNumDevices(&n);
    *count = n;
    return Status(status);
}

LibraryStatus WINAPI SimDeviceString(::DWORD index, void* buffer, ::DWORD option) {
    if (buffer == nullptr) return kFailure;
    kalvi::sim::SimUsbLibrary* library = Library(g_simulation);
    if (library == nullptr) return kFailure;
    return Status(library->GetDeviceString(index, static_cast<char*>(buffer), option));
}

LibraryStatus WINAPI SimOpen(::DWORD index, HANDLE* device) {
    if (device == nullptr) return kFailure;
    kalvi::sim::SimUsbLibrary* library = Library(g_simulation);
    if (library == nullptr) return kFailure;
    UsbHandle handle = kalvi::INVALID_HANDLE_VALUE;
    if (library->Open(index, &handle) != kalvi::USB_SUCCESS) return kFailure;
    *device = ToHandle(handle);
    return kSuccess;
}

LibraryStatus WINAPI SimClose(HANDLE device) {
    kalvi::sim::SimUsbLibrary* library = Library(g_simulation);
    if (library == nullptr) return kFailure;
    const kalvi::UsbStatus status = library->Close(FromHandle(device));
    if (status == kalvi::USB_SUCCESS) library->WhileHeld([] { Dump(g_simulation); });
    return Status(status);
}

LibraryStatus WINAPI SimRead(HANDLE device, void* buffer, ::DWORD count, ::DWORD* got, OVERLAPPED*) {
    if (got != nullptr) *got = 0;
    if (buffer == nullptr || got == nullptr) return kFailure;
    kalvi::sim::SimUsbLibrary* library = Library(g_simulation);
    if (library == nullptr) return kFailure;
    kalvi::DWORD n = 0;
    const kalvi::UsbStatus status = library->Read(FromHandle(device), static_cast<kalvi::BYTE*>(buffer), count, &n);
    *got = n;
    return Status(status);
}

LibraryStatus WINAPI SimWrite(HANDLE device, void* buffer, ::DWORD count, ::DWORD* written, OVERLAPPED*) {
    if (written != nullptr) *written = 0;
    if (buffer == nullptr || written == nullptr) return kFailure;
    kalvi::sim::SimUsbLibrary* library = Library(g_simulation);
    if (library == nullptr) return kFailure;
    kalvi::DWORD n = 0;
    const kalvi::UsbStatus status =
        library->Write(FromHandle(device), static_cast<const kalvi::BYTE*>(buffer), count, &n);
    *written = n;
    return Status(status);
}

LibraryStatus WINAPI SimSetTimeouts(::DWORD readTimeoutMs, ::DWORD writeTimeoutMs) {
    kalvi::sim::SimUsbLibrary* library = Library(g_simulation);
    if (library == nullptr) return kFailure;
    return Status(library->SetTimeouts(readTimeoutMs, writeTimeoutMs));
}

LibraryStatus WINAPI SimReceiveQueue(HANDLE device, ::DWORD* bytesWaiting, ::DWORD* queueStatus) {
    if (bytesWaiting == nullptr || queueStatus == nullptr) return kFailure;
    *bytesWaiting = 0;
    *queueStatus = 0;
    kalvi::sim::SimUsbLibrary* library = Library(g_simulation);
    if (library == nullptr) return kFailure;
    kalvi::DWORD waiting = 0, state = 0;
    const kalvi::UsbStatus status = library->CheckRXQueue(FromHandle(device), &waiting, &state);
    *bytesWaiting = waiting;
    *queueStatus = state;
    return Status(status);
}

BOOL WINAPI DllMain(HINSTANCE, ::DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH) {
        // When the process ends, its other threads are gone already and a
        // lock one of them held is never released: try it, dump anyway.
        std::unique_lock lock(g_simulation.mutex, std::try_to_lock);
        Dump(g_simulation);
    }
    return kalvi::TRUE;
}

}  // extern "C"
