// Opening a file the user chose, for reading as bytes.
#pragma once

#include <cstdio>
#include <string>

namespace kalvi {

// Opens path for reading when it is a regular file. A directory, a device
// or a pipe is refused (null, with errno set): reading one could end at
// once as if it were empty, or never end at all.
std::FILE* OpenRegularFile(const std::string& path);

}  // namespace kalvi
