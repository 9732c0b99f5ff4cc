// 32-bit Windows only: every function of the simulated SiUSBXp.dll takes
// its arguments off the stack itself (__stdcall), by exactly the bytes its
// argument list needs, as the chip maker's library does. A function that
// cleaned none (__cdecl) or the wrong amount would leave the caller's
// stack off by that much after each call; the compiler cannot see it
// across GetProcAddress, so it is measured here, call by call.
#include <gtest/gtest.h>

#include "platform/vendor_dll/entry_points.h"

namespace kalvi::test {
namespace {

using namespace vendor_dll;

// The bytes a __stdcall callee removes: every argument takes whole 4-byte
// slots.
template <class R, class... A>
constexpr unsigned ArgumentBytes(R(WINAPI*)(A...)) {
    return (0u + ... + static_cast<unsigned>((sizeof(A) + 3) / 4 * 4));
}

unsigned ExpectedBytes(Ordinal ordinal) {
    switch (ordinal) {
        case kOrdinalCountDevices: return ArgumentBytes(CountDevicesFn{});
        case kOrdinalDeviceString: return ArgumentBytes(DeviceStringFn{});
        case kOrdinalOpen: return ArgumentBytes(OpenDeviceFn{});
        case kOrdinalClose: return ArgumentBytes(CloseDeviceFn{});
        case kOrdinalRead: return ArgumentBytes(ReadDeviceFn{});
        case kOrdinalWrite: return ArgumentBytes(WriteDeviceFn{});
        case kOrdinalSetTimeouts: return ArgumentBytes(SetTimeoutsFn{});
        case kOrdinalReceiveQueue: return ArgumentBytes(ReceiveQueueFn{});
    }
    return 0;
}

// Pushes `words` zero words, calls fn and gives how far the stack pointer
// moved back up across the call: the bytes the callee removed. The stack
// pointer is put back as it was whatever the callee did.
unsigned BytesRemovedByCallee(FARPROC fn, unsigned words) {
    unsigned removed = 0;
    asm volatile(
        "movl %%esp, %%edi\n\t"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "pushl $0\n\t"
        "decl %%ecx\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "movl %%esp, %%esi\n\t"
        "call *%%ebx\n\t"
        "movl %%esp, %%eax\n\t"
        "subl %%esi, %%eax\n\t"
        "movl %%edi, %%esp\n\t"
        : "=a"(removed), "+c"(words)
        : "b"(fn)
        : "edx", "esi", "edi", "memory", "cc");
    return removed;
}

TEST(Stdcall, EveryFunctionOfTheSimulatedLibraryRemovesItsOwnArguments) {
    // Every function refuses null pointers and unknown handles before it
    // touches anything, so all-zero arguments are a safe call for each.
    HMODULE library = LoadLibraryW(kLibraryFileName);
    ASSERT_NE(library, nullptr);
    for (const EntryPoint& entry : kEntryPoints) {
        SCOPED_TRACE(std::string("ordinal ") + std::to_string(entry.ordinal) + " (" + entry.role + ")");
        FARPROC fn = GetProcAddress(library, MAKEINTRESOURCEA(entry.ordinal));
        ASSERT_NE(fn, nullptr);
        const unsigned expected = ExpectedBytes(entry.ordinal);
        ASSERT_GT(expected, 0u);
        EXPECT_EQ(BytesRemovedByCallee(fn, expected / 4), expected);
    }
    FreeLibrary(library);
}

}  // namespace
}  // namespace kalvi::test
