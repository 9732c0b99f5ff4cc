#include "esc_update/update_judgement.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/catalogue.h"
#include "app/regular_file.h"

namespace kalvi {

namespace {

std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

// One text for one, another for any other count: English needs both.
std::string Counted(std::size_t n, const char* one, const char* many) {
    return Format(Tr(n == 1 ? one : many), {std::to_string(n)});
}

bool IsUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// A character as a person can find it.
std::string CharacterName(unsigned char c) {
    char text[48];
    if (c == ' ') return Tr("a blank");
    if (c == '\t') return Tr("a tab");
    if (c == '\r') return Tr("a carriage return");
    if (c == 0x1A) return Tr("byte 0x1A (a DOS end-of-file mark)");
    if (c > ' ' && c < 0x7F) {
        std::snprintf(text, sizeof text, "'%c'", c);
        return text;
    }
    std::snprintf(text, sizeof text, "0x%02X", c);
    return Format(Tr("byte %s"), {text});
}

const char* RecordTypeName(BYTE type) {
    switch (type) {
        case 0x00: return Tr("a data record (type 00)");
        case 0x01: return Tr("an end-of-file record (type 01)");
        case 0x02: return Tr("an extended segment address record (type 02)");
        case 0x03: return Tr("a start segment address record (type 03)");
        case 0x04: return Tr("an extended linear address record (type 04)");
        case 0x05: return Tr("a start linear address record (type 05)");
        default: return Tr("a record of unknown type");
    }
}

// Data bytes each record type other than data carries.
constexpr int kFixedLength[] = {-1, 0, 2, 4, 2, 4};

// Why the update cannot send a line; empty when it can. endLine: the
// end-of-file record before it (0: none yet).
std::string UnsendableReason(std::string_view line, DWORD length, DWORD lineNumber, DWORD endLine, unsigned* column) {
    const std::string endText = std::to_string(endLine);
    if (length == 0) {
        if (endLine != 0)
            return Format(Tr("a blank line after the end-of-file record on line %s: the update reads on once the ESC "
                             "has taken the end record, and stops here with a format error"),
                          {endText});
        return Tr("the line is empty, but every line must be a record starting with ':'");
    }
    if (endLine != 0 && length == 1 && line[0] == 0x1A)
        return Format(Tr("a DOS end-of-file mark (byte 0x1A) after the end-of-file record on line %s: the update "
                         "reads on once the ESC has taken the end record, and stops at it with a format error"),
                      {endText});
    if (line[0] != ':') {
        *column = 1;
        if (lineNumber == 1 && static_cast<unsigned char>(line[0]) == 0xEF)
            return Tr("the file starts with a byte-order mark (byte 0xEF) instead of ':'");
        return Format(Tr("the line starts with %s instead of ':'"),
                      {CharacterName(static_cast<unsigned char>(line[0]))});
    }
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
                      {where, CharacterName(static_cast<unsigned char>(c))});
    }
    if (length > MAX_UPDATE_LINE) {
        *column = MAX_UPDATE_LINE + 1;
        return Format(Tr("the line is %s characters long, but the update takes at most %s"),
                      {std::to_string(length), std::to_string(MAX_UPDATE_LINE)});
    }
    if (length % 2 == 1) return {};
    *column = static_cast<unsigned>(length);
    return Tr("the line ends in the middle of a byte: an odd number of digits follows ':'");
}

// The start of a long line is enough to find it in an editor.
std::string Shown(std::string_view line, DWORD length) {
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
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    return text;
}

std::string WhyNotARecord(std::string_view line, DWORD fullLength) {
    unsigned column = 0;
    return UnsendableReason(line, fullLength, 0, 0, &column);
}

std::string RecordFormReason(const UpdateRecord& record, DWORD length, unsigned* column) {
    // bytes[0] is the ':' itself.
    const BYTE* bytes = record.bytes.data() + 1;
    const std::size_t n = record.length - 1;
    if (n < 5)
        return Counted(n, N_("the record holds %s byte, but a record has at least 5: its count, address (two bytes), "
                             "type and checksum"),
                       N_("the record holds %s bytes, but a record has at least 5: its count, address (two "
                          "bytes), type and checksum"));
    const std::size_t count = bytes[0];
    if (count != n - 5) {
        *column = 2;
        return Format(Tr(count == 1 ? N_("the count field says %s data byte, but the line holds %s")
                                    : N_("the count field says %s data bytes, but the line holds %s")),
                      {std::to_string(count), std::to_string(n - 5)});
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) sum += bytes[i];
    const unsigned needed = (0x100u - (sum & 0xFFu)) & 0xFFu;
    if (bytes[n - 1] != needed) {
        *column = static_cast<unsigned>(length - 1);
        return Format(Tr("the checksum is %s, but the record's bytes need %s"), {Hex2(bytes[n - 1]), Hex2(needed)});
    }
    const BYTE type = bytes[3];
    if (type > 0x05) {
        *column = 8;
        return Format(Tr("record type %s is unknown (known: 00 to 05)"), {Hex2(type)});
    }
    const int fixed = kFixedLength[type];
    if (fixed >= 0 && count != static_cast<std::size_t>(fixed)) {
        *column = 2;
        const std::string held = std::to_string(count);
        if (fixed == 0) return Format(Tr("%s carries no data, but this one holds %s"), {RecordTypeName(type), held});
        return Format(Tr("%s carries %s data bytes, but this one holds %s"),
                      {RecordTypeName(type), std::to_string(fixed), held});
    }
    return {};
}

bool ReadUpdateFile(const std::string& path, std::string* bytes, std::string* why) {
    bytes->clear();
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file(OpenRegularFile(path, why));
    if (!file) return false;
    // Room for the whole file at once, so that it is held once and not
    // again while the string grows; its size is only a hint, the reads
    // below decide.
    if (std::fseek(file.get(), 0, SEEK_END) == 0) {
        const long size = std::ftell(file.get());
        if (size > 0) bytes->reserve(std::min(static_cast<std::size_t>(size), MAX_UPDATE_FILE_BYTES));
        std::rewind(file.get());
    }
    constexpr std::size_t kChunk = 64 * 1024;
    const std::unique_ptr<char[]> chunk = std::make_unique<char[]>(kChunk);
    for (;;) {
        const std::size_t got = std::fread(chunk.get(), 1, kChunk, file.get());
        if (bytes->size() + got > MAX_UPDATE_FILE_BYTES) {
            bytes->clear();
            bytes->shrink_to_fit();
            if (why)
                *why = Format(Tr("the file is larger than %s MiB, far larger than any ESC update file: is it the "
                                 "right file?"),
                              {std::to_string(MAX_UPDATE_FILE_BYTES >> 20)});
            return false;
        }
        bytes->append(chunk.get(), got);
        if (got < kChunk) break;
    }
    if (std::ferror(file.get())) {
        bytes->clear();
        if (why) *why = Tr("the file could not be read");
        return false;
    }
    return true;
}

std::optional<UpdateFileFault> UpdateFileJudgement::Refusal() const {
    if (count.records == 0)
        return FileFault(0, Tr("the file holds no update record (a line of ':' and hexadecimal digits)"));
    if (unsendable && unsendable->line < count.lastRecordLine) {
        UpdateFileFault fault = *unsendable;
        fault.reason = Format(Tr("%s; records follow it"), {fault.reason});
        return fault;
    }
    if (!IntelHex()) return std::nullopt;
    // A cut-off last line says more than the end record it cost.
    if (unsendable && endLine == 0) return unsendable;
    return form;
    return std::nullopt;
}

UpdateFileJudgement JudgeUpdateFile(std::string_view bytes) {
    UpdateFileJudgement j;
    TransferCount& c = j.count;
    UpdateFileReader reader;
    reader.OpenMemory(bytes);
    std::uint64_t base = 0;  // from the last extended address record
    std::string line;
    DWORD length = 0;
    UpdateRecord record;
    while (reader.NextLine(&line, &length)) {
        c.total += static_cast<DWORD>((std::uint64_t{length} + 1) / 2);
        const DWORD number = ++c.lines;
        auto lineFault = [&](std::string reason, unsigned column) {
            return UpdateFileFault{number, column, std::move(reason), true, Shown(line, length), length};
        };
        unsigned column = 0;
        if (!LineToRecord(line, &record)) {
            if (!j.unsendable) {
                std::string reason = UnsendableReason(line, length, number, j.endLine, &column);
                j.unsendable = lineFault(std::move(reason), column);
                c.firstInvalidLine = number;
            }
            continue;
        }
        ++c.records;
        c.lastRecordLine = number;
        std::string reason = RecordFormReason(record, length, &column);
        if (!reason.empty()) {
            if (!j.form) j.form = lineFault(std::move(reason), column);
            continue;
        }
        ++j.holding;
        if (j.endLine != 0) {
            if (!j.form)
                j.form = FileFault(number, Format(Tr("a record after the end-of-file record on line %s, which must be "
                                                     "the last"),
                                                  {std::to_string(j.endLine)}));
            continue;
        }
        const BYTE* b = record.bytes.data() + 1;
        const BYTE count = b[0];
        const std::uint64_t address = std::uint64_t{b[1]} << 8 | b[2];
        switch (b[3]) {
            case 0x00:
                ++j.dataRecords;
                if (count == 0) break;
                j.firstAddress = std::min(j.firstAddress.value_or(UINT64_MAX), base + address);
                j.lastAddress = std::max(j.lastAddress.value_or(0), base + address + count - 1);
                break;
            case 0x01: j.endLine = number; break;
            case 0x02: base = (std::uint64_t{b[4]} << 8 | b[5]) << 4; break;
            case 0x04: base = (std::uint64_t{b[4]} << 8 | b[5]) << 16; break;
            default: break;  // start addresses say where to run, not where data goes
        }
    }
    if (!j.form && c.records > 0 && j.endLine == 0)
        j.form = FileFault(c.lines, Tr("the file ends without an end-of-file record (type 01)"));
    return j;
}

}  // namespace kalvi
