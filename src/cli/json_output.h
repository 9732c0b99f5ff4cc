// kalvi-cli's answers as JSON, for scripts and bug reports: one object
// on the output stream, its fields named rather than laid out as text.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/types.h"

namespace kalvi::cli {

// Writes value as one indented JSON object and a line end. Text that is
// not UTF-8 (a path, a line of a file) is written with replacement
// characters instead of failing.
void WriteJson(std::FILE* out, const nlohmann::ordered_json& value);

// What the bootloader of the program box reported.
struct BootloaderFacts {
    BYTE deviceCode = 0;
    BYTE verMajor = 0;
    BYTE verMinor = 0;
    int signaturePage = 0;
};

// What `info` found out.
struct InfoFacts {
    std::string boxVersion;                     // empty: the box gave none
    std::optional<BootloaderFacts> bootloader;  // none: the box did not answer
    std::optional<std::string> escVersion;      // none: the ESC is not answering
    bool lampProgramBox = false;
    bool lampEsc = false;
    bool lampUsb = false;
    std::string problem;  // not empty: why info failed; the object then says "ok": false
    std::string hint;     // what to do about the problem
};

// {"ok", "program_box_version", "bootloader": {"device_code", "chip",
// "flash_kb", "firmware_version", "signature_page"}, "esc_version",
// "lamps": {"program_box", "esc", "usb"}, and "reason" and "hint" when not
// ok}.
// Absent facts are null.
void PrintInfoJson(std::FILE* out, const InfoFacts& facts);
// The same object, for a list of several boxes.
nlohmann::ordered_json InfoJson(const InfoFacts& facts);

}  // namespace kalvi::cli
