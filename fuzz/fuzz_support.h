// What both fuzz targets need: a check that aborts so libFuzzer keeps the
// input, and one scratch file per process to hand the reader a real file.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define CHECK(condition)                                                  \
    do {                                                                  \
        if (!(condition)) {                                               \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, \
                         __FILE__, __LINE__);                             \
            std::abort();                                                 \
        }                                                                 \
    } while (0)

namespace kalvi::fuzz {

inline const std::string& ScratchPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/kalvi-fuzz-XXXXXX";
        const int fd = mkstemp(pattern.data());
        CHECK(fd >= 0);
        close(fd);
        std::atexit([] { std::remove(ScratchPath().c_str()); });
        return pattern;
    }();
    return path;
}

// Replaces the scratch file's content with the input; returns its path.
inline const std::string& WriteScratch(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(ScratchPath().c_str(), "wb");
    CHECK(file != nullptr);
    CHECK(std::fwrite(data, 1, size, file) == size);
    CHECK(std::fclose(file) == 0);
    return ScratchPath();
}

}  // namespace kalvi::fuzz
