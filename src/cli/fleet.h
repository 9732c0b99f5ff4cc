// Several program boxes on one computer: `boxes`, the choice of one box by
// --device, and --all, which updates every attached box (or its ESC) side
// by side, each box on its own link and thread with its own session.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/session.h"

namespace kalvi::cli {

// `boxes`: every attached program box with its ID, its firmware version
// when it answers, and whether Kalvi can open it. Text, or one JSON object
// {"boxes": [{"id", "firmware_version" (null: none read), "opens",
// "problem" (null when it opens)}]}. 0 when a box is attached.
int RunBoxes(UsbSetup& usb, const SessionOptions& options, bool json, std::FILE* out);

// The IDs of the attached boxes, and whether device (when given) is one of
// them; false after telling which are, on stderr.
bool FindChosenBox(UsbSetup& usb, const std::string& device, std::vector<std::string>* ids);

// box-update --all and esc-update --all: the file at path read and judged
// once, then every box in ids updated side by side from those bytes; a
// line per box at the end and a count. 0 only when every one succeeded.
struct AllRun {
    bool esc = false;
    bool repair = false;
    bool quiet = false;
    bool plainProgress = false;  // lines even on a terminal (the USB trace shows)
};
int RunAll(UsbSetup& usb, const SessionOptions& options, const std::vector<std::string>& ids, const std::string& path,
           const AllRun& run, std::FILE* out);

}  // namespace kalvi::cli
