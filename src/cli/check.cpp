#include "cli/check.h"

#include <memory>
#include <string>

#include "box_update/chip_table.h"
#include "box_update/flash_image.h"
#include "esc_update/update_file.h"

namespace kalvi::cli {

namespace {

// Pages as ranges: "10-20, 124".
std::string PageRanges(const PageFlags& used) {
    std::string text;
    for (int page = 0; page < PAGE_FLAG_COUNT; ++page) {
        if (!used[static_cast<std::size_t>(page)]) continue;
        int last = page;
        while (last + 1 < PAGE_FLAG_COUNT && used[static_cast<std::size_t>(last + 1)]) ++last;
        char range[16];
        if (last != page) std::snprintf(range, sizeof range, "%s%d-%d", text.empty() ? "" : ", ", page, last);
        else std::snprintf(range, sizeof range, "%s%d", text.empty() ? "" : ", ", page);
        text += range;
        page = last;
    }
    return text.empty() ? "none" : text;
}

// A line as it can be shown on a terminal.
std::string Printable(const std::string& line) {
    std::string text;
    for (unsigned char c : line) {
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    return text;
}

}  // namespace

int CheckHexFile(const std::string& path, std::FILE* out, std::FILE* err) {
    auto image = std::make_unique<FlashImage>();
    PageFlags used{};
    PrepareImage(*image, used);
    HexReadResult result = ReadHexImage(path, *image, used);
    if (!result.ok) {
        std::fprintf(err, "%s: %s\n", path.c_str(), result.Describe().c_str());
        return 1;
    }
    std::fprintf(out, "pages with data: %s\n", PageRanges(used).c_str());
    ImageIdentity identity;
    // Against device code 0 a recognised image can only be "wrong device":
    // that is the image some chip of the table would take.
    ImageIdentification outcome = IdentifyImageData(*image, used, 0, &identity);
    if (outcome == ImageNotSupported) {
        std::fprintf(err, "%s: %s (last page with data: %d; a chip's signature page is 29, 62 or 124)\n", path.c_str(),
                     IdentificationMessage(outcome), identity.lastPage);
        return 1;
    }
    const ChipRow* chip = ChipTable(identity.family);
    if (chip)
        std::fprintf(out, "device code: 0x%02X (%s, %d KB)\n", identity.family, chip->chip, chip->flashKb);
    else
        std::fprintf(out, "device code: 0x%02X (unknown)\n", identity.family);
    if (identity.verMajor == 0xFF && identity.verMinor == 0xFF)
        std::fprintf(out, "firmware version: none\n");
    else
        std::fprintf(out, "firmware version: %d.%d\n", identity.verMajor, identity.verMinor);
    if (outcome != ImageChipMismatch) std::fprintf(out, "signature page: %d\n", identity.lastPage);
    if (outcome == ImageNotRecognized) {
        std::fprintf(err, "%s: %s\n", path.c_str(), IdentificationMessage(outcome));
        return 1;
    }
    if (outcome == ImageChipMismatch) {
        std::fprintf(err, "%s: %s (last page with data is %d, but device code 0x%02X (%s, %d KB) ends at page %d)\n",
                     path.c_str(), IdentificationMessage(outcome), identity.lastPage, identity.family, chip->chip,
                     chip->flashKb, chip->signaturePage);
        return 1;
    }
    return 0;
}

int CheckUpdateFile(const std::string& path, std::FILE* out, std::FILE* err) {
    UpdateFileReader reader;
    std::string why;
    if (!reader.Open(path, &why)) {
        std::fprintf(err, "%s: cannot open the file: %s\n", path.c_str(), why.c_str());
        return 1;
    }
    std::string line;
    DWORD length = 0;
    unsigned long lines = 0;
    unsigned long long total = 0;
    UpdateRecord record;
    while (reader.NextLine(&line, &length)) {
        ++lines;
        total += (length + 1ull) / 2;
        if (!LineToRecord(line, &record)) {
            std::string shown = Printable(line.substr(0, 80));
            if (length > 80) shown += "...";
            std::fprintf(err, "%s: line %lu is invalid (%lu characters): %s\n", path.c_str(), lines,
                         static_cast<unsigned long>(length), shown.c_str());
            return 1;
        }
    }
    if (reader.Failed()) {
        std::fprintf(err, "%s: the file could not be read after line %lu\n", path.c_str(), lines);
        return 1;
    }
    if (total == 0) {
        std::fprintf(err, "%s: the file holds no record line, so there is nothing to send\n", path.c_str());
        return 1;
    }
    std::fprintf(out, "lines: %lu\ntransfer size: %llu bytes\n", lines, total);
    return 0;
}

}  // namespace kalvi::cli
