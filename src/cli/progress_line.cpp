/*
 * Lays out and draws a one-line progress display. LayOutProgress splits the terminal width into a
 * bar and a slot once, and ProgressLine then draws each update into that fixed layout.
 * EstimateText writes the remaining-time text that the slot is sized for. The slot is sized by the
 * longest estimate, 99m59s, in the language in use, so a shorter estimate never moves the bar.
 */
#include "cli/progress_line.h"

#include <cstdio>

#include "app/catalogue.h"
#include "cli/console_text.h"

namespace kalvi::cli {

namespace {
constexpr int kMinBar = 10;
constexpr int kPercent = 5;     // " 100%"
constexpr int kBrackets = 2;
constexpr const char* kGap = "  ";
// The longest estimate the room is kept for; a longer one is left out.
constexpr long long kLongestEstimate = 99 * 60 + 59;
}  // namespace

std::string EstimateText(long long secondsLeft) {
    char duration[32];
    if (secondsLeft >= 60) std::snprintf(duration, sizeof duration, "%lldm%02llds", secondsLeft / 60, secondsLeft % 60);
    else std::snprintf(duration, sizeof duration, "%llds", secondsLeft);
    return Format(Tr("about %s left"), {duration});
}

ProgressLayout LayOutProgress(int columns) {
    const int usable = columns - 1;
    const int slot = TextColumns(kGap) + TextColumns(EstimateText(kLongestEstimate));
    ProgressLayout layout;
    // With the English text, "about 99m59s left" is 17 columns, so the slot is 19; at 80 columns
    // usable is 79 and the bar gets 79 - 2 - 5 - 19 = 53 cells.
    if (usable - kBrackets - kPercent - slot >= kMinBar) {
        layout.bar = usable - kBrackets - kPercent - slot;
        layout.slot = slot;
    } else if (usable - kBrackets - kPercent >= 1) {
        // Too narrow for the slot: the slot stays 0, so no estimate or step text is shown. Below
        // one cell the layout stays all zero and only the percentage is drawn.
        layout.bar = usable - kBrackets - kPercent;
    }
    return layout;
}

std::string ProgressLine(const ProgressLayout& layout, int percent, const std::string& slot) {
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    std::string line;
    if (layout.bar > 0) {
        // Rounds down: 50% of a 53-cell bar fills 26 cells, and the bar is full only at 100.
        const int filled = percent * layout.bar / 100;
        line += '[';
        line.append(static_cast<std::size_t>(filled), '#');
        line.append(static_cast<std::size_t>(layout.bar - filled), ' ');
        line += ']';
    }
    char number[16];
    // With a bar, the number is padded to the five columns kPercent reserves; alone, it takes only
    // its digits.
    std::snprintf(number, sizeof number, layout.bar > 0 ? " %3d%%" : "%d%%", percent);
    line += number;
    // Checked against the kept room on every call, so a step text longer than the slot is dropped
    // instead of pushing the line past the terminal's width.
    if (!slot.empty() && TextColumns(kGap) + TextColumns(slot) <= layout.slot) line += kGap + slot;
    return line;
}

}  // namespace kalvi::cli
