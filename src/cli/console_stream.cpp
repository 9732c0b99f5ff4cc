/*
 * Wraps a target stream in a line-buffered stream made with glibc's fopencookie, whose writes are
 * collected until a newline. Each whole line is wrapped to the terminal's width, with its
 * continuation indented two past its own leading spaces, then written to target and logged.
 * Closing writes out any unended tail without a newline and frees the collected state. Without
 * glibc, target is used as it is.
 */
#include "cli/console_stream.h"

#include <string>

#include "cli/console_text.h"
#include "cli/run_log.h"

namespace kalvi::cli {

#if defined(__GLIBC__)

namespace {

struct Lines {
    std::FILE* target;
    int columns;
    std::string pending;
};

// A line with 4 leading spaces continues at column 6; columns - 1 keeps the terminal's last column
// free, and 1 or less leaves the line unwrapped.
void Emit(Lines& lines, std::string_view line, bool ended) {
    const std::size_t lead = line.find_first_not_of(' ');
    const int indent = (lead == std::string_view::npos ? 0 : static_cast<int>(lead)) + 2;
    const std::string text = WrapText(line, lines.columns > 1 ? lines.columns - 1 : 0, indent);
    std::fwrite(text.data(), 1, text.size(), lines.target);
    if (ended) std::fputc('\n', lines.target);
    LogText(line);
}

// Reports all size bytes as taken, so stdio never retries; text after the last newline stays
// pending for the next write or for close.
ssize_t WriteLines(void* cookie, const char* data, size_t size) {
    Lines& lines = *static_cast<Lines*>(cookie);
    lines.pending.append(data, size);
    std::size_t start = 0;
    for (std::size_t end; (end = lines.pending.find('\n', start)) != std::string::npos; start = end + 1)
        Emit(lines, std::string_view(lines.pending).substr(start, end - start), true);
    lines.pending.erase(0, start);
    std::fflush(lines.target);
    return static_cast<ssize_t>(size);
}

int CloseLines(void* cookie) {
    Lines* lines = static_cast<Lines*>(cookie);
    if (!lines->pending.empty()) Emit(*lines, lines->pending, false);
    std::fflush(lines->target);
    delete lines;
    return 0;
}

}  // namespace

std::FILE* OpenConsoleStream(std::FILE* target, int columns) {
    // Nothing to fit and no log to feed: target serves unchanged.
    if (columns <= 0 && !RunLogOpen()) return target;
    auto* lines = new Lines{target, columns, {}};
    std::FILE* stream = fopencookie(lines, "w", cookie_io_functions_t{nullptr, WriteLines, nullptr, CloseLines});
    if (stream == nullptr) {
        delete lines;
        return target;
    }
    // Each line as soon as it is whole, as a terminal shows it.
    setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
    return stream;
}

void CloseConsoleStream(std::FILE* stream, std::FILE* target) {
    if (stream != target) std::fclose(stream);
}

#else

std::FILE* OpenConsoleStream(std::FILE* target, int) { return target; }

void CloseConsoleStream(std::FILE*, std::FILE*) {}

#endif

}  // namespace kalvi::cli
