#include "app/intel_hex.h"

#include <cstdio>

#include "app/catalogue.h"

namespace kalvi {

namespace {

int DigitOfEitherCase(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

// One text for one, another for any other count: English needs both.
std::string Counted(std::size_t n, const char* one, const char* many) {
    return Format(Tr(n == 1 ? one : many), {std::to_string(n)});
}

}  // namespace

bool HexLines::Next(std::string_view* line) {
    if (m_rest.empty()) return false;
    const std::size_t lineFeed = m_rest.find('\n');
    if (lineFeed == std::string_view::npos) {
        *line = m_rest;
        m_rest = {};
        return true;
    }
    std::size_t length = lineFeed;
    if (length > 0 && m_rest[length - 1] == '\r') --length;
    *line = m_rest.substr(0, length);
    m_rest.remove_prefix(lineFeed + 1);
    return true;
}

int HexFixedLength(BYTE type) {
    constexpr int kFixed[] = {-1, 0, 2, 4, 2, 4};
    return type < 6 ? kFixed[type] : -1;
}

BYTE HexChecksumFor(const BYTE* bytes, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += bytes[i];
    return static_cast<BYTE>((0x100u - (sum & 0xFFu)) & 0xFFu);
}

bool ReadHexRecordLine(std::string_view line, HexRecord* record) {
    record->length = 0;
    if (line.size() < 11 || line[0] != ':' || line.size() % 2 == 0) return false;
    const std::size_t n = (line.size() - 1) / 2;
    if (n > record->bytes.size()) return false;
    for (std::size_t k = 0; k < n; ++k) {
        const int high = DigitOfEitherCase(line[1 + 2 * k]);
        const int low = DigitOfEitherCase(line[2 + 2 * k]);
        if (high < 0 || low < 0) return false;
        record->bytes[k] = static_cast<BYTE>(high << 4 | low);
    }
    unsigned column = 0;
    if (!HexRecordFault(record->bytes.data(), n, line.size(), &column).empty()) return false;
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
    if (count != n - 5) {
        *column = 2;
        return Format(Tr(count == 1 ? N_("the count field says %s data byte, but the line holds %s")
                                    : N_("the count field says %s data bytes, but the line holds %s")),
                      {std::to_string(count), std::to_string(n - 5)});
    }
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

std::string HexCharacterName(unsigned char c) {
    if (c == ' ') return Tr("a blank");
    if (c == '\t') return Tr("a tab");
    if (c == '\r') return Tr("a carriage return");
    if (c == 0x1A) return Tr("byte 0x1A (a DOS end-of-file mark)");
    char text[16];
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
            std::snprintf(text, sizeof text, "%02X", type);
            return Format(Tr("a record of unknown type %s"), {text});
        }
    }
}

}  // namespace kalvi
