// Where the journal lives on Windows, and the append of one line.
#include <windows.h>

#include <cstdlib>
#include <filesystem>

#include "app/journal.h"
#include "app/catalogue.h"
#include "platform/win32/wide.h"

namespace kalvi {

std::string JournalPath() {
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local == nullptr || local[0] == L'\0') return {};
    return win32::Narrow(std::wstring(local) + L"\\Kalvi\\journal.jsonl");
}

bool AppendJournalLine(const std::string& path, std::string_view line, std::string* why) {
    auto fail = [&](const std::string& text) {
        if (why != nullptr) *why = text;
        return false;
    };
    const std::filesystem::path file(win32::Widen(path));
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return fail(Format(Tr("cannot make the folder of %s: %s"), {path, error.message()}));
    // FILE_APPEND_DATA alone: every write goes to the end of the file,
    // after whatever another process appended, never inside it.
    const HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail(Format(Tr("cannot open %s (Windows error %s)"), {path, std::to_string(GetLastError())}));
    // A device or a pipe by that name would take the line somewhere else,
    // or hold the update's end until someone reads it.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return fail(Format(Tr("cannot open %s: %s"), {path, Tr("not a regular file but a device or pipe")}));
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    const DWORD writeError = GetLastError();
    CloseHandle(handle);
    if (!ok || written != line.size())
        return fail(Format(Tr("cannot write %s (Windows error %s)"), {path, std::to_string(writeError)}));
    return true;
}

}  // namespace kalvi
