#include "app/regular_file.h"

#include <fcntl.h>
#include <io.h>
#include "app/catalogue.h"
#include "platform/win32/windows_api.h"

#include <cerrno>

#include "platform/win32/wide.h"

namespace kalvi {

namespace {

std::FILE* Refuse(HANDLE file, int error, const std::string& text, std::string* why) {
    if (file != kInvalidSystemHandle) CloseHandle(file);
    if (why) *why = text;
    errno = error;
    return nullptr;
}

std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n != 0 && text != nullptr ? std::wstring(text, n) : L"error " + std::to_wstring(code);
    if (text) LocalFree(text);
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
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Refuse(kInvalidSystemHandle, EISDIR, Tr("not a regular file but a folder"), why);
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == kInvalidSystemHandle) {
        const DWORD code = GetLastError();
        return Refuse(file, code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES,
                      SystemMessage(code), why);
    }
    // A pipe or a device would read as empty or never end.
    if (GetFileType(file) != FILE_TYPE_DISK) return Refuse(file, EINVAL, Tr("not a regular file but a device or pipe"), why);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) return Refuse(file, EINVAL, Tr("cannot open the file"), why);
    std::FILE* stream = _fdopen(fd, "rb");
    if (!stream) {
        _close(fd);
        return Refuse(kInvalidSystemHandle, EINVAL, Tr("cannot open the file"), why);
    }
    return stream;
}

std::FILE* CreateFileForWriting(const std::string& path) {
    // fopen would read the UTF-8 bytes in the ANSI code page.
    return _wfopen(win32::Widen(path).c_str(), L"wb");
}

}  // namespace kalvi
