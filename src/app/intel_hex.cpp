/*
 * Reads Intel HEX text in two ways. The strict reader is a HexParser over a byte source, either a
 * string in memory or a file read through a 32 KiB window. It walks record after record, hands
 * each data byte inside the area to the store callback as it is read, and stops at the first
 * end-of-file record or the first fault. On a fault it records the line, column and offending
 * character in a HexReadResult, which Describe later turns into one sentence. The line helpers
 * (HexLines, ReadHexRecordLine, HexRecordFault, HexChecksumFor) check whole records held in memory
 * and store nothing.
 */
#include "app/intel_hex.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/catalogue.h"
#include "app/regular_file.h"

namespace kalvi {

namespace {

// Gives -1 for any character that is not a digit, and ReadHexRecordLine rejects the whole line on
// that negative value.
int DigitOfEitherCase(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Masking to the low byte keeps the text at two digits: 0x1F3 gives "F3".
std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

// One text for one, another for any other count: English needs both.
std::string Counted(std::size_t n, const char* one, const char* many) {
    return Format(Tr(n == 1 ? one : many), {std::to_string(n)});
}

// Digit values only reach 15, so 0xFF can mark every table entry that is not a digit.
constexpr BYTE kNotHex = 0xFF;

// Indexed by a character's unsigned value, so every byte 0 to 255 has an entry and none indexes
// outside the table.
constexpr std::array<BYTE, 256> kHexValue = [] {
    std::array<BYTE, 256> table{};
    table.fill(kNotHex);
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<BYTE>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<BYTE>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<BYTE>(c - 'a' + 10);
    return table;
}();

// Get returns bytes as 0 to 255, so -1 can never be mistaken for a byte of the text.
constexpr int kEnd = -1;

class MemorySource {
public:
    explicit MemorySource(std::string_view text)
        : m_next(text.data()), m_end(text.data() + text.size()) {}
    // A 0xFF byte in the text reads as 255 here, never as kEnd, because of the unsigned char cast.
    int Get() { return m_next == m_end ? kEnd : static_cast<unsigned char>(*m_next++); }

private:
    const char* m_next;
    const char* m_end;
};

// A fixed window over the file, so a HEX file of any size costs the same
// memory.
class FileSource {
public:
    explicit FileSource(std::FILE* file) : m_file(file) {}
    // Refills only when the window is used up. End of file and a read error both give zero bytes,
    // and so kEnd.
    int Get() {
        if (m_pos == m_len && !Refill()) return kEnd;
        return static_cast<unsigned char>(m_buffer[m_pos++]);
    }

private:
    bool Refill() {
        m_len = std::fread(m_buffer.data(), 1, m_buffer.size(), m_file);
        m_pos = 0;
        return m_len != 0;
    }

    std::FILE* m_file;
    std::array<char, 32 * 1024> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_len = 0;
};

template <class Source>
class HexParser {
public:
    HexParser(Source& source, DWORD areaStart, DWORD areaEnd, const HexStore& store)
        : m_source(source), m_store(store) {
        m_result.areaStart = areaStart;
        m_result.areaEnd = areaEnd;
    }

    // Each pass reads one record: ':', four digit pairs, the data pairs the count gives, the
    // checksum, then the line end.
    HexReadResult Run() {
        for (;;) {
            // Next counts before it reads, so the ':' of each record is column 1.
            m_column = 0;
            int c = Next();
            if (c == kEnd) return Fail(HexFault::PrematureEnd);
            if (c != ':') return FailAt(HexFault::NoColon, c);

            BYTE count, high, low, type;
            // A ReadPair that fails has already filled in its fault, so m_result is returned as it
            // stands.
            if (!ReadPair(&count) || !ReadPair(&high) || !ReadPair(&low) || !ReadPair(&type))
                return m_result;

            // The end-of-file record ends the load on the spot: whatever
            // follows it, its own checksum included, is never looked at.
            if (type == 0x01) {
                m_result.ok = true;
                return m_result;
            }
            if (type != 0x00) {
                m_result.recordType = type;
                return Fail(HexFault::UnsupportedType);
            }

            // Example: high 0x12 and low 0x34 give address 0x1234.
            const DWORD address = (DWORD{high} << 8) | low;
            // Every byte before the checksum is summed. Each data byte reaches store before this
            // record's checksum is checked.
            unsigned sum = count + high + low + type;
            for (DWORD i = 0; i < count; ++i) {
                BYTE value;
                if (!ReadPair(&value)) return m_result;
                // 16-bit address plus 8-bit index, deliberately not wrapped
                // to 16 bits: a record running past 0xFFFF must not land in
                // the bootloader at 0x0000.
                const DWORD at = address + i;
                if (at < m_result.areaStart || at >= m_result.areaEnd) {
                    m_result.address = at;
                    return Fail(HexFault::AddressOutOfRange);
                }
                sum += value;
                m_store(at, value);
            }

            BYTE checksum;
            if (!ReadPair(&checksum)) return m_result;
            // Example: bytes 02 00 00 00 AA BB sum to 0x167, so checksum 0x99 is needed, since
            // 0x167 + 0x99 = 0x200.
            if (((sum + checksum) & 0xFF) != 0) return Fail(HexFault::BadChecksum);

            c = Next();
            // A CR must be followed by an LF. A CR that is the file's last byte falls through with
            // kEnd to PrematureEnd, because no end-of-file record has been seen yet.
            if (c == '\r') {
                c = Next();
                if (c != '\n' && c != kEnd) {
                    // Report the CR itself: a CR-only file is the usual cause.
                    --m_column;
                    return FailAt(HexFault::BadLineEnd, '\r');
                }
            }
            if (c == kEnd) return Fail(HexFault::PrematureEnd);
            if (c != '\n') return FailAt(HexFault::BadLineEnd, c);
            // The line count advances only after a complete line end, so a fault always reports
            // the line it occurred on.
            ++m_line;
        }
    }

private:
    int Next() {
        ++m_column;
        return m_source.Get();
    }

    // At the end of the input this gives ShortField. A CR or LF in place of a digit gives
    // BadDigit, which Describe words as a record that ended too soon.
    bool ReadPair(BYTE* value) {
        BYTE digits[2];
        for (BYTE& digit : digits) {
            const int c = Next();
            if (c == kEnd) {
                Fail(HexFault::ShortField);
                return false;
            }
            digit = kHexValue[static_cast<unsigned>(c)];
            if (digit == kNotHex) {
                FailAt(HexFault::BadDigit, c);
                return false;
            }
        }
        *value = static_cast<BYTE>(digits[0] << 4 | digits[1]);
        return true;
    }

    // Leaves column and found as they were; only FailAt sets them.
    const HexReadResult& Fail(HexFault fault) {
        m_result.ok = false;
        m_result.fault = fault;
        m_result.line = m_line;
        return m_result;
    }

    // The column is already on the offending character, because Next counted it when it was read.
    const HexReadResult& FailAt(HexFault fault, int c) {
        m_result.column = m_column;
        m_result.found = static_cast<BYTE>(c);
        return Fail(fault);
    }

    Source& m_source;
    const HexStore& m_store;
    HexReadResult m_result;
    unsigned m_line = 1;
    unsigned m_column = 0;
};

template <class Source>
HexReadResult ParseHex(Source& source, DWORD areaStart, DWORD areaEnd, const HexStore& store) {
    // The parser keeps references to source and store, so both must outlive Run; each caller holds
    // them for the whole call.
    return HexParser<Source>(source, areaStart, areaEnd, store).Run();
}

struct FileCloser {
    // Lets the unique_ptr close the file on every return path, whether the read succeeded or
    // failed.
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool IsLineEnd(BYTE c) { return c == '\r' || c == '\n'; }

std::string Hex4(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

}  // namespace

// Example: "a\r\nb" gives "a", then "b". Text ending in LF gives no empty last line, because an
// empty rest ends the loop.
bool HexLines::Next(std::string_view* line) {
    if (m_rest.empty()) return false;
    const std::size_t lineFeed = m_rest.find('\n');
    if (lineFeed == std::string_view::npos) {
        *line = m_rest;
        m_rest = {};
        return true;
    }
    std::size_t length = lineFeed;
    // Only a single CR directly before the LF is dropped.
    if (length > 0 && m_rest[length - 1] == '\r') --length;
    *line = m_rest.substr(0, length);
    m_rest.remove_prefix(lineFeed + 1);
    return true;
}

int HexFixedLength(BYTE type) {
    // Indexed by type: 00 data is -1 (any length), 01 is 0, 02 is 2, 03 is 4, 04 is 2 and 05 is 4.
    constexpr int kFixed[] = {-1, 0, 2, 4, 2, 4};
    return type < 6 ? kFixed[type] : -1;
}

BYTE HexChecksumFor(const BYTE* bytes, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += bytes[i];
    // The outer mask makes a sum that is already 0 modulo 256 give checksum 0 rather than 0x100.
    return static_cast<BYTE>((0x100u - (sum & 0xFFu)) & 0xFFu);
}

bool ReadHexRecordLine(std::string_view line, HexRecord* record) {
    record->length = 0;
    // The shortest record is ':' and five pairs, which is 11 characters. An even length leaves one
    // digit without a partner.
    if (line.size() < 11 || line[0] != ':' || line.size() % 2 == 0) return false;
    const std::size_t n = (line.size() - 1) / 2;
    // More than 260 bytes would not fit in record->bytes.
    if (n > record->bytes.size()) return false;
    for (std::size_t k = 0; k < n; ++k) {
        const int high = DigitOfEitherCase(line[1 + 2 * k]);
        const int low = DigitOfEitherCase(line[2 + 2 * k]);
        if (high < 0 || low < 0) return false;
        record->bytes[k] = static_cast<BYTE>(high << 4 | low);
    }
    unsigned column = 0;
    if (!HexRecordFault(record->bytes.data(), n, line.size(), &column).empty()) return false;
    // The length is set only on success; after any rejection it stays 0, as set at the top.
    record->length = n;
    return true;
}

std::string HexRecordFault(const BYTE* bytes, std::size_t n, std::size_t lineLength, unsigned* column) {
    if (n < 5)
        return Counted(n, N_("the record holds %s byte, but a record has at least 5: its count, address (two bytes), "
                             "type and checksum"),
                       N_("the record holds %s bytes, but a record has at least 5: its count, address (two "
                          "bytes), type and checksum"));
    const std::size_t count = bytes[0];
    // Example: 8 bytes hold 3 data bytes beside the count, address, type and checksum.
    if (count != n - 5) {
        *column = 2;
        return Format(Tr(count == 1 ? N_("the count field says %s data byte, but the line holds %s")
                                    : N_("the count field says %s data bytes, but the line holds %s")),
                      {std::to_string(count), std::to_string(n - 5)});
    }
    // Checks run in order: the byte count, then the count field, then the checksum, then the
    // type's fixed length.
    const BYTE needed = HexChecksumFor(bytes, n - 1);
    if (bytes[n - 1] != needed) {
        *column = static_cast<unsigned>(lineLength - 1);
        return Format(Tr("the checksum is %s, but the record's bytes need %s"), {Hex2(bytes[n - 1]), Hex2(needed)});
    }
    const BYTE type = bytes[3];
    // Types past 05 are their maker's own: only the device knows their
    // lengths.
    const int fixed = HexFixedLength(type);
    if (fixed >= 0 && count != static_cast<std::size_t>(fixed)) {
        *column = 2;
        const std::string held = std::to_string(count);
        if (fixed == 0) return Format(Tr("%s carries no data, but this one holds %s"), {HexRecordTypeName(type), held});
        return Format(Tr("%s carries %s data bytes, but this one holds %s"),
                      {HexRecordTypeName(type), std::to_string(fixed), held});
    }
    return {};
}

bool ParseHexPair(char high, char low, BYTE* value) {
    const BYTE h = kHexValue[static_cast<unsigned char>(high)];
    const BYTE l = kHexValue[static_cast<unsigned char>(low)];
    if (h == kNotHex || l == kNotHex) return false;
    *value = static_cast<BYTE>(h << 4 | l);
    return true;
}

std::string HexReadResult::Describe(const std::string& path) const {
    // When a path is given, a CannotOpen fault names it. The fault's wording uses openProblem when
    // it has text, otherwise the system's words for errno, otherwise no reason at all.
    if (ok) return Tr("the file was read up to its end-of-file record without fault");
    if (fault == HexFault::None) return Tr("the file was not read");
    if (fault == HexFault::CannotOpen) {
        const std::string reason = !openProblem.empty() ? openProblem : osError != 0 ? std::strerror(osError) : "";
        if (!path.empty())
            return reason.empty() ? Format(Tr("cannot open the file %s"), {path})
                                  : Format(Tr("cannot open the file %s: %s"), {path, reason});
        return reason.empty() ? std::string(Tr("cannot open the file"))
                              : Format(Tr("cannot open the file: %s"), {reason});
    }

    // Every fault from here on is told as "line N: " followed by its reason.
    const std::string lineText = std::to_string(line);
    const std::string columnText = std::to_string(column);
    auto at = [&](const std::string& reason) { return Format(Tr("line %s: %s"), {lineText, reason}); };
    switch (fault) {
    case HexFault::None:
    case HexFault::CannotOpen:
        break;
    case HexFault::PrematureEnd:
        return at(Tr("the file ends before its end-of-file record (type 01)"));
    case HexFault::NoColon:
        if (IsLineEnd(found))
            return at(Tr("the line is empty, but every line must be a record starting with ':'"));
        if (line == 1 && found == 0xEF)
            return at(Tr("the file starts with a byte-order mark (byte 0xEF) instead of ':'"));
        return at(Format(Tr("the record starts with %s instead of ':'"), {HexCharacterName(found)}));
    case HexFault::BadDigit:
        if (IsLineEnd(found))
            return at(Format(Tr("the record ends at column %s before all of its fields are complete"), {columnText}));
        return at(Format(Tr("column %s holds %s, which is not a hexadecimal digit"),
                         {columnText, HexCharacterName(found)}));
    case HexFault::ShortField:
        return at(Tr("the file ends in the middle of a record"));
    case HexFault::UnsupportedType:
        return at(Format(Tr("%s, which files for this bootloader may not hold (only data, type 00, and end-of-file, "
                            "type 01)"),
                         {HexRecordTypeName(recordType)}));
    case HexFault::AddressOutOfRange:
        return at(Format(Tr("a data byte for address %s lies outside the application area %s to %s"),
                         {Hex4(static_cast<unsigned>(address)), Hex4(static_cast<unsigned>(areaStart)),
                          Hex4(static_cast<unsigned>(areaEnd - 1))}));
    case HexFault::BadChecksum:
        return at(Tr("the record's checksum does not match its bytes"));
    case HexFault::BadLineEnd:
        // found is CR only on the path where a CR was not followed by LF.
        if (found == '\r')
            return at(Tr("the record ends in a carriage return without a line feed"));
        return at(Format(Tr("column %s holds %s where the record should end (CR LF or LF)"),
                         {columnText, HexCharacterName(found)}));
    }
    // Reached only by a fault value that none of the cases above names.
    return at(Tr("unknown fault"));
}

HexReadResult ReadStrictHexFile(const std::string& path, DWORD areaStart, DWORD areaEnd, const HexStore& store) {
    std::string why;
    std::unique_ptr<std::FILE, FileCloser> file(OpenRegularFile(path, &why));
    if (!file) {
        HexReadResult result;
        result.fault = HexFault::CannotOpen;
        // errno is taken from the failed open and kept for Describe.
        result.osError = errno;
        result.openProblem = why;
        result.areaStart = areaStart;
        result.areaEnd = areaEnd;
        return result;
    }
    FileSource source(file.get());
    // The file stays open while it is parsed and closes when the unique_ptr leaves scope.
    return ParseHex(source, areaStart, areaEnd, store);
}

HexReadResult ReadStrictHex(std::string_view text, DWORD areaStart, DWORD areaEnd, const HexStore& store) {
    MemorySource source(text);
    return ParseHex(source, areaStart, areaEnd, store);
}

std::string HexCharacterName(unsigned char c) {
    if (c == ' ') return Tr("a blank");
    if (c == '\t') return Tr("a tab");
    if (c == '\r') return Tr("a carriage return");
    if (c == 0x1A) return Tr("byte 0x1A (a DOS end-of-file mark)");
    char text[16];
    // Printable ASCII is shown in quotes; any other byte is shown as its hex value.
    if (c > ' ' && c < 0x7F) {
        std::snprintf(text, sizeof text, "'%c'", c);
        return text;
    }
    std::snprintf(text, sizeof text, "0x%02X", c);
    return Format(Tr("byte %s"), {text});
}

std::string HexRecordTypeName(BYTE type) {
    switch (type) {
        case HEX_DATA: return Tr("a data record (type 00)");
        case HEX_END_OF_FILE: return Tr("an end-of-file record (type 01)");
        case HEX_EXTENDED_SEGMENT: return Tr("an extended segment address record (type 02)");
        case HEX_START_SEGMENT: return Tr("a start-address record (type 03)");
        case HEX_EXTENDED_LINEAR: return Tr("an extended linear address record (type 04)");
        case HEX_START_LINEAR: return Tr("a start-address record (type 05)");
        default: {
            char text[8];
            // A type with no name is shown as its two hex digits.
            std::snprintf(text, sizeof text, "%02X", type);
            return Format(Tr("a record of unknown type %s"), {text});
        }
    }
}

}  // namespace kalvi
