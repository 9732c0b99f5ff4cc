// `kalvi-cli history`: the update journal's latest records.
#pragma once

#include <cstddef>
#include <cstdio>

namespace kalvi::cli {

// The last records (all when last is 0), newest first, as text or one JSON
// object. 0, or 1 when the journal exists but cannot be read.
int RunHistory(std::FILE* out, std::FILE* err, bool json, std::size_t last);

}  // namespace kalvi::cli
