#include "cli/check.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "box_update/chip_table.h"
#include "box_update/flash_image.h"
#include "cli/json_output.h"
#include "esc_update/update_file.h"

namespace kalvi::cli {

namespace {

using Json = nlohmann::ordered_json;

// Pages as ranges: "10-20, 124".
std::string PageRanges(const PageFlags& used) {
    std::string text;
    for (int page = 0; page < PAGE_FLAG_COUNT; ++page) {
        if (!used[static_cast<std::size_t>(page)]) continue;
        int last = page;
        while (last + 1 < PAGE_FLAG_COUNT && used[static_cast<std::size_t>(last + 1)]) ++last;
        char range[16];
        if (last != page) std::snprintf(range, sizeof range, "%s%d-%d", text.empty() ? "" : ", ", page, last);
        else std::snprintf(range, sizeof range, "%s%d", text.empty() ? "" : ", ", page);
        text += range;
        page = last;
    }
    return text.empty() ? "none" : text;
}

// A line as it can be shown on a terminal.
std::string Printable(const std::string& line) {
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

// The start of a long line is enough to find it in an editor.
std::string Shown(const std::string& line, DWORD length) {
    std::string shown = Printable(line.substr(0, 80));
    if (length > 80) shown += "...";
    return shown;
}

std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

std::string Count(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

Json Report(const char* kind, const std::string& path) {
    Json report;
    report["ok"] = false;
    report["kind"] = kind;
    report["file"] = path;
    return report;
}

// ---- HEX images -----------------------------------------------------------

// The reader's sentence starts with "line N: "; JSON carries the line in a
// field of its own.
std::string WithoutLinePrefix(const HexReadResult& result) {
    std::string text = result.Describe();
    const std::string prefix = "line " + std::to_string(result.line) + ": ";
    if (result.line != 0 && text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
    return text;
}

const char* IdentificationName(ImageIdentification outcome) {
    switch (outcome) {
        // Checked without a box, against device code 0: "wrong device" is
        // the image that fits the chip its own device code names.
        case ImageOk:
        case ImageWrongDevice: return "ok";
        case ImageNotSupported: return "not_supported";
        case ImageNotRecognized: return "not_recognized";
        case ImageChipMismatch: return "chip_mismatch";
    }
    return "unknown";
}

}  // namespace

int CheckHexFile(const std::string& path, std::FILE* out, std::FILE* err, bool json) {
    auto image = std::make_unique<FlashImage>();
    PageFlags used{};
    PrepareImage(*image, used);
    HexReadResult result = ReadHexImage(path, *image, used);
    Json report = Report("hex", path);
    if (!result.ok) {
        if (!json) {
            std::fprintf(err, "%s: %s\n", path.c_str(), result.Describe().c_str());
            return 1;
        }
        if (result.line != 0) report["line"] = result.line;
        if (result.column != 0) report["column"] = result.column;
        report["reason"] = WithoutLinePrefix(result);
        WriteJson(out, report);
        return 1;
    }

    std::vector<int> pages;
    for (int page = 0; page < PAGE_FLAG_COUNT; ++page)
        if (used[static_cast<std::size_t>(page)]) pages.push_back(page);
    report["pages"] = pages;
    report["first_page"] = pages.empty() ? Json() : Json(pages.front());
    report["last_page"] = pages.empty() ? Json() : Json(pages.back());
    if (!json) std::fprintf(out, "pages with data: %s\n", PageRanges(used).c_str());

    ImageIdentity identity;
    // Against device code 0 a recognised image can only be "wrong device":
    // that is the image some chip of the table would take.
    ImageIdentification outcome = IdentifyImageData(*image, used, 0, &identity);
    auto fail = [&](const std::string& reason) {
        if (json) {
            report["identification"] = IdentificationName(outcome);
            report["reason"] = reason;
            WriteJson(out, report);
        } else {
            std::fprintf(err, "%s: %s\n", path.c_str(), reason.c_str());
        }
        return 1;
    };
    if (outcome == ImageNotSupported) {
        return fail(std::string(IdentificationMessage(outcome)) + " (last page with data: " +
                    std::to_string(identity.lastPage) + "; a chip's signature page is 29, 62 or 124)");
    }
    const ChipRow* chip = ChipTable(identity.family);
    const bool versioned = !(identity.verMajor == 0xFF && identity.verMinor == 0xFF);
    const std::string version = std::to_string(identity.verMajor) + "." + std::to_string(identity.verMinor);
    report["device_code"] = identity.family;
    report["chip"] = chip ? Json(chip->chip) : Json();
    report["flash_kb"] = chip ? Json(chip->flashKb) : Json();
    report["firmware_version"] = versioned ? Json(version) : Json();
    if (!json) {
        if (chip)
            std::fprintf(out, "device code: 0x%02X (%s, %d KB)\n", identity.family, chip->chip, chip->flashKb);
        else
            std::fprintf(out, "device code: 0x%02X (unknown)\n", identity.family);
        std::fprintf(out, "firmware version: %s\n", versioned ? version.c_str() : "none");
    }
    // A mismatched image's last page is no signature page of its chip.
    if (outcome != ImageChipMismatch) {
        report["signature_page"] = identity.lastPage;
        if (!json) std::fprintf(out, "signature page: %d\n", identity.lastPage);
    }
    if (outcome == ImageNotRecognized) return fail(IdentificationMessage(outcome));
    if (outcome == ImageChipMismatch) {
        char detail[160];
        std::snprintf(detail, sizeof detail, " (last page with data is %d, but device code 0x%02X (%s, %d KB) ends at page %d)",
                      identity.lastPage, identity.family, chip->chip, chip->flashKb, chip->signaturePage);
        return fail(IdentificationMessage(outcome) + std::string(detail));
    }
    if (json) {
        report["ok"] = true;
        report["identification"] = IdentificationName(outcome);
        // Every page with data is written whole.
        report["transfer_bytes"] = pages.size() * FLASH_PAGE_SIZE;
        WriteJson(out, report);
    }
    return 0;
}

// ---- Update files ---------------------------------------------------------

namespace {

bool IsUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// A character as a person can find it.
std::string CharacterName(unsigned char c) {
    char text[48];
    if (c == ' ') return "a blank";
    if (c == '\t') return "a tab";
    if (c == '\r') return "a carriage return";
    if (c == 0x1A) return "byte 0x1A (a DOS end-of-file mark)";
    if (c > ' ' && c < 0x7F) {
        std::snprintf(text, sizeof text, "'%c'", c);
        return text;
    }
    std::snprintf(text, sizeof text, "byte 0x%02X", c);
    return text;
}

const char* RecordTypeName(BYTE type) {
    switch (type) {
        case 0x00: return "a data record (type 00)";
        case 0x01: return "an end-of-file record (type 01)";
        case 0x02: return "an extended segment address record (type 02)";
        case 0x03: return "a start segment address record (type 03)";
        case 0x04: return "an extended linear address record (type 04)";
        case 0x05: return "a start linear address record (type 05)";
        default: return "a record of unknown type";
    }
}

// Data bytes each record type other than data carries.
constexpr int kFixedLength[] = {-1, 0, 2, 4, 2, 4};

struct Fault {
    unsigned long line = 0;  // 0: the file as a whole
    unsigned column = 0;     // 0: not one character's fault
    std::string reason;
    bool showLine = false;       // the line's own content is at fault
    bool updateRefuses = false;  // the update cannot send this line at all
    std::string shown;
    DWORD length = 0;
};

// A fault that is not one line's content: line 0 for the file as a whole.
Fault FileFault(unsigned long line, std::string reason) {
    Fault fault;
    fault.line = line;
    fault.reason = std::move(reason);
    return fault;
}

// Why LineToRecord refuses a line. endLine: the end-of-file record before
// it (0: none yet).
std::string UnsendableReason(const std::string& line, DWORD length, unsigned long lineNumber, unsigned long endLine,
                             unsigned* column) {
    const std::string afterEnd = "after the end-of-file record on line " + std::to_string(endLine) +
                                 ": the update reads on once the ESC has taken the end record, and stops ";
    if (length == 0) {
        if (endLine != 0) return "a blank line " + afterEnd + "here with a format error";
        return "the line is empty, but every line must be a record starting with ':'";
    }
    if (endLine != 0 && length == 1 && line[0] == 0x1A)
        return "a DOS end-of-file mark (byte 0x1A) " + afterEnd + "at it with a format error";
    if (line[0] != ':') {
        *column = 1;
        if (lineNumber == 1 && static_cast<unsigned char>(line[0]) == 0xEF)
            return "the file starts with a byte-order mark (byte 0xEF) instead of ':'";
        return "the line starts with " + CharacterName(static_cast<unsigned char>(line[0])) + " instead of ':'";
    }
    const std::size_t scanned = std::min<std::size_t>(line.size(), MAX_UPDATE_LINE);
    for (std::size_t i = 1; i < scanned; ++i) {
        const char c = line[i];
        if (IsUpperHexDigit(c)) continue;
        *column = static_cast<unsigned>(i + 1);
        const std::string where = "column " + std::to_string(i + 1) + " holds ";
        if (c >= 'a' && c <= 'f')
            return where + "'" + c + "', a lower-case digit; the update takes upper-case digits only (0-9, A-F)";
        if (c == '\r') return where + "a carriage return: lines must end in LF or CR LF, not in CR alone";
        return where + CharacterName(static_cast<unsigned char>(c)) + ", which is not a hexadecimal digit";
    }
    if (length > MAX_UPDATE_LINE) {
        *column = MAX_UPDATE_LINE + 1;
        return "the line is " + std::to_string(length) + " characters long, but the update takes at most " +
               std::to_string(MAX_UPDATE_LINE);
    }
    *column = static_cast<unsigned>(length);
    return "the line ends in the middle of a byte: an odd number of digits follows ':'";
}

// What is wrong with a sendable line as an Intel HEX record; empty when
// nothing is.
std::string RecordFormReason(const UpdateRecord& record, DWORD length, unsigned* column) {
    // bytes[0] is the ':' itself.
    const BYTE* bytes = record.bytes.data() + 1;
    const std::size_t n = record.length - 1;
    if (n < 5)
        return "the record holds " + Count(n, "byte", "bytes") +
               ", but a record has at least 5: its count, address (two bytes), type and checksum";
    const std::size_t count = bytes[0];
    if (count != n - 5) {
        *column = 2;
        return "the count field says " + Count(count, "data byte", "data bytes") + ", but the line holds " +
               std::to_string(n - 5);
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) sum += bytes[i];
    const unsigned needed = (0x100u - (sum & 0xFFu)) & 0xFFu;
    if (bytes[n - 1] != needed) {
        *column = static_cast<unsigned>(length - 1);
        return "the checksum is " + Hex2(bytes[n - 1]) + ", but the record's bytes need " + Hex2(needed);
    }
    const BYTE type = bytes[3];
    if (type > 0x05) {
        *column = 8;
        return "record type " + Hex2(type) + " is unknown (known: 00 to 05)";
    }
    const int fixed = kFixedLength[type];
    if (fixed >= 0 && count != static_cast<std::size_t>(fixed)) {
        *column = 2;
        return std::string(RecordTypeName(type)) + " carries " +
               (fixed == 0 ? std::string("no data") : Count(static_cast<std::size_t>(fixed), "data byte", "data bytes")) +
               ", but this one holds " + std::to_string(count);
    }
    return {};
}

struct UpdateFacts {
    unsigned long lines = 0;
    unsigned long records = 0;
    unsigned long dataRecords = 0;
    unsigned long long transfer = 0;
    std::optional<std::uint64_t> first, last;  // data addresses, extended address records applied
};

void PrintFault(const std::string& path, const Fault& fault, std::FILE* out, std::FILE* err, bool json) {
    if (json) {
        Json report = Report("update", path);
        if (fault.line != 0) report["line"] = fault.line;
        if (fault.column != 0) report["column"] = fault.column;
        report["reason"] = fault.reason;
        if (fault.showLine) {
            report["line_text"] = fault.shown;
            report["update_refuses"] = fault.updateRefuses;
        }
        WriteJson(out, report);
        return;
    }
    if (fault.showLine)
        std::fprintf(err, "%s: line %lu is invalid (%lu characters)%s%s\n", path.c_str(), fault.line,
                     static_cast<unsigned long>(fault.length), fault.shown.empty() ? "" : ": ", fault.shown.c_str());
    if (fault.line != 0)
        std::fprintf(err, "%s: line %lu: %s\n", path.c_str(), fault.line, fault.reason.c_str());
    else
        std::fprintf(err, "%s: %s\n", path.c_str(), fault.reason.c_str());
}

}  // namespace

int CheckUpdateFile(const std::string& path, std::FILE* out, std::FILE* err, bool json) {
    auto fail = [&](const Fault& fault) {
        PrintFault(path, fault, out, err, json);
        return 1;
    };
    UpdateFileReader reader;
    std::string why;
    if (!reader.Open(path, &why)) return fail(FileFault(0, "cannot open the file: " + why));

    UpdateFacts facts;
    std::optional<Fault> formFault;  // the first line whose record form is wrong
    unsigned long endLine = 0;
    std::uint64_t base = 0;  // from the last extended address record
    std::string line;
    DWORD length = 0;
    UpdateRecord record;
    while (reader.NextLine(&line, &length)) {
        ++facts.lines;
        facts.transfer += (length + 1ull) / 2;
        auto lineFault = [&](std::string reason, unsigned column, bool refuses) {
            return Fault{facts.lines, column, std::move(reason), true, refuses, Shown(line, length), length};
        };
        unsigned column = 0;
        if (!LineToRecord(line, &record)) {
            // The update stops at this line (or refuses the file before
            // sending anything): nothing later matters more.
            std::string reason = UnsendableReason(line, length, facts.lines, endLine, &column);
            return fail(lineFault(std::move(reason), column, true));
        }
        ++facts.records;
        // After a fault the lines are still read: a later line the update
        // cannot send outranks it, and the end record must still be known
        // to tell what a blank line after it does.
        if (endLine != 0) {
            if (!formFault)
                formFault = FileFault(facts.lines, "a record after the end-of-file record on line " +
                                                       std::to_string(endLine) + ", which must be the last");
            continue;
        }
        std::string reason = RecordFormReason(record, length, &column);
        if (!reason.empty()) {
            if (!formFault) formFault = lineFault(std::move(reason), column, false);
            continue;
        }
        const BYTE* bytes = record.bytes.data() + 1;
        const BYTE count = bytes[0];
        const std::uint64_t address = std::uint64_t{bytes[1]} << 8 | bytes[2];
        switch (bytes[3]) {
            case 0x00:
                ++facts.dataRecords;
                if (count == 0) break;
                facts.first = std::min(facts.first.value_or(UINT64_MAX), base + address);
                facts.last = std::max(facts.last.value_or(0), base + address + count - 1);
                break;
            case 0x01: endLine = facts.lines; break;
            case 0x02: base = (std::uint64_t{bytes[4]} << 8 | bytes[5]) << 4; break;
            case 0x04: base = (std::uint64_t{bytes[4]} << 8 | bytes[5]) << 16; break;
            default: break;  // start addresses say where to run, not where data goes
        }
    }
    if (reader.Failed())
        return fail(FileFault(0, "the file could not be read after line " + std::to_string(facts.lines)));
    if (facts.lines == 0) return fail(FileFault(0, "the file holds no record line, so there is nothing to send"));
    if (formFault) return fail(*formFault);
    if (endLine == 0)
        return fail(FileFault(facts.lines, "the file ends without an end-of-file record (type 01)"));

    if (!json) {
        std::fprintf(out, "lines: %lu\ntransfer size: %llu bytes\nrecords: %lu (%lu with data)\n", facts.lines,
                     facts.transfer, facts.records, facts.dataRecords);
        if (facts.first)
            std::fprintf(out, "address range: 0x%04llX-0x%04llX\n", static_cast<unsigned long long>(*facts.first),
                         static_cast<unsigned long long>(*facts.last));
        else
            std::fprintf(out, "address range: none (no data)\n");
        return 0;
    }
    Json report = Report("update", path);
    report["ok"] = true;
    report["lines"] = facts.lines;
    report["records"] = facts.records;
    report["data_records"] = facts.dataRecords;
    report["transfer_bytes"] = facts.transfer;
    report["address_range"] = facts.first ? Json{{"first", *facts.first}, {"last", *facts.last}} : Json();
    WriteJson(out, report);
    return 0;
}

}  // namespace kalvi::cli
