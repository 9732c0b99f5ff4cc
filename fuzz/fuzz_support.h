// What the fuzz targets share: a check that aborts so libFuzzer keeps the
// input, and a flash image that stays prepared from one run to the next.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "box_update/flash_image.h"

#define CHECK(condition)                                                  \
    do {                                                                  \
        if (!(condition)) {                                               \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, \
                         __FILE__, __LINE__);                             \
            std::abort();                                                 \
        }                                                                 \
    } while (0)

namespace kalvi::fuzz {

// Erased below the end of the application area, a fill above it that no
// input may change. Preparing 64 KB for every input would cost more than
// most parses, so a run puts back only the pages it flagged.
struct PreparedImage {
    static constexpr BYTE kTopFill = 0xA5;

    FlashImage image;

    PreparedImage() {
        PageFlags unused;
        std::memset(image.data() + APP_END, kTopFill, FLASH_SIZE - APP_END);
        PrepareImage(image, unused);
    }

    // Back to pristine after a run, when nothing outside the flagged pages
    // was written.
    void EraseFlagged(const PageFlags& pages) {
        for (int page = 0; page < PAGE_FLAG_COUNT; ++page)
            if (pages[page]) std::memset(image.data() + page * FLASH_PAGE_SIZE, 0xFF, FLASH_PAGE_SIZE);
    }

    // Each area compared with itself one byte on: one pass over 64 KB, where
    // a pristine copy to compare with doubled what had to come from memory.
    bool Pristine() const {
        const BYTE* flash = image.data();
        return flash[0] == 0xFF && std::memcmp(flash, flash + 1, APP_END - 1) == 0 &&
               flash[APP_END] == kTopFill &&
               std::memcmp(flash + APP_END, flash + APP_END + 1, FLASH_SIZE - APP_END - 1) == 0;
    }
};

}  // namespace kalvi::fuzz
