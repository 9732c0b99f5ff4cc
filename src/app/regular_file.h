// Opening a file the user chose, for reading as bytes, and creating one.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kalvi {

// Opens path for reading when it is a regular file. A directory, a device,
// a socket or a named pipe is refused (null): reading one could end at once
// as if it were empty, or never end at all. The open itself never blocks,
// even on a pipe nobody writes to. On null, errno is set and why (when
// given) says in a few words what was wrong, e.g. "not a regular file but a
// named pipe".
std::FILE* OpenRegularFile(const std::string& path, std::string* why = nullptr);

// Creates path (UTF-8, any name the system can hold), or empties it, for
// writing bytes; null with errno set when it cannot.
std::FILE* CreateFileForWriting(const std::string& path);

// Puts bytes at path (UTF-8, any name the system can hold) whole or not at
// all: they go to a new file beside it, on the disk before it is renamed
// over path. On failure the new file is gone, path is as it was, and why
// says in a few words what failed.
bool WriteFileWhole(const std::string& path, std::string_view bytes, std::string* why);

}  // namespace kalvi
