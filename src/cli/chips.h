// `kalvi-cli chips`: the chips a program box can be built on, as the
// updates know them: device code, chip, flash size and the last page an
// update writes (the page of the validation signature).
//
// Text on out, or one JSON object (json): "chips": [{"device_code",
// "chip", "flash_kb", "signature_page"}], as `info` and `check` name them.
#pragma once

#include <cstdio>

namespace kalvi::cli {

int RunChips(std::FILE* out, bool json);

}  // namespace kalvi::cli
