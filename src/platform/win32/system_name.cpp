#include "platform/win32/windows_api.h"

#include <cstdio>

#include "app/program_facts.h"

namespace kalvi {

std::string SystemDescription() {
    // GetVersionEx answers what the manifest lets it; the kernel's own
    // call tells the version that runs.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto rtlGetVersion =
        ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
              : nullptr;
    if (rtlGetVersion == nullptr || rtlGetVersion(&info) != 0) return "Windows ?";
    char text[96];
    std::snprintf(text, sizeof text, "Windows %lu.%lu build %lu", static_cast<unsigned long>(info.dwMajorVersion),
                  static_cast<unsigned long>(info.dwMinorVersion), static_cast<unsigned long>(info.dwBuildNumber));
    std::string description = text;
    // Wine says so: its behaviour is not that of the Windows it names.
    using WineVersionFn = const char*(CDECL*)();
    auto wineVersion =
        ntdll ? reinterpret_cast<WineVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
              : nullptr;
    if (wineVersion != nullptr) description += std::string(" (Wine ") + wineVersion() + ")";
    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);
    if (system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64) description += ", x64";
    else if (system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL) description += ", x86";
    else if (system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64) description += ", ARM64";
    return description;
}

}  // namespace kalvi
