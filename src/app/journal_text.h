// The journal's records as a person reads them: in the window's history
// dialog and in `kalvi-cli history`.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/journal.h"

namespace kalvi {

// One record as a few lines, each ending in a line end:
//   2024-05-01 12:34:56 UTC  program box  success
//     file: /home/me/box.hex (184320 bytes)
//     sha256: 3f2a...
//     version: 1.1 -> 1.2 (the file's 1.2)
//     message: Error Writing Page 12
std::string JournalRecordText(const JournalRecord& record);

// The length of the valid UTF-8 sequence bytes starts with; 0 when it
// starts with none (a stray byte, an overlong form, a surrogate).
std::size_t Utf8SequenceLength(std::string_view bytes);

// Text from the journal as a terminal or a dialog can show it without being
// steered by it: control characters (C0, DEL, C1) and bytes that are not
// UTF-8 as \xNN (C1 as \u0080 to \u009F).
std::string EscapedForDisplay(std::string_view text);

// A reading of the journal, newest first, a blank line between records;
// says so when there is none, and how many damaged lines were passed over.
std::string JournalReadingText(const JournalReading& reading, const std::string& path);

}  // namespace kalvi
