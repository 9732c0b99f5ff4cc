#include "platform/vendor_dll/library_module.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "platform/win32/wide.h"

#include <winver.h>

namespace kalvi::vendor_dll {

namespace {

// GCC lets a function pointer pass through this type to any other without
// a cast warning; GetProcAddress gives every function one type.
using AnyFunction = void (*)();

template <class Fn>
bool Take(HMODULE module, Ordinal ordinal, Fn* fn) {
    FARPROC address = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    *fn = reinterpret_cast<Fn>(reinterpret_cast<AnyFunction>(address));
    return address != nullptr;
}

bool TakeEntry(HMODULE module, LibraryFunctions* f, Ordinal ordinal) {
    switch (ordinal) {
        case kOrdinalCountDevices: return Take(module, ordinal, &f->countDevices);
        case kOrdinalDeviceString: return Take(module, ordinal, &f->deviceString);
        case kOrdinalOpen: return Take(module, ordinal, &f->open);
        case kOrdinalClose: return Take(module, ordinal, &f->close);
        case kOrdinalRead: return Take(module, ordinal, &f->read);
        case kOrdinalWrite: return Take(module, ordinal, &f->write);
        case kOrdinalSetTimeouts: return Take(module, ordinal, &f->setTimeouts);
        case kOrdinalReceiveQueue: return Take(module, ordinal, &f->receiveQueue);
    }
    return false;
}

std::wstring ModulePath(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const ::DWORD n = GetModuleFileNameW(module, path.data(), static_cast<::DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The program's file name, as the user sees it in its folder: the texts
// tell where to put the library.
std::string ProgramName() {
    const std::wstring path = ModulePath(nullptr);
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    return name.empty() ? "kalvi.exe" : win32::Narrow(name);
}

std::string SystemText(::DWORD error) {
    wchar_t text[512] = {};
    const ::DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                     text, static_cast<::DWORD>(std::size(text)), nullptr);
    std::wstring s(text, n);
    while (!s.empty() && (s.back() == L'\r' || s.back() == L'\n' || s.back() == L' ' || s.back() == L'.')) s.pop_back();
    return s.empty() ? Format(Tr("Windows error %s"), {std::to_string(error)}) : win32::Narrow(s);
}

std::string LoadProblem(const std::string& name, ::DWORD error) {
    const std::string program = ProgramName();
    if (error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND)
        return Format(Tr("The program box's USB library %1$s was not found. Install the program box's USB driver "
                         "package (it puts %1$s in the Windows system folder), or copy %1$s beside %2$s."),
                      {name, program});
    // The driver package comes with a library for each word size, and the
    // one beside a program is easily the other one.
    if (error == ERROR_BAD_EXE_FORMAT)
        return Format(Tr("The program box's USB library %1$s was found but does not fit a %2$s-bit program like %3$s "
                         "(it is made for the other word size, or damaged). Copy the %2$s-bit %1$s of the program "
                         "box's USB driver package beside %3$s."),
                      {name, sizeof(void*) == 8 ? "64" : "32", program});
    return Format(Tr("The program box's USB library %1$s cannot be loaded: %2$s (error %3$s). Install the program "
                     "box's USB driver package again, or copy %1$s beside %4$s."),
                  {name, SystemText(error), std::to_string(error), program});
}

std::string MissingProblem(const std::string& name, const std::wstring& path, const std::string& missing,
                           int count) {
    return Format(Tr(count == 1 ? N_("The program box's USB library %1$s (%2$s) lacks function %3$s, which Kalvi "
                                     "needs: it is another library of that name, or too old a version. Install the "
                                     "program box's USB driver package again, or copy its %1$s beside %4$s.")
                                : N_("The program box's USB library %1$s (%2$s) lacks functions %3$s, which Kalvi "
                                     "needs: it is another library of that name, or too old a version. Install the "
                                     "program box's USB driver package again, or copy its %1$s beside %4$s.")),
                  {name, win32::Narrow(path), missing, ProgramName()});
}

std::wstring SystemFolder() {
    std::wstring path(MAX_PATH, L'\0');
    const UINT n = GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
    if (n == 0 || n >= path.size()) return {};
    path.resize(n);
    return path;
}

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

HMODULE LoadFromProgramOrSystemFolder(const std::wstring& fileName) {
    // A path of its own is taken as it is.
    if (fileName.find_first_of(L"\\/:") != std::wstring::npos)
        return LoadLibraryExW(fileName.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    // A bare name would be searched for in the current folder too: each
    // folder is named in full instead.
    HMODULE module = nullptr;
    ::DWORD error = ERROR_MOD_NOT_FOUND;
    for (const std::wstring& folder : {FolderOf(ModulePath(nullptr)), SystemFolder()}) {
        if (folder.empty()) continue;
        const std::wstring full = folder + L"\\" + fileName;
        if (GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        module = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (module != nullptr) return module;
        // Found but not loadable (the other word size, damaged): that is
        // what the user must hear about, not a later "not found".
        error = GetLastError();
        break;
    }
    SetLastError(error);
    return nullptr;
}

LibraryModule LoadLibraryModule(const std::wstring& fileName) {
    LibraryModule library;
    const std::string name = win32::Narrow(fileName);
    // The program's folder, then the system folders: not the current
    // folder (whatever folder the user last opened a file from), nor PATH,
    // where a stray library of that name would be taken silently.
    HMODULE module = LoadLibraryExW(fileName.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    // A Windows 7 without the update that brought those flags refuses them.
    if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) module = LoadFromProgramOrSystemFolder(fileName);
    if (module == nullptr) {
        library.problem = LoadProblem(name, GetLastError());
        return library;
    }
    library.loadedFrom = ModulePath(module);

    std::string missing;
    int count = 0;
    for (const EntryPoint& entry : kEntryPoints) {
        if (TakeEntry(module, &library.functions, entry.ordinal)) continue;
        ++count;
        if (!missing.empty()) missing += ", ";
        missing += std::to_string(entry.ordinal) + " (" + entry.role + ")";
    }
    if (count > 1) {
        // "1 (a), 2 (b), 3 (c)" reads "1 (a), 2 (b) and 3 (c)".
        const std::size_t last = missing.rfind(", ");
        missing.replace(last, 2, Tr(" and "));
    }
    if (count > 0) {
        library.problem = MissingProblem(name, library.loadedFrom, missing, count);
        library.functions = {};
        FreeLibrary(module);
        return library;
    }
    library.module = module;
    return library;
}

std::string FileVersionText(const std::wstring& path) {
    ::DWORD ignored = 0;
    const ::DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return {};
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr ||
        length < sizeof *info)
        return {};
    char text[48];
    std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(info->dwFileVersionMS)),
                  static_cast<unsigned long>(LOWORD(info->dwFileVersionMS)),
                  static_cast<unsigned long>(HIWORD(info->dwFileVersionLS)),
                  static_cast<unsigned long>(LOWORD(info->dwFileVersionLS)));
    return text;
}

void UnloadLibraryModule(LibraryModule& library) {
    if (library.module != nullptr) FreeLibrary(library.module);
    library.module = nullptr;
    library.functions = {};
}

}  // namespace kalvi::vendor_dll
