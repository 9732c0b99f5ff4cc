// A file the user chose, read whole into memory once: what is checked is
// then exactly what is written or sent, however the file on disk changes.
#pragma once

#include <cstddef>
#include <string>

namespace kalvi {

// Far above any real update file or image (a few hundred KiB at most); a
// larger file is not one, and is not read into memory.
inline constexpr std::size_t MAX_WHOLE_FILE_BYTES = std::size_t{16} << 20;

// Reads a regular file whole, at most MAX_WHOLE_FILE_BYTES. False, with
// why in a few words, when it cannot be opened or read or is larger.
bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* why);

// The same read, for a file whose meaning ends before its end (an image
// ends at its end-of-file record): a larger file is not refused, its first
// MAX_WHOLE_FILE_BYTES are read and cut (when given) is set.
bool ReadFileStart(const std::string& path, std::string* bytes, bool* cut, std::string* why);

}  // namespace kalvi
