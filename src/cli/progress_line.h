// The progress bar on a terminal: laid out once for the terminal's width,
// so that it keeps its place and size for the whole run, and the time
// estimate, when it comes, takes room kept for it from the start.
#pragma once

#include <string>

namespace kalvi::cli {

struct ProgressLayout {
    int bar = 0;   // cells between the brackets; 0: no bar, the percentage alone
    int slot = 0;  // room after the percentage for the estimate or a step's text
};

// For a terminal columns wide: the whole line one column short of it, as
// the last column would take the cursor to the next line.
ProgressLayout LayOutProgress(int columns);

// "[#####     ]  50%  about 1m05s left"; slot is shown when it fits the
// room kept for it, and left out otherwise.
std::string ProgressLine(const ProgressLayout& layout, int percent, const std::string& slot);

// "about 1m05s left"
std::string EstimateText(long long secondsLeft);

}  // namespace kalvi::cli
