// The update journal: one record for every update that got past its file
// choice, kept as one JSON object per line in a file of the user's state
// folder. Appending never stops an update; reading skips what it cannot
// understand and never rewrites the file.
#pragma once

#include "app/catalogue.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvi {

inline constexpr const char* JOURNAL_TARGET_BOX = N_("program box");
inline constexpr const char* JOURNAL_TARGET_ESC = N_("ESC");

inline constexpr const char* JOURNAL_SUCCESS = N_("success");
inline constexpr const char* JOURNAL_FAILED = N_("failed");
inline constexpr const char* JOURNAL_DECLINED = N_("declined");    // a question was answered no
inline constexpr const char* JOURNAL_STOPPED = N_("stopped");      // ended before it could say how it went

struct JournalRecord {
    std::string time;    // UTC, "2024-05-01T12:34:56Z"
    std::string target;  // JOURNAL_TARGET_BOX or JOURNAL_TARGET_ESC
    std::string path;                   // the file's name as given, any bytes
    std::optional<std::uint64_t> size;  // the bytes the run read of it; none: it could not be read
    std::string sha256;                 // of those bytes, lower-case hex; empty: not known
    std::string fileVersion;            // the image's own version (box); empty: none
    std::string versionBefore;          // empty: not known
    std::string versionAfter;           // box only; empty: not known
    std::string result;                 // one of the JOURNAL_ results
    std::string message;                // what the run said of its end, in English; empty on success
    std::string device;                 // the ID of the box chosen among several; empty: not chosen
};

// One record as one line of JSON, with its line end. A path that is not
// UTF-8 is kept twice: readable, with replacement characters, as "file",
// and exactly, as "file_bytes": every byte outside a valid UTF-8 sequence,
// and every '%', written %XX (upper-case hex).
std::string JournalLine(const JournalRecord& record);
// A line back into a record; none for a damaged or foreign line.
std::optional<JournalRecord> ParseJournalLine(std::string_view line);

// The journal's file: $XDG_STATE_HOME/kalvi/journal.jsonl (or
// ~/.local/state/kalvi/) here, %LOCALAPPDATA%\Kalvi\journal.jsonl on
// Windows. Empty when the environment names no place for it.
std::string JournalPath();
// Appends one whole line with a single write to the file opened for
// appending (its folder made on the way), so two processes cannot
// interleave their records and a crash leaves at most one torn line.
// False, with why in a few words, when it cannot.
bool AppendJournalLine(const std::string& path, std::string_view line, std::string* why);

// Appends a record to the journal at JournalPath().
bool AppendToJournal(const JournalRecord& record, std::string* why);

// Of a journal larger than this, only its end is read: the newest records,
// many years of them.
inline constexpr std::uint64_t JOURNAL_LARGEST_READ = 64ull << 20;

struct JournalReading {
    std::vector<JournalRecord> records;  // newest first, at most the number asked for
    std::size_t skipped = 0;             // damaged lines passed over
    bool missing = false;                // no journal yet
    bool older = false;                  // the journal is too large to read whole: its older records were not read
    std::string problem;                 // not empty: it could not be read
};
// The last records of the journal at path, newest first (all when last is 0).
JournalReading ReadJournal(const std::string& path, std::size_t last);

// The time now as the journal writes it.
std::string JournalTimeNow();

// SHA-256 of bytes as 64 lower-case hex digits, from the system's
// cryptographic library; empty when it is not available.
std::string Sha256Hex(std::string_view bytes);

}  // namespace kalvi
