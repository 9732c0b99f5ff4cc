// Intel HEX records as both update roads read them: the lines of a file
// held in memory, the digit pairs of one record, its checksum, the record
// types and the words that name them. The program box's reader is the
// strict mode (its bootloader's files: data and end records only, in its
// application area); the ESC's update file is the lenient one (any record
// the ESC's own bootloader may take, sent as it stands).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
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

// Two hexadecimal digits, first the high one, upper or lower case. False
// for any other character: a stray character read as 0 could flash wrong
// bytes whenever the checksum happened to come out right.
bool ParseHexPair(char high, char low, BYTE* value);

enum class HexFault {
    None,
    CannotOpen,         // the file could not be opened
    PrematureEnd,       // the file ended before an end-of-file record
    NoColon,            // a record does not start with ':'
    BadDigit,           // a character that is no hexadecimal digit
    ShortField,         // the file ended inside a field
    UnsupportedType,    // a record type other than data (00) and end of file (01)
    AddressOutOfRange,  // a data byte outside the area the reader was given
    BadChecksum,        // the record does not sum to 0
    BadLineEnd,         // a record is not followed by CR LF or LF
};

struct HexReadResult {
    bool ok = false;
    HexFault fault = HexFault::None;
    unsigned line = 0;      // 1-based line of the fault (0 when none)
    BYTE recordType = 0;    // for UnsupportedType
    DWORD address = 0;      // for AddressOutOfRange: the offending byte's address
    DWORD areaStart = 0, areaEnd = 0;  // the area data may fill, for the words of AddressOutOfRange
    unsigned column = 0;    // 1-based column of the offending character (NoColon, BadDigit, BadLineEnd)
    BYTE found = 0;         // the offending character itself
    int osError = 0;        // errno for CannotOpen
    std::string openProblem;  // for CannotOpen: why, in a few words (may be empty)
    // One sentence for a person, e.g. "line 190: start-address record (type 03) ..."
    // path (optional): the file, named where it could not be opened; a
    // reader who sees the reason alone would not know which file it was.
    std::string Describe(const std::string& path = {}) const;
};

// The strict mode, the program box bootloader's own files: a record per
// line, ended by CR LF or LF; data (00) and end-of-file (01) records only;
// every data byte within [areaStart, areaEnd); the checksum of each data
// record. Reading ends at the end-of-file record, of which nothing past its
// type is looked at. store gets each data byte as it is read; bytes stored
// before a fault stay stored.
using HexStore = std::function<void(DWORD address, BYTE value)>;
HexReadResult ReadStrictHex(std::string_view text, DWORD areaStart, DWORD areaEnd, const HexStore& store);
// The same, streaming a file of any size through a fixed window.
HexReadResult ReadStrictHexFile(const std::string& path, DWORD areaStart, DWORD areaEnd, const HexStore& store);

}  // namespace kalvi
