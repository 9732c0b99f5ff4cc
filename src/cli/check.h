// Offline checks of update files: what the program would send, or the
// first reason it would refuse the file.
//
// Text (json false): the facts on out, one per line, or the fault on err.
// JSON (json true): one object on out either way, nothing on err:
//   every answer: "ok", "kind" ("hex" or "update"), "file";
//   a fault: "line" (when the fault has one), "column" (when known),
//     "reason";
//   a HEX image: "pages" (pages with data), "first_page", "last_page",
//     "device_code", "chip", "flash_kb", "firmware_version" (null: the
//     image carries none), "signature_page", "identification" ("ok",
//     "not_supported", "not_recognized", "chip_mismatch"), and for an image
//     some chip takes "transfer_bytes" (the flash bytes its pages write);
//   an update file: "lines", "records", "data_records", "transfer_bytes"
//     (what goes to the ESC), "address_range" ({"first", "last"}, null
//     without data), and for a fault in a line's content "line_text" (its
//     start, as printable text) and "update_refuses" (true: the update
//     refuses every file this check fails).
// The exit status is the same in both: 0 when the file passes, 1 otherwise.
#pragma once

#include <cstdio>
#include <string>

namespace kalvi::cli {

// An Intel HEX image for the program box. 0 when some chip would accept it.
int CheckHexFile(const std::string& path, std::FILE* out, std::FILE* err, bool json = false);

// An update file for the ESC, judged as the update judges it before it
// sends anything: a program box image is refused first; then the first line
// that does not hold is named (a line that is no record of ':' and
// upper-case digit pairs, a count field against the line, a checksum, an
// address or start record of the wrong length, a record or anything but
// blank lines, blanks, tabs, 0x1A and NUL bytes after the end record), or
// the missing end record. 0 when the update would send the file.
int CheckUpdateFile(const std::string& path, std::FILE* out, std::FILE* err, bool json = false);

// Any file, read once: what each road would do with it and why, from the
// decisions the roads themselves take, and the full report of the road the
// file is for. Its content says which road that is (a program box image, or
// a file only the box takes, is for the box; one the ESC road sends is for
// the ESC); the name (updateFileName: it ends in ".qx") only decides for a
// file that no road takes. JSON adds "roads": {"esc_update": {"sends",
// "reason"}, "box_update": {"writes", "reason"}} ("reason" null when the
// road takes it). The exit status is that of the report.
int CheckFile(const std::string& path, bool updateFileName, std::FILE* out, std::FILE* err, bool json = false);

}  // namespace kalvi::cli
