// The chip maker's USB library as this program calls it: eight functions,
// taken by ordinal, each returning a status word (0 = success). Only the
// ordinals, the argument orders and the status convention are relied on;
// the names here are this program's own. The simulated library exports the
// same table.
//
// Every function is __stdcall (WINAPI): on 32-bit Windows a mismatch would
// leave the stack unbalanced after the first call.
#pragma once

#include "platform/win32/windows_api.h"

namespace kalvi::vendor_dll {

// The library's file: beside the program first, then in the system
// folders where the box's driver package installs it.
inline constexpr wchar_t kLibraryFileName[] = L"SiUSBXp.dll";

// What ordinal 2 fills: at most this many bytes, terminator included (when
// the library writes one).
inline constexpr ::DWORD kDeviceStringBytes = 256;

using LibraryStatus = int;

using CountDevicesFn = LibraryStatus(WINAPI*)(::DWORD* count);
using DeviceStringFn = LibraryStatus(WINAPI*)(::DWORD index, void* buffer, ::DWORD option);
using OpenDeviceFn = LibraryStatus(WINAPI*)(::DWORD index, HANDLE* device);
using CloseDeviceFn = LibraryStatus(WINAPI*)(HANDLE device);
// The overlapped pointer is always null: reads and writes are synchronous.
using ReadDeviceFn = LibraryStatus(WINAPI*)(HANDLE device, void* buffer, ::DWORD count, ::DWORD* got,
                                            OVERLAPPED* overlapped);
using WriteDeviceFn = LibraryStatus(WINAPI*)(HANDLE device, void* buffer, ::DWORD count, ::DWORD* written,
                                             OVERLAPPED* overlapped);
using SetTimeoutsFn = LibraryStatus(WINAPI*)(::DWORD readTimeoutMs, ::DWORD writeTimeoutMs);
using ReceiveQueueFn = LibraryStatus(WINAPI*)(HANDLE device, ::DWORD* bytesWaiting, ::DWORD* queueStatus);

enum Ordinal : WORD {
    kOrdinalCountDevices = 1,
    kOrdinalDeviceString = 2,
    kOrdinalOpen = 3,
    kOrdinalClose = 4,
    kOrdinalRead = 6,
    kOrdinalWrite = 7,
    kOrdinalSetTimeouts = 10,
    kOrdinalReceiveQueue = 12,
};

struct EntryPoint {
    Ordinal ordinal;
    const char* role;  // for the user, when the library lacks it
};

inline constexpr EntryPoint kEntryPoints[] = {
    {kOrdinalCountDevices, "count devices"}, {kOrdinalDeviceString, "device string"},
    {kOrdinalOpen, "open"},                  {kOrdinalClose, "close"},
    {kOrdinalRead, "read"},                  {kOrdinalWrite, "write"},
    {kOrdinalSetTimeouts, "set time-outs"},  {kOrdinalReceiveQueue, "receive queue"},
};

}  // namespace kalvi::vendor_dll
