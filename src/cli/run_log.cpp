/*
 * Keeps one appended log file for the run, shared by all threads through g_log under g_lock.
 * OpenRunLog opens it and writes the header, LogText adds lines, and CloseRunLog writes the exit
 * status and closes it. Each line is stripped of carriage returns and CSI escape sequences by
 * Plain, then flushed at once. LogText and CloseRunLog do nothing while no log is open.
 */
#include "cli/run_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include "platform/win32/wide.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "app/journal.h"

namespace kalvi::cli {

namespace {

std::mutex g_lock;
std::FILE* g_log = nullptr;

// Appending, and never waiting for a reader: a named pipe nobody reads
// from is refused instead of blocking the run before it starts.
std::FILE* OpenForAppending(const std::string& path) {
#ifdef _WIN32
    return _wfopen(win32::Widen(path).c_str(), L"ab");
#else
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) return nullptr;
    const int flags = fcntl(fd, F_GETFL);
    // O_NONBLOCK was wanted only for the open; it is cleared so that later writes wait for a slow
    // reader instead of failing part way.
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = fdopen(fd, "a");
    // When fdopen fails, the descriptor has no FILE to own it, so it is closed here.
    if (file == nullptr) close(fd);
    return file;
#endif
}

// The line as the terminal showed it, without what only a terminal reads.
std::string Plain(std::string_view line) {
    std::string text;
    text.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\r') continue;
        // A CSI sequence is ESC, '[', parameter bytes and a final byte in 0x40-0x7E. The while
        // loop stops on the final byte and the for's ++i steps past it, so "\033[31m" drops all
        // five characters. An ESC not followed by '[' is kept.
        if (c == '\033' && i + 1 < line.size() && line[i + 1] == '[') {
            i += 2;
            while (i < line.size() && !(line[i] >= 0x40 && line[i] <= 0x7E)) ++i;
            continue;
        }
        text += c;
    }
    return text;
}

// The caller holds g_lock and has a non-null g_log.
void WriteLine(std::string_view line) {
    const std::string text = Plain(line);
    std::fwrite(text.data(), 1, text.size(), g_log);
    std::fputc('\n', g_log);
    // Every line at once: a run that ends by a signal keeps what it wrote.
    std::fflush(g_log);
}

}  // namespace

bool OpenRunLog(const std::string& path, std::string_view version, std::string_view commandLine, std::string* why) {
    std::lock_guard lock(g_lock);
    // A second open closes the earlier log without its exit-status line.
    if (g_log != nullptr) std::fclose(g_log);
    g_log = OpenForAppending(path);
    if (g_log == nullptr) {
        *why = std::strerror(errno);
        return false;
    }
    char first[160];
    // %.*s because a string_view need not end with a NUL; a header longer than the buffer is cut
    // to 159 characters.
    std::snprintf(first, sizeof first, "=== kalvi-cli %.*s, run started %s", static_cast<int>(version.size()),
                  version.data(), JournalTimeNow().c_str());
    WriteLine(first);
    WriteLine(commandLine);
    // A header that could not be written drops the log, so later LogText calls do nothing.
    if (std::ferror(g_log)) {
        *why = std::strerror(errno);
        std::fclose(g_log);
        g_log = nullptr;
        return false;
    }
    return true;
}

bool RunLogOpen() {
    std::lock_guard lock(g_lock);
    return g_log != nullptr;
}

void LogText(std::string_view text) {
    std::lock_guard lock(g_lock);
    if (g_log == nullptr) return;
    // "a\nb" writes two lines; a trailing '\n' adds no empty line after it; empty text writes
    // nothing.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        WriteLine(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

void CloseRunLog(int status) {
    std::lock_guard lock(g_lock);
    if (g_log == nullptr) return;
    char last[64];
    std::snprintf(last, sizeof last, "=== exit status %d", status);
    WriteLine(last);
    std::fclose(g_log);
    g_log = nullptr;
}

}  // namespace kalvi::cli
