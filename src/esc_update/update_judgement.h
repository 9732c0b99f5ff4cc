// An update file judged as a whole before anything reaches the ESC, from
// the one copy of it in memory that is then sent: what was checked is what
// goes out, however the file on disk changes meanwhile.
//
// Every line must be something the update can send (':' and upper-case
// digit pairs). Beyond that the update sends a line as it stands, but when
// a file's lines are Intel HEX records a line that is not one is damage:
// a file in which most records hold as Intel HEX records (count field
// matching the line, checksum, a known type with its length, one end
// record, last) must hold throughout. A file in which most do not is some
// other form that only the ESC can judge, and goes as it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/types.h"
#include "esc_update/update_file.h"

namespace kalvi {

// Far above any real update file (a few hundred KiB at most); a larger file
// is not one, and is not read into memory.
inline constexpr std::size_t MAX_UPDATE_FILE_BYTES = std::size_t{16} << 20;

// Reads a regular file whole, at most MAX_UPDATE_FILE_BYTES. False, with
// why in a few words, when it cannot be opened or read or is larger.
bool ReadUpdateFile(const std::string& path, std::string* bytes, std::string* why);

struct UpdateFileFault {
    DWORD line = 0;        // 1-based; 0: the file as a whole
    unsigned column = 0;   // 1-based; 0: not one character's fault
    std::string reason;    // words that follow "line N: "
    bool lineContent = false;  // the line's own content is at fault
    std::string shown;     // the line's start, as printable text
    DWORD length = 0;      // the line's length without its line end
};

struct UpdateFileJudgement {
    TransferCount count;  // lines, records and the transfer size
    DWORD dataRecords = 0;
    DWORD holding = 0;    // records that hold as Intel HEX records
    DWORD endLine = 0;    // the (first) end-of-file record's line; 0: none
    std::optional<std::uint64_t> firstAddress, lastAddress;  // data, extended addresses applied
    std::optional<UpdateFileFault> unsendable;  // the first line the update cannot send
    std::optional<UpdateFileFault> form;        // the first fault of Intel HEX form, or the missing end

    // Most records hold as Intel HEX records: the file is one, and must be
    // one throughout.
    bool IntelHex() const { return count.records > 0 && holding * 2 >= count.records; }
    // Why the update must not start with this file; none when it may. Lines
    // after the last record are left out: the ESC restarts on its last
    // record and the update never gets to them.
    std::optional<UpdateFileFault> Refusal() const;
};

UpdateFileJudgement JudgeUpdateFile(std::string_view bytes);

// Why a line the update can send is no Intel HEX record; empty when it is
// one. column gets the character at fault, where one is.
std::string RecordFormReason(const UpdateRecord& record, DWORD length, unsigned* column);

// A line as it can be shown on a terminal or in a message: printable ASCII
// as it is, every other byte as \xHH.
std::string PrintableLine(std::string_view line);

}  // namespace kalvi
