// How kalvi-cli lays out its words: lines that fit the terminal, broken
// between words; messages under the program's name, coloured on a
// terminal only; a progress bar that keeps its size; help that fits.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "box_update/flash_image.h"
#include "cli/console_text.h"
#include "cli/help_format.h"
#include "cli/progress_line.h"
#include "rig.h"

namespace kalvi::test {
namespace {

using cli::Tone;

// Splitting with getline drops the final newline, so a text ending in '\n' gives no empty last
// line and an empty text gives no lines at all; each laid-out line can then be measured on its
// own.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each case gives the text, the terminal's columns, the indent of continuation lines and the
// expected result. At 30 columns, "It appears that you are trying" is exactly 30 columns and stays
// whole. The continuation "  to update a newer version of" is 2 + 28 = 30, and adding " the" would
// make it 34.
TEST(WrapText, LinesFitAndNoWordIsBroken) {
    struct Case {
        const char* text;
        int columns;
        int indent;
        const char* wrapped;
    } cases[] = {
        {"short enough", 20, 2, "short enough"},
        {"It appears that you are trying to update a newer version of the firmware", 30, 2,
         "It appears that you are trying\n  to update a newer version of\n  the firmware"},
        // A word wider than a line keeps a line of its own, whole.
        {"see /a/very/long/path/to/the/firmware-image.hex now", 20, 2,
         "see\n  /a/very/long/path/to/the/firmware-image.hex\n  now"},
        // A line's own indentation stays; a line that fits is left as it is.
        {"  Line 16: a start-address record was found", 24, 4, "  Line 16: a\n    start-address record\n    was found"},
        {"first line\nsecond, which is longer than that", 20, 2, "first line\nsecond, which is\n  longer than that"},
        // Wide characters break between themselves and count two columns.
        {"程序盒需要新的固件更新", 10, 0, "程序盒需要\n新的固件更\n新"},
        // Escape sequences take no room.
        {"\033[1;31mkalvi-cli: no box\033[0m", 18, 2, "\033[1;31mkalvi-cli: no box\033[0m"},
        {"nothing changes without a width", 0, 2, "nothing changes without a width"},
    };
    // The cases share one EXPECT, so the trace names the input text that failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cli::WrapText(c.text, c.columns, c.indent), c.wrapped);
    }
}

// Chinese typesetting: a comma, a full stop or a closing bracket never
// starts a line, an opening bracket or quote never ends one; at every width.
TEST(WrapText, ChineseMarksStayWithTheWordsTheyBelongTo) {
    // The closing marks follow words directly, while the Latin "--repair" sits between spaces. The
    // check at the end must therefore ignore spaces.
    const std::string text = "升级被中断的电调会停留在引导程序中，不再像平常那样应答：请勾选“修复模式”（或者 --repair）后重新升级。";
    const std::vector<std::string> neverFirst{"，", "。", "：", "）", "”"};
    const std::vector<std::string> neverLast{"（", "“"};
    // Trying every width from 4 to 40 moves the break across each mark of the sentence in turn.
    for (int columns = 4; columns <= 40; ++columns) {
        SCOPED_TRACE(columns);
        const std::string wrapped = cli::WrapText(text, columns, 0);
        std::string joined;
        for (const std::string& line : Lines(wrapped)) {
            joined += line;
            // rfind(mark, 0) can only return 0, when the line starts with the mark, or npos.
            for (const std::string& mark : neverFirst) EXPECT_NE(line.rfind(mark, 0), 0u) << wrapped;
            // This compares the last mark.size() bytes of the line with the mark, guarding against
            // a line shorter than the mark.
            for (const std::string& mark : neverLast)
                EXPECT_FALSE(line.size() >= mark.size() && line.compare(line.size() - mark.size(), mark.size(), mark) == 0)
                    << wrapped;
        }
        // Removing ASCII spaces discards indentation and the spaces dropped at breaks. The
        // comparison then shows that no character was lost, duplicated or reordered.
        auto unspaced = [](std::string t) {
            t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
            return t;
        };
        EXPECT_EQ(unspaced(joined), unspaced(text)) << wrapped;
    }
}

TEST(WrapText, EveryWidthKeepsTheWordsAndTheirOrder) {
    const std::string text =
        "The program box stays in its bootloader until an update succeeds: select PROGRAM BOX, wait for its "
        "lamp and update it again. kalvi-cli: esc-update --repair";
    // At 200 columns the whole text, shorter than that, has room on one line. The smaller widths
    // force breaks.
    for (int columns : {12, 20, 39, 40, 79, 80, 200}) {
        SCOPED_TRACE(columns);
        const std::string wrapped = cli::WrapText(text, columns, 2);
        EXPECT_EQ(WordsOf(wrapped), WordsOf(text)) << wrapped;
        // A line may be wider than the terminal only when it holds a single word, as with the long
        // path above.
        for (const std::string& line : Lines(wrapped))
            EXPECT_TRUE(cli::TextColumns(line) <= columns || WordsOf(line).size() == 1) << line;
    }
}

// Case three: at 30 columns, "kalvi-cli: the program box is" takes 11 + 18 = 29, and " not" would
// make 33. The continuation lines start with 11 spaces, under the text after the name. At width 0,
// case two keeps the text's own line break. With colour on, Error is wrapped in 1;31 and Warning
// in 1;33, while Plain has no escape sequences. An empty next text adds no line.
TEST(FormatMessage, TheProgramsNameThenTheNextLineLaidOutForTheStream) {
    struct Case {
        cli::TextStyle style;
        Tone tone;
        const char* text;
        const char* next;
        const char* expected;
    } cases[] = {
        {{0, false}, Tone::Error, "no program box found", "", "kalvi-cli: no program box found\n"},
        {{0, false}, Tone::Error, "Failed to Load Image Properly\nPlease Check Settings and Try Again",
         "The program box stays in its bootloader",
         "kalvi-cli: Failed to Load Image Properly\nPlease Check Settings and Try Again\n"
         "  The program box stays in its bootloader\n"},
        {{30, false}, Tone::Error, "the program box is not ready in its bootloader", "Wait for the lamp to light",
         "kalvi-cli: the program box is\n           not ready in its\n           bootloader\n"
         "  Wait for the lamp to light\n"},
        {{80, true}, Tone::Error, "no program box found", "", "\033[1;31mkalvi-cli: no program box found\033[0m\n"},
        {{80, true}, Tone::Warning, "journal", "", "\033[1;33mkalvi-cli: journal\033[0m\n"},
        {{80, true}, Tone::Plain, "a question?", "", "kalvi-cli: a question?\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cli::FormatMessage(c.style, c.tone, c.text, c.next), c.expected);
    }
}

// Laid out once: the bar keeps its size and place when the estimate comes,
// and the line fills the terminal but its last column.
TEST(ProgressLine, TheBarKeepsItsSizeWhenTheEstimateAppears) {
    // From 40 columns up the bar is the width less 27: 80 → 53, 120 → 93 and 40 → 13. Below that
    // other sizes hold, down to no bar at 8 columns.
    struct Case {
        int columns;
        int bar;  // cells between the brackets
    } cases[] = {{80, 53}, {120, 93}, {40, 13}, {30, 22}, {12, 4}, {8, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        // The layout is computed once per width and then reused for every percentage, with and
        // without an estimate. This is what keeps the ']' in one place.
        const cli::ProgressLayout layout = cli::LayOutProgress(c.columns);
        EXPECT_EQ(layout.bar, c.bar);
        for (int percent : {0, 1, 37, 99, 100}) {
            const std::string bare = cli::ProgressLine(layout, percent, "");
            // 25 * 60 + 9 = 1509 seconds, an estimate of 25m09s.
            const std::string estimated = cli::ProgressLine(layout, percent, cli::EstimateText(25 * 60 + 9));
            EXPECT_EQ(bare.find(']'), estimated.find(']')) << bare << "\n" << estimated;
            if (c.bar > 0) {
                // With bar cells between the brackets, ']' at index bar + 1 puts '[' at index 0.
                EXPECT_EQ(bare.find(']'), static_cast<std::size_t>(c.bar + 1)) << bare;
            }
            // The final column of the terminal is always left empty.
            EXPECT_LE(cli::TextColumns(estimated), c.columns - 1) << estimated;
        }
    }
    // Where there is room for it, the estimate shows, and the line is as
    // wide as the terminal allows.
    const std::string line = cli::ProgressLine(cli::LayOutProgress(80), 50, cli::EstimateText(99 * 60 + 59));
    // Comparing the byte size with 79 means the whole line is ASCII and fills every column but the
    // last of 80.
    EXPECT_EQ(line.size(), 79u) << line;
    EXPECT_NE(line.find("about 99m59s left"), std::string::npos) << line;
}

// This uses the CLI11 App with the program's formatter. A description long enough to wrap, a
// footer and a named group test both the width and the placement of sections.
TEST(HelpFormatter, EveryLineFitsTheTerminalAndKeepsItsWords) {
    for (int columns : {0, 40, 80, 132}) {
        SCOPED_TRACE(columns);
        CLI::App app{"kalvi-cli: update a program box and its ESC from a terminal.", "kalvi-cli"};
        app.formatter(std::make_shared<cli::HelpFormatter>(columns));
        app.footer("Exit status: 0 success, 1 failure, 2 usage error, 3 a question was answered no (or could not be "
                   "asked), 130 stopped by Ctrl-C.");
        bool flag = false;
        std::string value;
        const std::string description =
            "Trace the USB exchange on stderr: every request to the box and why an open failed, or with "
            "--simulate every simulated transfer (as KALVI_USB_DEBUG=1)";
        app.add_flag("--verbose,-v", flag, description);
        app.add_option("--sim-device-code", value, "Simulated box: device code of its chip (default 0x86)")
            ->type_name("CODE")
            ->group("Simulation (no USB; each --sim-... option needs --simulate)");
        app.add_subcommand("devices", "List the attached USB devices of the program box's class and whether Kalvi "
                                      "can open them");
        const std::string help = app.help();
        // Width 0 falls back to 80 columns, and every line must leave the last column free.
        const int width = (columns > 0 ? columns : 80) - 1;
        for (const std::string& line : Lines(help)) EXPECT_LE(cli::TextColumns(line), width) << line;
        std::string joined;
        for (const std::string& word : WordsOf(help)) joined += word + " ";
        std::string wanted;
        for (const std::string& word : WordsOf(description)) wanted += word + " ";
        // The help's words are joined with single spaces and searched for the description's run of
        // words. This shows the wrapping kept all of them in order, whatever the breaks and
        // indents.
        EXPECT_NE(joined.find(wanted), std::string::npos) << help;
        // The ungrouped option comes before the group's heading, and the heading comes before its
        // own option, so the group prints as one block after the rest.
        EXPECT_LT(help.find("--verbose"), help.find("Simulation (no USB")) << "the simulation options come apart";
        EXPECT_LT(help.find("Simulation (no USB"), help.find("--sim-device-code"));
    }
}

// A box image for another chip than the box's: the details name both.
TEST(IdentificationDetails, AWrongDeviceNamesTheFilesChipAndTheBoxs) {
    // Only ImageWrongDevice gets details. The other outcomes give an empty string even when the
    // codes match.
    struct Case {
        ImageIdentification outcome;
        BYTE fileCode;
        BYTE boxCode;
        const char* details;
    } cases[] = {
        {ImageWrongDevice, 0x86, 0x84,
         "The file is for device code 0x86 (C8051F38x, 64 KB); this program box has device code 0x84 (C8051F34x, "
         "64 KB). Choose the image made for the box's chip (kalvi-cli chips lists them)."},
        {ImageWrongDevice, 0x81, 0x83,
         "The file is for device code 0x81 (C8051F320/1, 16 KB); this program box has device code 0x83 (C8051F34x, "
         "32 KB). Choose the image made for the box's chip (kalvi-cli chips lists them)."},
        {ImageWrongDevice, 0x85, 0x90,
         "The file is for device code 0x85 (C8051F38x, 32 KB); this program box reports device code 0x90, which is "
         "no chip this program knows (kalvi-cli chips lists them)."},
        {ImageOk, 0x86, 0x86, ""},
        {ImageChipMismatch, 0x81, 0x81, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.details);
        ImageIdentity identity;
        // Only the file's code is set on the identity; the box's code is passed on its own.
        identity.family = c.fileCode;
        EXPECT_EQ(IdentificationDetails(c.outcome, identity, c.boxCode), c.details);
    }
}

}  // namespace
}  // namespace kalvi::test
