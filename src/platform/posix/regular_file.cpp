#include "app/regular_file.h"
#include "app/catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace kalvi {

namespace {

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return Tr("not a regular file but a folder");
    if (S_ISFIFO(mode)) return Tr("not a regular file but a named pipe");
    if (S_ISCHR(mode)) return Tr("not a regular file but a character device");
    if (S_ISBLK(mode)) return Tr("not a regular file but a block device");
    if (S_ISSOCK(mode)) return Tr("not a regular file but a socket");
    return Tr("not a regular file but a special file");
}

std::FILE* Refuse(int fd, int error, const std::string& text, std::string* why) {
    if (fd >= 0) close(fd);
    if (why) *why = text;
    errno = error;
    return nullptr;
}

}  // namespace

std::FILE* OpenRegularFile(const std::string& path, std::string* why) {
    // Without O_NONBLOCK the open of a pipe waits for a writer, for ever if
    // none comes; the kind of file is then told from the open descriptor, so
    // nothing can be swapped in between a test and the open.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Refuse(-1, errno, std::strerror(errno), why);
    struct stat info;
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        return Refuse(fd, error, std::strerror(error), why);
    }
    if (!S_ISREG(info.st_mode))
        return Refuse(fd, S_ISDIR(info.st_mode) ? EISDIR : EINVAL,
                      KindOf(info.st_mode), why);
    // A regular file reads the same either way; plain blocking reads keep
    // stdio's end-of-file and error reporting as usual.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        return Refuse(fd, error, std::strerror(error), why);
    }
    std::FILE* file = fdopen(fd, "rb");
    if (!file) {
        const int error = errno;
        return Refuse(fd, error, std::strerror(error), why);
    }
    return file;
}

std::FILE* CreateFileForWriting(const std::string& path) { return std::fopen(path.c_str(), "wb"); }

bool WriteFileWhole(const std::string& path, std::string_view bytes, std::string* why) {
    // A name of its own beside the target, so that the rename stays on one
    // file system and never replaces someone else's file half way.
    std::string part;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        part = path + ".part-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    auto fail = [&](int error) {
        if (fd >= 0) close(fd);
        unlink(part.c_str());
        *why = std::strerror(error);
        return false;
    };
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : ENOSPC);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (fsync(fd) != 0 && errno != EINVAL) return fail(errno);
    const int closed = close(fd);
    fd = -1;
    if (closed != 0) return fail(errno);
    if (rename(part.c_str(), path.c_str()) != 0) return fail(errno);
    return true;
}

}  // namespace kalvi
