#include "app/whole_file.h"

#include <algorithm>
#include <memory>

#include "app/catalogue.h"
#include "app/regular_file.h"

namespace kalvi {

namespace {

// Reads at most MAX_WHOLE_FILE_BYTES; *larger tells whether more follows.
bool ReadBounded(const std::string& path, std::string* bytes, bool* larger, std::string* why) {
    bytes->clear();
    *larger = false;
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file(OpenRegularFile(path, why));
    if (!file) return false;
    // Room for the whole file at once, so that it is held once and not
    // again while the string grows; its size is only a hint, the reads
    // below decide.
    if (std::fseek(file.get(), 0, SEEK_END) == 0) {
        const long size = std::ftell(file.get());
        if (size > 0) bytes->reserve(std::min(static_cast<std::size_t>(size), MAX_WHOLE_FILE_BYTES));
        std::rewind(file.get());
    }
    constexpr std::size_t kChunk = 64 * 1024;
    const std::unique_ptr<char[]> chunk = std::make_unique<char[]>(kChunk);
    for (;;) {
        // One byte past the bound is asked for, to tell a file of exactly
        // the bound from a larger one.
        const std::size_t want = std::min(kChunk, MAX_WHOLE_FILE_BYTES + 1 - bytes->size());
        const std::size_t got = std::fread(chunk.get(), 1, want, file.get());
        if (bytes->size() + got > MAX_WHOLE_FILE_BYTES) {
            bytes->append(chunk.get(), got - 1);
            *larger = true;
            break;
        }
        bytes->append(chunk.get(), got);
        if (got < want) break;
    }
    if (std::ferror(file.get())) {
        bytes->clear();
        if (why) *why = Tr("the file could not be read");
        return false;
    }
    return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* why) {
    bool larger = false;
    if (!ReadBounded(path, bytes, &larger, why)) return false;
    if (!larger) return true;
    bytes->clear();
    bytes->shrink_to_fit();
    if (why)
        *why = Format(Tr("the file is larger than %s MiB, far larger than any ESC update file: is it the right file?"),
                      {std::to_string(MAX_WHOLE_FILE_BYTES >> 20)});
    return false;
}

bool ReadFileStart(const std::string& path, std::string* bytes, bool* cut, std::string* why) {
    bool larger = false;
    const bool read = ReadBounded(path, bytes, &larger, why);
    if (cut) *cut = read && larger;
    return read;
}

}  // namespace kalvi
