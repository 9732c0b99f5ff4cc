/*
 * Answers what the console front end needs to know about its output: whether a stream is a
 * terminal, how wide it is, and whether the user's locale writes UTF-8.
 */
#include "cli/terminal.h"

#include <cstdlib>

#ifdef _WIN32
#include <io.h>

#include "platform/win32/windows_api.h"
#else
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <string>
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
    // The visible window's width, not the screen buffer's, which can be much wider than what
    // shows.
    if (GetConsoleScreenBufferInfo(handle, &info)) return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    // A reported width of 0 falls through to COLUMNS.
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    // COLUMNS=120 gives 120; when it is unset, 0 or not a number, the result is 80.
    if (const char* columns = std::getenv("COLUMNS")) {
        const int n = std::atoi(columns);
        if (n > 0) return n;
    }
    return kDefaultColumns;
}

bool LocaleIsUtf8() {
#ifdef _WIN32
    return true;
#else
    // Asked of the user's locale and put back at once: the rest of the
    // program runs in the C locale.
    const char* before = std::setlocale(LC_CTYPE, nullptr);
    const std::string kept = before != nullptr ? before : "C";
    // A locale that setlocale cannot set counts as UTF-8; nothing was changed, so nothing needs
    // putting back.
    if (std::setlocale(LC_CTYPE, "") == nullptr) return true;
    const std::string codeset = nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, kept.c_str());
    // Either spelling of the codeset counts as UTF-8.
    return codeset == "UTF-8" || codeset == "utf8";
#endif
}

}  // namespace kalvi::cli
