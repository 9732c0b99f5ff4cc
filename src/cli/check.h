// Offline checks of update files: what the program would send, or the
// first reason it would refuse the file.
#pragma once

#include <cstdio>
#include <string>

namespace kalvi::cli {

// An Intel HEX image for the program box. 0 when some chip would accept it.
int CheckHexFile(const std::string& path, std::FILE* out, std::FILE* err);
// An update file for the ESC. 0 when every line is valid.
int CheckUpdateFile(const std::string& path, std::FILE* out, std::FILE* err);

}  // namespace kalvi::cli
