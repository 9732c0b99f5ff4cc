// The journal's records as a person reads them: in the window's history
// dialog and in `kalvi-cli history`.
#pragma once

#include <string>

#include "app/journal.h"

namespace kalvi {

// One record as a few lines, each ending in a line end:
//   2024-05-01 12:34:56 UTC  program box  success
//     file: /home/me/box.hex (184320 bytes)
//     sha256: 3f2a...
//     version: 1.1 -> 1.2 (the file's 1.2)
//     message: Error Writing Page 12
std::string JournalRecordText(const JournalRecord& record);

// A reading of the journal, newest first, a blank line between records;
// says so when there is none, and how many damaged lines were passed over.
std::string JournalReadingText(const JournalReading& reading, const std::string& path);

}  // namespace kalvi
