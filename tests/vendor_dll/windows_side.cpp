/*
 * Handles the tests' direct dealings with Windows: the simulated library's options variable, the
 * folders of this program and of a library loaded the USB layer's way, and calls by export into
 * the fake and simulated libraries without going through the layer.
 */
#include "windows_side.h"

#include <cstdlib>

#include "platform/vendor_dll/entry_points.h"
#include "platform/vendor_dll/library_module.h"
#include "platform/win32/wide.h"

namespace kalvi::test {

SimWordsVariable::SimWordsVariable(const std::string& words) {
    // Aborts rather than let a test run with options that never reached the library.
    if (!SetEnvironmentVariableW(L"KALVI_SIM_OPTIONS", win32::Widen(words).c_str())) std::abort();
}

// A null value deletes the variable, so later loads see no options.
SimWordsVariable::~SimWordsVariable() { SetEnvironmentVariableW(L"KALVI_SIM_OPTIONS", nullptr); }

std::string ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    const ::DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    folder.resize(folder.find_last_of(L"\\/"));
    return win32::Narrow(folder);
}

std::string FolderOfLibrary(const std::wstring& fileName) {
    HMODULE module = vendor_dll::LoadFromProgramOrSystemFolder(fileName);
    if (module == nullptr) return {};
    wchar_t path[MAX_PATH] = {};
    const ::DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    FreeLibrary(module);
    std::wstring folder(path, n);
    folder.resize(folder.find_last_of(L"\\/"));
    return win32::Narrow(folder);
}

namespace {

template <class Fn>
Fn Function(HMODULE module, const char* nameOrOrdinal) {
    // Takes an export name or a MAKEINTRESOURCEA ordinal; a null module or a missing export gives
    // a null function.
    FARPROC address = module != nullptr ? GetProcAddress(module, nameOrOrdinal) : nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(address));
}

}  // namespace

void PullFakeDevice(unsigned index) {
    // GetModuleHandleW finds only a module already in the process, hence the abort when the fake
    // is not loaded.
    auto pull = Function<void(WINAPI*)(::DWORD)>(GetModuleHandleW(L"kalvi_fake_usbxp.dll"), "FakePull");
    if (pull == nullptr) std::abort();
    pull(index);
}

bool OpenSimulatedBoxAndUnload() {
    using namespace vendor_dll;
    HMODULE library = LoadLibraryW(kLibraryFileName);
    auto count = Function<CountDevicesFn>(library, MAKEINTRESOURCEA(kOrdinalCountDevices));
    auto open = Function<OpenDeviceFn>(library, MAKEINTRESOURCEA(kOrdinalOpen));
    ::DWORD devices = 0;
    HANDLE box = nullptr;
    const bool opened = count != nullptr && open != nullptr && count(&devices) == 0 && open(0, &box) == 0;
    // FreeLibrary runs whenever the load worked, even after a failed count or open, and the box's
    // handle is still open when it does.
    return library != nullptr && FreeLibrary(library) && opened;
}

}  // namespace kalvi::test
