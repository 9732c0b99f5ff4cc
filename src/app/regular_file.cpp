/*
 * Opens a file for reading bytes and keeps it only when fstat shows a regular file.
 */
#include "app/regular_file.h"

#include <sys/stat.h>

#include <cerrno>

namespace kalvi {

std::FILE* OpenRegularFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return nullptr;
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        std::fclose(file);
        // errno is saved first and set after fclose, so the close cannot change the reason given.
        errno = error;
        return nullptr;
    }
    return file;
}

}  // namespace kalvi
