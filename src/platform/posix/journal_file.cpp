// Where the journal lives on a POSIX system, and the append of one line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/journal.h"
#include "app/catalogue.h"

namespace kalvi {

std::string JournalPath() {
    // A relative XDG_STATE_HOME is to be ignored, as the base directory
    // rules say of every such variable.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/kalvi/journal.jsonl";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/kalvi/journal.jsonl";
    return {};
}

bool AppendJournalLine(const std::string& path, std::string_view line, std::string* why) {
    auto fail = [&](const std::string& text) {
        if (why != nullptr) *why = text;
        return false;
    };
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error) return fail(Format(Tr("cannot make %s: %s"), {folder.string(), error.message()}));
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    }
    // Without O_NONBLOCK the open of a named pipe put in the journal's place
    // waits for a reader, and the update's end with it, for ever; with it,
    // such an open fails at once or finds the pipe, which is then refused.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int error = errno;
        struct stat info;
        if (stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
            return fail(Format(Tr("cannot open %s: %s"), {path, Tr("not a regular file but a named pipe")}));
        return fail(Format(Tr("cannot open %s: %s"), {path, std::strerror(error)}));
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        const char* kind = S_ISFIFO(info.st_mode)  ? Tr("not a regular file but a named pipe")
                           : S_ISDIR(info.st_mode) ? Tr("not a regular file but a folder")
                                                   : Tr("not a regular file but a special file");
        return fail(Format(Tr("cannot open %s: %s"), {path, kind}));
    }
    // One write: with O_APPEND the whole line lands after whatever another
    // process appended, never inside it.
    ssize_t written;
    do {
        written = write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    const int writeError = errno;
    const bool closed = close(fd) == 0;
    if (written < 0) return fail(Format(Tr("cannot write %s: %s"), {path, std::strerror(writeError)}));
    if (static_cast<std::size_t>(written) != line.size()) return fail(Format(Tr("cannot write %s: the disk is full"), {path}));
    if (!closed) return fail(Format(Tr("cannot write %s: %s"), {path, std::strerror(errno)}));
    return true;
}

}  // namespace kalvi
