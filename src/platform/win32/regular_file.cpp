/*
 * Opens files for reading and writes files whole on Windows, taking UTF-8 paths and handing them
 * to the wide API. OpenRegularFile refuses folders, devices and pipes, then passes the system
 * handle to the C runtime as a read-only binary FILE stream. Each of its failures goes through
 * Refuse, which closes any handle still held, fills the reason and sets errno. WriteFileWhole
 * writes into a fresh part file beside the target, flushes and closes it, and only then moves it
 * over the target. SystemMessage turns a system error code into the UTF-8 text of those reasons.
 */
#include "app/regular_file.h"

#include <fcntl.h>
#include <io.h>
#include "app/catalogue.h"
#include "platform/win32/windows_api.h"

#include <cerrno>

#include "platform/win32/wide.h"

namespace kalvi {

namespace {

// Returns null so that a caller can return its result directly; why may be null, and then only
// errno tells the cause.
std::FILE* Refuse(HANDLE file, int error, const std::string& text, std::string* why) {
    if (file != kInvalidSystemHandle) CloseHandle(file);
    if (why) *why = text;
    errno = error;
    return nullptr;
}

// The system allocates the text itself; with no system text the result is "error " and the code,
// e.g. "error 1234".
std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n != 0 && text != nullptr ? std::wstring(text, n) : L"error " + std::to_wstring(code);
    if (text) LocalFree(text);
    // Trailing line breaks and full stops are cut, so the message fits inside a longer sentence.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
        message.pop_back();
    return win32::Narrow(message);
}

}  // namespace

std::FILE* OpenRegularFile(const std::string& path, std::string* why) {
    // Paths arrive as UTF-8 from the front ends; the wide API takes any
    // name the user can choose.
    const std::wstring wide = win32::Widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // A path that does not exist passes this test and is left to CreateFileW, which reports it
    // missing.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Refuse(kInvalidSystemHandle, EISDIR, Tr("not a regular file but a folder"), why);
    // Sharing reads and writes lets a file that another program holds open for writing still be
    // read.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == kInvalidSystemHandle) {
        const DWORD code = GetLastError();
        // Only a missing file or folder maps to ENOENT; every other system error maps to EACCES.
        return Refuse(file, code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES,
                      SystemMessage(code), why);
    }
    // A pipe or a device would read as empty or never end.
    if (GetFileType(file) != FILE_TYPE_DISK) return Refuse(file, EINVAL, Tr("not a regular file but a device or pipe"), why);
    // Once this succeeds the descriptor owns the handle; on failure the handle is still ours and
    // Refuse closes it.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) return Refuse(file, EINVAL, Tr("cannot open the file"), why);
    std::FILE* stream = _fdopen(fd, "rb");
    if (!stream) {
        // Closing the descriptor also closes the handle, so Refuse is given no handle to close
        // again.
        _close(fd);
        return Refuse(kInvalidSystemHandle, EINVAL, Tr("cannot open the file"), why);
    }
    return stream;
}

std::FILE* CreateFileForWriting(const std::string& path) {
    // fopen would read the UTF-8 bytes in the ANSI code page.
    return _wfopen(win32::Widen(path).c_str(), L"wb");
}

bool WriteFileWhole(const std::string& path, std::string_view bytes, std::string* why) {
    const std::wstring target = win32::Widen(path);
    // A name of its own beside the target, so that the move stays on one
    // volume and never replaces someone else's file half way.
    std::wstring part;
    HANDLE file = kInvalidSystemHandle;
    // CREATE_NEW fails on a taken name, so the next number is tried: target a.bin in process 1234
    // tries a.bin.part-1234-0 up to a.bin.part-1234-99. Any other error ends the search.
    for (int attempt = 0; file == kInvalidSystemHandle && attempt < 100; ++attempt) {
        part = target + L".part-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
        file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == kInvalidSystemHandle && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == kInvalidSystemHandle) {
        *why = SystemMessage(GetLastError());
        return false;
    }
    auto fail = [&](DWORD code) {
        if (file != kInvalidSystemHandle) CloseHandle(file);
        DeleteFileW(part.c_str());
        *why = SystemMessage(code);
        return false;
    };
    while (!bytes.empty()) {
        // WriteFile counts in a DWORD, so at most 1 GiB goes per call: 3 GiB takes three calls.
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return fail(GetLastError());
        // A write that makes no progress would loop for ever.
        if (written == 0) return fail(ERROR_DISK_FULL);
        bytes.remove_prefix(written);
    }
    // The contents reach the disk before the target's name points at them.
    if (!FlushFileBuffers(file)) return fail(GetLastError());
    const BOOL closed = CloseHandle(file);
    // Cleared so that fail does not close the handle a second time.
    file = kInvalidSystemHandle;
    if (!closed) return fail(GetLastError());
    if (!MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(GetLastError());
    return true;
}

}  // namespace kalvi
