// An edition without a place for files of its own (the browser's): no
// journal is kept and none is read.
#include "app/journal.h"

namespace kalvi {

std::string JournalPath() { return {}; }

bool AppendJournalLine(const std::string&, std::string_view, std::string*) { return true; }

bool AppendToJournal(const JournalRecord&, std::string*) { return true; }

JournalReading ReadJournal(const std::string&, std::size_t) {
    JournalReading reading;
    reading.missing = true;
    return reading;
}

std::string JournalTimeNow() { return {}; }

std::string JournalLine(const JournalRecord&) { return {}; }

std::optional<JournalRecord> ParseJournalLine(std::string_view) { return std::nullopt; }

std::string Sha256Hex(std::string_view) { return {}; }

}  // namespace kalvi
