// An update file judged as a whole before anything reaches the ESC, from
// the one copy of it in memory that is then sent: what was checked is what
// goes out, however the file on disk changes meanwhile.
//
// The file must hold throughout: every line up to the end record is an
// Intel HEX record of ':' and upper-case digit pairs whose count field
// matches the line and whose checksum holds; the address and start records
// keep their lengths, and other record types are the ESC's own and pass.
// One end record, and after it nothing but blank lines, blanks, tabs, DOS
// end-of-file marks (0x1A) and NUL bytes, which are never sent. An ESC that
// checks each record could never take a record whose checksum fails, and a
// file refused only when a damaged record is reached has already left the
// ESC half-written: so a file that does not hold is refused whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/types.h"
#include "box_update/flash_image.h"
#include "esc_update/update_file.h"

namespace kalvi {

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
    std::optional<std::uint64_t> firstAddress, lastAddress;  // data, extended addresses applied
    // The file's bytes from its start up to the end record, without what
    // follows it on its line or after it: all that goes to the ESC.
    std::size_t sendBytes = 0;
    std::optional<UpdateFileFault> fault;  // the first line that does not hold, or the file's own fault

    // Why the update must not start with this file; none when it may.
    const std::optional<UpdateFileFault>& Refusal() const { return fault; }
};

UpdateFileJudgement JudgeUpdateFile(std::string_view bytes);

// What the ESC road does with a file's bytes, for the update, its dry run
// and check alike: a program box image is refused first (it is valid Intel
// HEX too, and an ESC would take it record by record), then a file that
// does not hold; anything else is sent.
struct EscFileDecision {
    std::optional<ImageIdentity> boxImage;  // what the image names, when it is one
    UpdateFileJudgement judgement;
    bool Sends() const { return !boxImage && !judgement.Refusal(); }
};
EscFileDecision DecideEscFile(std::string_view bytes);

// Why a line the update can send is no Intel HEX record; empty when it is
// one. column gets the character at fault, where one is.
std::string RecordFormReason(const UpdateRecord& record, DWORD length, unsigned* column);

// A line as it can be shown on a terminal or in a message: printable ASCII
// as it is, every other byte as \xHH.
std::string PrintableLine(std::string_view line);

}  // namespace kalvi
