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
//     start, as printable text) and "update_refuses" (whether the update
//     itself cannot send the line; false: it would send it as it stands
//     and only its record form is wrong).
// The exit status is the same in both: 0 when the file passes, 1 otherwise.
#pragma once

#include <cstdio>
#include <string>

namespace kalvi::cli {

// An Intel HEX image for the program box. 0 when some chip would accept it.
int CheckHexFile(const std::string& path, std::FILE* out, std::FILE* err, bool json = false);

// An update file for the ESC. The update sends each line as it stands; this
// looks deeper, at each line as the Intel HEX record the ESC expects:
// ':' and upper-case digit pairs (what the update can send at all), the
// count field against the line's length, the checksum, a known record
// type (00 to 05) with its fixed length, and one end-of-file record, last.
// Nothing may follow that end record, not even a blank line or a DOS
// end-of-file byte (0x1A): the update reads on once the ESC has taken the
// end record and stops at such a line with a format error.
//
// A program box image is refused first, as the update refuses it. Of the
// other faults, the first line the update cannot send at all comes first,
// wherever it is: the update refuses the file for it, or stops at it. Then
// the first line whose record form is wrong, then a missing end record.
// 0 when nothing is wrong.
int CheckUpdateFile(const std::string& path, std::FILE* out, std::FILE* err, bool json = false);

}  // namespace kalvi::cli
