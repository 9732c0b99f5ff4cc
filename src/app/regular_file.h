// Opening a file the user chose, for reading as bytes.
#pragma once

#include <cstdio>
#include <string>

namespace kalvi {

// Opens path for reading when it is a regular file. A directory, a device,
// a socket or a named pipe is refused (null): reading one could end at once
// as if it were empty, or never end at all. The open itself never blocks,
// even on a pipe nobody writes to. On null, errno is set and why (when
// given) says in a few words what was wrong, e.g. "not a regular file but a
// named pipe".
std::FILE* OpenRegularFile(const std::string& path, std::string* why = nullptr);

}  // namespace kalvi
