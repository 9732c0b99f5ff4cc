// Loading the chip maker's USB library and taking its eight functions by
// ordinal, or, when that cannot be done, a text telling the user what to
// do about it.
#pragma once

#include <string>

#include "platform/vendor_dll/entry_points.h"

namespace kalvi::vendor_dll {

struct LibraryFunctions {
    CountDevicesFn countDevices = nullptr;
    DeviceStringFn deviceString = nullptr;
    OpenDeviceFn open = nullptr;
    CloseDeviceFn close = nullptr;
    ReadDeviceFn read = nullptr;
    WriteDeviceFn write = nullptr;
    SetTimeoutsFn setTimeouts = nullptr;
    ReceiveQueueFn receiveQueue = nullptr;
};

struct LibraryModule {
    HMODULE module = nullptr;  // null unless every function is there
    std::wstring loadedFrom;   // the file Windows took, when it found one
    LibraryFunctions functions;
    std::string problem;       // empty when every function is there

    bool Usable() const { return module != nullptr && problem.empty(); }
};

// Loads fileName from the program's own folder, else from the system
// folders (where the box's driver package installs it).
LibraryModule LoadLibraryModule(const std::wstring& fileName);
void UnloadLibraryModule(LibraryModule& library);

// "a.b.c.d", the file version in the version resource of the file at
// path; empty when it has none.
std::string FileVersionText(const std::wstring& path);

// Where the system lacks the safe search flags: fileName from the
// program's folder, else from the system folder, each by its full path;
// never from the current folder or PATH. A fileName with a folder of its
// own is loaded from there. Null with the error set when neither has it.
HMODULE LoadFromProgramOrSystemFolder(const std::wstring& fileName);

}  // namespace kalvi::vendor_dll
