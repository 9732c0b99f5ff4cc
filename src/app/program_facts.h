// What a bug report says of the program that wrote it: its version and
// build, the USB layer it talks through, the system and the language. The
// window's report and kalvi-cli's --log both begin with these lines.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "usb/vendor_library.h"

namespace kalvi {

using Facts = std::vector<std::pair<std::string, std::string>>;

// (label, value) pairs in a fixed order: program, build, USB layer (only
// with a library), system, language. program: "kalvi", "kalvi-cli"...
Facts ProgramFacts(const std::string& program, const VendorUsbLibrary* library);
// The USB layer's pair alone, for a log that makes its layer later.
Facts UsbLayerFact(const VendorUsbLibrary& library);

// Facts as lines "label: value", each ending in a line end, values with
// control bytes escaped; a value of several lines goes on under its first.
std::string FactsText(const Facts& facts);

// The operating system (and its version) or the browser the program runs
// on, as the system tells it; one line.
std::string SystemDescription();

}  // namespace kalvi
