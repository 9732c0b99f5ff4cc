#include "cli/terminal.h"

#include <cstdlib>

#ifdef _WIN32
#include <io.h>

#include "platform/win32/windows_api.h"
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace kalvi::cli {

namespace {
constexpr int kDefaultColumns = 80;
}

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
    return stream != nullptr && _isatty(_fileno(stream));
#else
    return stream != nullptr && isatty(fileno(stream));
#endif
}

int TerminalColumns(std::FILE* stream) {
    if (!IsTerminal(stream)) return 0;
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (GetConsoleScreenBufferInfo(handle, &info)) return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    if (const char* columns = std::getenv("COLUMNS")) {
        const int n = std::atoi(columns);
        if (n > 0) return n;
    }
    return kDefaultColumns;
}

}  // namespace kalvi::cli
