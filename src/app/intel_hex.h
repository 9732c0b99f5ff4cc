// Intel HEX records as both update roads read them: the lines of a file
// held in memory, the digit pairs of one record, its checksum, the record
// types and the words that name them. The program box's reader is the
// strict mode (its bootloader's files: data and end records only, in its
// application area); the ESC's update file is the lenient one (any record
// the ESC's own bootloader may take, sent as it stands).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "app/types.h"

namespace kalvi {

// Splits a file held in memory into its lines. A line ends at LF; a CR
// right before the LF goes with it, so CR LF and LF files give the same
// lines. The last line needs no line end; a CR at the very end of the file
// stays a character of that line. Lines are given whole, however long.
class HexLines {
public:
    explicit HexLines(std::string_view bytes) : m_rest(bytes) {}
    // False once every line has been given.
    bool Next(std::string_view* line);

private:
    std::string_view m_rest;
};

enum HexRecordType : BYTE {
    HEX_DATA = 0x00,
    HEX_END_OF_FILE = 0x01,
    HEX_EXTENDED_SEGMENT = 0x02,
    HEX_START_SEGMENT = 0x03,
    HEX_EXTENDED_LINEAR = 0x04,
    HEX_START_LINEAR = 0x05,
};

// Data bytes a record type other than data carries; -1 for data and for
// types past 05, whose length only their maker knows.
int HexFixedLength(BYTE type);

// The record a line holds, without its ':': count, address (two bytes),
// type, data, checksum.
struct HexRecord {
    std::array<BYTE, 260> bytes{};
    std::size_t length = 0;
    BYTE Count() const { return bytes[0]; }
    unsigned Address() const { return unsigned{bytes[1]} << 8 | bytes[2]; }
    BYTE Type() const { return bytes[3]; }
    const BYTE* Data() const { return bytes.data() + 4; }
};

// Reads one line as a whole record: ':', digit pairs of either case and
// bytes that hold as a record (HexRecordFault). Nothing else may be on the
// line. False for anything less.
bool ReadHexRecordLine(std::string_view line, HexRecord* record);

// The checksum n bytes need: with it their sum is 0 modulo 256.
BYTE HexChecksumFor(const BYTE* bytes, std::size_t n);

// Why the n bytes of a record (those after its ':') are no Intel HEX
// record, in words that follow "line N: "; empty when they are one. Too
// few bytes, a count field against the line, a checksum that fails, or a
// type 01 to 05 of another length than its own; types past 05 are their
// maker's and pass. lineLength (the line's characters) places the
// checksum; column gets the character at fault, where one is.
std::string HexRecordFault(const BYTE* bytes, std::size_t n, std::size_t lineLength, unsigned* column);

// A character as a person can find it: "'x'", "a blank", "byte 0x1A (a DOS
// end-of-file mark)".
std::string HexCharacterName(unsigned char c);
// "an extended linear address record (type 04)"
std::string HexRecordTypeName(BYTE type);

}  // namespace kalvi
