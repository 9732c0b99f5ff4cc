// The ESC's update file: lines of ':' and hexadecimal digit pairs, each
// sent to the ESC as one binary record. Read as bytes, never decoded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "app/types.h"

namespace kalvi {

// The longest line the ESC road accepts; the position within a line is an
// 8-bit count, so a longer line is a format error.
inline constexpr DWORD MAX_UPDATE_LINE = 255;
inline constexpr DWORD MAX_UPDATE_RECORD = 128;

// Two characters "0"-"9" or "A"-"F" (upper case only), high digit first.
// Returns 1 and the byte, or 0 at the first other character.
int HexPairToByte(const char pair[2], BYTE* out);

struct UpdateRecord {
    std::array<BYTE, MAX_UPDATE_RECORD> bytes{};
    DWORD length = 0;  // (L + 1) / 2 for a line of L characters
};

// Converts one line (without its line end). False for an invalid line:
// no leading ':', a character that is no digit, a pair missing its second
// digit, or more than MAX_UPDATE_LINE characters.
bool LineToRecord(std::string_view line, UpdateRecord* record);
// Why LineToRecord refuses a line (fullLength: its length before any cut),
// in words that follow "line N: "; empty for a line it takes.
std::string WhyNotARecord(std::string_view line, DWORD fullLength);

// Reads lines from a file, or from bytes in memory, as raw bytes. A line
// ends at LF; a CR right before the LF goes with it. The last line needs no
// line end. Lines longer than MAX_UPDATE_LINE are reported with their full
// length but only their first MAX_UPDATE_LINE + 1 characters are kept.
// Both sources feed the same splitter, so they give the same lines.
class UpdateFileReader {
public:
    UpdateFileReader() = default;
    ~UpdateFileReader();
    UpdateFileReader(const UpdateFileReader&) = delete;
    UpdateFileReader& operator=(const UpdateFileReader&) = delete;

    // why (optional) says what was wrong when the file cannot be opened.
    bool Open(const std::string& path, std::string* why = nullptr);
    // The bytes are not copied: they must stay unchanged until Close or the
    // next Open.
    void OpenMemory(std::string_view bytes);
    void Close();
    bool IsOpen() const { return m_open; }

    // False at the end of the file. fullLength is the line's length L
    // without its line end, however long it is. line may be null when only
    // the length is wanted.
    bool NextLine(std::string* line, DWORD* fullLength);
    // A read failed: NextLine gave false before the end of the file.
    bool Failed() const { return m_failed; }

private:
    bool Refill();

    bool m_open = false;
    bool m_failed = false;
    std::FILE* m_file = nullptr;       // null when reading from memory
    std::unique_ptr<char[]> m_buffer;  // the window over a file
    std::string_view m_unread;         // memory not yet handed to the splitter
    const char* m_window = nullptr;    // what the splitter works through
    std::size_t m_pos = 0;
    std::size_t m_len = 0;
};

struct TransferCount {
    DWORD total = 0;  // sum of (L + 1) / 2 over every line
    DWORD lines = 0;
    DWORD records = 0;           // valid lines
    DWORD firstInvalidLine = 0;  // 1-based; 0 when every line is valid
    DWORD lastRecordLine = 0;    // 1-based line of the last valid line; 0 when none

    // Whether the file may go to the ESC at all: it has a record, and no
    // invalid line comes before its last record. Lines after the last record
    // are never reached with a real ESC, which restarts on its last record.
    bool Sendable() const { return records > 0 && (firstInvalidLine == 0 || firstInvalidLine > lastRecordLine); }
};

// The counting pass, which also checks the form of every line, over the
// file read whole. False when the file cannot be opened or read or is too
// large for an update file (why, when given, says what was wrong).
bool CountTransferBytes(const std::string& path, TransferCount* count, std::string* why = nullptr);
// The same pass over the bytes of a file held in memory.
TransferCount CountTransferBytesInMemory(std::string_view bytes);

}  // namespace kalvi
