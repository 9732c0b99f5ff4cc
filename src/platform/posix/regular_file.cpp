#include "app/regular_file.h"
#include "app/catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace kalvi
