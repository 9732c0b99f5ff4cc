/*
 * Judges a whole ESC update file before any byte is sent, and says why it is refused if it is.
 * JudgeUpdateFile walks the lines from HexLines and turns each into a record with LineToRecord.
 * RecordFormReason checks each record's form. The judge then counts records, tracks the data
 * address range through the extended address records, and notes where the end record finishes.
 * UnsendableReason explains a line that LineToRecord refuses, checking in the same order.
 * DecideEscFile rules out a program box image before judging the file as an update.
 */
#include "esc_update/update_judgement.h"

#include <algorithm>
#include <cstdio>

#include "app/catalogue.h"
#include "app/intel_hex.h"

namespace kalvi {

namespace {

// Left behind after the end record by editors and DOS copies: never sent.
constexpr std::string_view kIgnoredAfterEnd{" \t\r\v\f\x1A\0", 7};

bool IsUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Why the update cannot send a line; empty when it can.
std::string UnsendableReason(std::string_view line, DWORD length, DWORD lineNumber, unsigned* column) {
    if (length == 0) return Tr("the line is empty, but every line must be a record starting with ':'");
    if (line[0] != ':') {
        *column = 1;
        if (lineNumber == 1 && static_cast<unsigned char>(line[0]) == 0xEF)
            return Tr("the file starts with a byte-order mark (byte 0xEF) instead of ':'");
        return Format(Tr("the line starts with %s instead of ':'"),
                      {HexCharacterName(static_cast<unsigned char>(line[0]))});
    }
    // The scan stops at MAX_UPDATE_LINE, so a bad character early in an overlong line is reported
    // before the length. In a 300-character line with 'G' in column 10, column 10 is named.
    const std::size_t scanned = std::min<std::size_t>(line.size(), MAX_UPDATE_LINE);
    for (std::size_t i = 1; i < scanned; ++i) {
        const char c = line[i];
        if (IsUpperHexDigit(c)) continue;
        *column = static_cast<unsigned>(i + 1);
        const std::string where = std::to_string(i + 1);
        if (c >= 'a' && c <= 'f')
            return Format(Tr("column %s holds '%s', a lower-case digit; the update takes upper-case digits only "
                             "(0-9, A-F)"),
                          {where, std::string(1, c)});
        if (c == '\r')
            return Format(Tr("column %s holds a carriage return: lines must end in LF or CR LF, not in CR alone"),
                          {where});
        return Format(Tr("column %s holds %s, which is not a hexadecimal digit"),
                      {where, HexCharacterName(static_cast<unsigned char>(c))});
    }
    // length is the full line length, so the column given is the first one past the limit, 256.
    if (length > MAX_UPDATE_LINE) {
        *column = MAX_UPDATE_LINE + 1;
        return Format(Tr("the line is %s characters long, but the update takes at most %s"),
                      {std::to_string(length), std::to_string(MAX_UPDATE_LINE)});
    }
    // ':' plus an even number of digits makes the length odd. ":0011" has 5 characters and passes;
    // ":001" has 4 and is refused at its last column, 4.
    if (length % 2 == 1) return {};
    *column = static_cast<unsigned>(length);
    return Tr("the line ends in the middle of a byte: an odd number of digits follows ':'");
}

// The start of a long line is enough to find it in an editor.
std::string Shown(std::string_view line, DWORD length) {
    // Only the first 80 bytes are made printable, so a line of megabytes never makes a long
    // message.
    std::string shown = PrintableLine(line.substr(0, 80));
    if (length > 80) shown += "...";
    return shown;
}

UpdateFileFault FileFault(DWORD line, std::string reason) {
    UpdateFileFault fault;
    fault.line = line;
    fault.reason = std::move(reason);
    return fault;
}

}  // namespace

std::string PrintableLine(std::string_view line) {
    std::string text;
    for (unsigned char c : line) {
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            // Each byte outside printable ASCII becomes four characters, so 0x1A shows as \x1A;
            // the buffer of 8 holds them and the terminating NUL.
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    return text;
}

std::string WhyNotARecord(std::string_view line, DWORD fullLength) {
    unsigned column = 0;
    return UnsendableReason(line, fullLength, 0, &column);
}

// record.length counts the ':' byte at bytes[0], so one less is passed with the digits' bytes.
std::string RecordFormReason(const UpdateRecord& record, DWORD length, unsigned* column) {
    // bytes[0] is the ':' itself.
    return HexRecordFault(record.bytes.data() + 1, record.length - 1, length, column);
}

UpdateFileJudgement JudgeUpdateFile(std::string_view bytes) {
    UpdateFileJudgement j;
    TransferCount& c = j.count;
    std::uint64_t base = 0;  // from the last extended address record
    HexLines lines(bytes);
    std::string_view line;
    UpdateRecord record;
    unsigned unused = 0;
    while (lines.Next(&line)) {
        // Lines are still counted after a fault, so count.lines stays the file's whole line count.
        const DWORD number = ++c.lines;
        // Only the first fault is kept; later lines are not judged.
        if (j.fault) continue;
        // The whole-file read keeps lines far below 4 GiB; the bound only
        // keeps a 32-bit DWORD honest.
        const DWORD length = static_cast<DWORD>(std::min<std::uint64_t>(line.size(), 0xFFFFFFFFu));
        auto lineFault = [&](std::string reason, unsigned column) {
            j.fault = UpdateFileFault{number, column, std::move(reason), true, Shown(line, length), length};
        };
        if (c.lastRecordLine != 0) {
            // What follows the end record is never sent; only what an
            // editor or a DOS copy leaves behind may be there.
            const std::size_t stray = line.find_first_not_of(kIgnoredAfterEnd);
            if (stray == std::string_view::npos) continue;
            const std::string endText = std::to_string(c.lastRecordLine);
            // A well-formed record and stray text after the end record get different reasons; only
            // the stray text names a column.
            if (LineToRecord(line, &record) && RecordFormReason(record, length, &unused).empty())
                j.fault = FileFault(number, Format(Tr("a record after the end-of-file record on line %s, which must "
                                                      "be the last"),
                                                   {endText}));
            else
                lineFault(Format(Tr("column %s holds %s after the end-of-file record on line %s, where only blank "
                                    "lines, blanks, tabs, 0x1A and NUL bytes may follow"),
                                 {std::to_string(stray + 1), HexCharacterName(static_cast<unsigned char>(line[stray])),
                                  endText}),
                          static_cast<unsigned>(stray + 1));
            continue;
        }
        // The end record may carry the same leftovers on its own line.
        std::string_view sent = line;
        // Leftovers are trimmed only when what remains is a well-formed type-01 record. bytes[4]
        // is the type, after ':' (0), the count (1) and the address (2-3). Checking record.length
        // >= 5 first keeps that index inside the record.
        if (const std::size_t kept = line.find_last_not_of(kIgnoredAfterEnd);
            kept != std::string_view::npos && kept + 1 < line.size() && LineToRecord(line.substr(0, kept + 1), &record) &&
            record.length >= 5 && record.bytes[4] == 0x01 && RecordFormReason(record, static_cast<DWORD>(kept + 1), &unused).empty())
            sent = line.substr(0, kept + 1);
        unsigned column = 0;
        if (!LineToRecord(sent, &record)) {
            // The reason comes from the untrimmed line, so its columns match the file.
            std::string reason = UnsendableReason(line, length, number, &column);
            lineFault(std::move(reason), column);
            continue;
        }
        if (std::string reason = RecordFormReason(record, length, &column); !reason.empty()) {
            lineFault(std::move(reason), column);
            continue;
        }
        ++c.records;
        c.total += record.length;
        const BYTE* b = record.bytes.data() + 1;
        // The count sits in b[0], and the 16-bit address is big-endian in b[1] and b[2].
        const BYTE count = b[0];
        const std::uint64_t address = std::uint64_t{b[1]} << 8 | b[2];
        switch (b[3]) {
            case 0x00:
                ++j.dataRecords;
                // A data record with no bytes covers no address, so it leaves the range unchanged.
                if (count == 0) break;
                // With base 0x10000, address 0x0100 and count 16, the record covers 0x10100 to
                // 0x1010F.
                j.firstAddress = std::min(j.firstAddress.value_or(UINT64_MAX), base + address);
                j.lastAddress = std::max(j.lastAddress.value_or(0), base + address + count - 1);
                break;
            case 0x01:
                c.lastRecordLine = number;
                // The send length ends at the trimmed end record, which leaves out its line end,
                // any leftovers and all later lines.
                j.sendBytes = static_cast<std::size_t>(sent.data() - bytes.data()) + sent.size();
                break;
            // The type-02 value is shifted by 4 (0x1000 gives 0x10000); the type-04 value is
            // shifted by 16 (0x0001 gives 0x10000).
            case 0x02: base = (std::uint64_t{b[4]} << 8 | b[5]) << 4; break;
            case 0x04: base = (std::uint64_t{b[4]} << 8 | b[5]) << 16; break;
            default: break;  // start addresses say where to run, not where data goes; other types are the ESC's
        }
    }
    if (!j.fault && c.lines == 0)
        j.fault = FileFault(0, Tr("the file holds no update record (a line of ':' and hexadecimal digits)"));
    if (!j.fault && c.lastRecordLine == 0)
        j.fault = FileFault(c.lines, Tr("the file ends without an end-of-file record (type 01)"));
    // A refused file sends nothing, so the send length and record counts are zeroed. The line
    // count and the address range stay as they were judged.
    if (j.fault) {
        j.sendBytes = 0;
        c.total = 0;
        c.records = 0;
    }
    return j;
}

EscFileDecision DecideEscFile(std::string_view bytes) {
    EscFileDecision decision;
    // The image check comes first; when it matches, the judgement stays at its defaults and is
    // never made.
    if (ImageIdentity identity; IsBoxImage(bytes, &identity)) {
        decision.boxImage = identity;
        return decision;
    }
    decision.judgement = JudgeUpdateFile(bytes);
    return decision;
}

}  // namespace kalvi
