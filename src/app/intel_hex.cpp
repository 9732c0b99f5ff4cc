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
    if (record->bytes[0] != n - 5 || HexChecksumFor(record->bytes.data(), n - 1) != record->bytes[n - 1]) return false;
    record->length = n;
    return true;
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
