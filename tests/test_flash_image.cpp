/*
 * Tests the reader of Intel HEX firmware files and the checks made on the image it fills. Hex text
 * is built in memory with Record and FullImageText, then either parsed directly by ParseHexImage
 * or written to a temporary file for ReadHexImage. Each parse lands in a FlashImage and a
 * PageFlags array that ImageFixture first runs through PrepareImage, so erased, written and
 * untouched bytes can be told apart. The parsed image and page flags then feed IdentifyImageData,
 * whose outcome IdentificationMessage turns into text, and PageCrc, which is checked against a
 * bitwise reference CRC.
 */
#include "box_update/flash_image.h"

#include <gtest/gtest.h>

#include "crc_reference.h"
#include "rig.h"


#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kalvi {
namespace {

// One Intel HEX record with a correct checksum, without line end.
std::string Record(unsigned address, BYTE type, const std::vector<BYTE>& data) {
    // Sixteen chars is enough for the longest piece written here, the nine-character header
    // ":CCAAAATT" plus its terminator.
    char text[16];
    std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                  address & 0xFFFF, type);
    std::string record = text;
    // The checksum covers the count, both address bytes, the type and every data byte, e.g. count
    // 1, address 0x1400, type 0, data 0x01 sums to 0x16.
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8 & 0xFF) + (address & 0xFF) +
                   type;
    for (BYTE b : data) {
        std::snprintf(text, sizeof text, "%02X", b);
        record += text;
        sum += b;
    }
    // The two's complement of the low byte of the sum: 0x100 - 0x16 = 0xEA, giving
    // ":0114000001EA", the record the checksum-fault cases alter by one.
    std::snprintf(text, sizeof text, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return record + text;
}

// An end record's checksum is 0xFF because its only non-zero field is the type 01.
const std::string kEof = ":00000001FF";

std::vector<BYTE> Bytes(std::size_t count, BYTE first) {
    std::vector<BYTE> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<BYTE>(first + i);
    return bytes;
}

// The whole application area (pages 10..124, as for a 64 KB chip) in
// 16-byte records, every byte derived from its address.
std::string FullImageText(const char* lineEnd) {
    std::string text;
    // Starts at page 10 (0x1400) and stops before page 125, so 115 pages of 32 records each, 3680
    // lines in all.
    for (unsigned address = 10 * FLASH_PAGE_SIZE; address < 125 * FLASH_PAGE_SIZE; address += 16) {
        std::vector<BYTE> data(16);
        // The address >> 9 term mixes in the page number (pages are 512 bytes), so two pages never
        // hold the same bytes and a misplaced record changes the image.
        for (unsigned i = 0; i < 16; ++i) data[i] = static_cast<BYTE>((address + i) * 7 + (address >> 9));
        text += Record(address, 0, data) + lineEnd;
    }
    return text + kEof + lineEnd;
}

class ImageFixture {
public:
    // The 0x5A fill survives only above the application area, since PrepareImage erases everything
    // below APP_END to 0xFF; tests read 0x5A as untouched and 0xFF as erased but never written.
    ImageFixture() {
        m_image = std::make_unique<FlashImage>();
        m_image->fill(0x5A);  // so that PrepareImage's work is visible
        PrepareImage(*m_image, m_pages);
    }
    HexReadResult Parse(std::string_view text) { return ParseHexImage(text, *m_image, m_pages); }
    FlashImage& image() { return *m_image; }
    PageFlags& pages() { return m_pages; }
    int PagesUsed() const {
        int used = 0;
        // Summing counts used pages only while every flag is 0 or 1, which is what the parser's
        // flags are compared against in these tests.
        for (BYTE flag : m_pages) used += flag;
        return used;
    }

private:
    std::unique_ptr<FlashImage> m_image;
    PageFlags m_pages{};
};

using test::TempDir;

// --- hexadecimal digits -------------------------------------------------

TEST(ParseHexPair, ReadsBothCasesAndRejectsEveryOtherCharacter) {
    struct Case {
        char high, low;
        bool ok;
        BYTE value;
    };
    // The rejected characters include the neighbours of each accepted range ('/' and ':' around
    // the digits, '@' and '`' just below 'A' and 'a') and bytes with the high bit set, so
    // off-by-one range checks would fail here.
    const Case cases[] = {
        {'0', '0', true, 0x00},  {'F', 'F', true, 0xFF},  {'f', 'f', true, 0xFF},
        {'a', 'B', true, 0xAB},  {'9', 'A', true, 0x9A},  {'1', '0', true, 0x10},
        {'0', 'g', false, 0},    {'G', '0', false, 0},    {' ', '1', false, 0},
        {'1', '\r', false, 0},   {'/', '0', false, 0},    {':', '0', false, 0},
        {'@', '0', false, 0},    {'`', '0', false, 0},    {'\x80', '0', false, 0},
        {'\0', '0', false, 0},   {'0', '\xEF', false, 0},
    };
    for (const Case& c : cases) {
        // Preset to a value no case expects, so a successful parse that forgets to store would be
        // caught; the value is not checked when the pair is rejected.
        BYTE value = 0x77;
        EXPECT_EQ(ParseHexPair(c.high, c.low, &value), c.ok)
            << "pair '" << c.high << c.low << "'";
        if (c.ok) {
            EXPECT_EQ(value, c.value) << "pair '" << c.high << c.low << "'";
        }
    }
}

// --- preparation --------------------------------------------------------

TEST(PrepareImage, ErasesBelowTheTopAreaAndLeavesTheTopAlone) {
    auto image = std::make_unique<FlashImage>();
    image->fill(0x12);
    PageFlags pages;
    // Every flag starts set, so the zero check below shows that PrepareImage clears all of them
    // rather than leaving them alone.
    pages.fill(1);
    PrepareImage(*image, pages);
    for (DWORD a = 0; a < APP_END; ++a) ASSERT_EQ((*image)[a], 0xFF) << a;
    for (DWORD a = APP_END; a < FLASH_SIZE; ++a) ASSERT_EQ((*image)[a], 0x12) << a;
    for (BYTE flag : pages) EXPECT_EQ(flag, 0);
}

// --- reader faults ------------------------------------------------------

struct ReadCase {
    const char* name;
    std::string text;
    HexFault fault;  // None: the read succeeds
    unsigned line;
    BYTE recordType;
    DWORD address;
};

std::vector<ReadCase> ReadCases() {
    // r1 and r2 fill the first two 16-byte runs of page 10, the lowest valid application address.
    const std::string r1 = Record(0x1400, 0, Bytes(16, 0x10));
    const std::string r2 = Record(0x1410, 0, Bytes(16, 0x20));
    // The end-record cases show that reading stops once type 01 is seen: its count, address,
    // checksum and anything after it are never checked.
    return {
        {"only end record", kEof + "\r\n", HexFault::None, 0, 0, 0},
        {"end record without line end", kEof, HexFault::None, 0, 0, 0},
        {"end record, rest never read", ":00000001" + std::string("zz\x01garbage"),
         HexFault::None, 0, 0, 0},
        {"second end record and garbage after", r1 + "\r\n" + kEof + "\r\n" + kEof + "\r\n!!",
         HexFault::None, 0, 0, 0},
        {"end record with any count and address", ":10FFFF01\r\n", HexFault::None, 0, 0, 0},
        {"LF line ends", r1 + "\n" + r2 + "\n" + kEof + "\n", HexFault::None, 0, 0, 0},
        {"CR LF line ends", r1 + "\r\n" + r2 + "\r\n" + kEof + "\r\n", HexFault::None, 0, 0, 0},
        {"mixed line ends", r1 + "\n" + r2 + "\r\n" + kEof, HexFault::None, 0, 0, 0},
        {"empty data record", Record(0x0000, 0, {}) + "\r\n" + kEof, HexFault::None, 0, 0, 0},

        {"empty file", "", HexFault::PrematureEnd, 1, 0, 0},
        {"no end record", r1 + "\r\n" + r2 + "\r\n", HexFault::PrematureEnd, 3, 0, 0},
        {"last record without line end", r1 + "\r\n" + r2, HexFault::PrematureEnd, 2, 0, 0},
        {"last record ends in lone CR", r1 + "\r", HexFault::PrematureEnd, 1, 0, 0},

        {"blank line first", "\r\n" + kEof, HexFault::NoColon, 1, 0, 0},
        {"blank line between", r1 + "\r\n\r\n" + kEof, HexFault::NoColon, 2, 0, 0},
        {"byte-order mark", "\xEF\xBB\xBF" + kEof, HexFault::NoColon, 1, 0, 0},
        {"leading blank", " " + kEof, HexFault::NoColon, 1, 0, 0},
        {"semicolon", r1 + "\n;00000001FF", HexFault::NoColon, 2, 0, 0},

        {"stray letter in data", ":10140000G0" + r1.substr(11), HexFault::BadDigit, 1, 0, 0},
        {"blank inside a record", ":10 140000", HexFault::BadDigit, 1, 0, 0},
        {"line end inside a record", ":101400\r\n" + kEof, HexFault::BadDigit, 1, 0, 0},
        {"bad digit on line 3", r1 + "\n" + r2 + "\n:0X000001FF", HexFault::BadDigit, 3, 0, 0},

        {"file ends in count", ":1", HexFault::ShortField, 1, 0, 0},
        {"file ends in address", ":1014", HexFault::ShortField, 1, 0, 0},
        {"file ends in data", ":10140000010203", HexFault::ShortField, 1, 0, 0},
        {"file ends before checksum", r1.substr(0, r1.size() - 2), HexFault::ShortField, 1, 0, 0},
        {"file ends in checksum", r1.substr(0, r1.size() - 1), HexFault::ShortField, 1, 0, 0},

        {"extended segment address", r1 + "\r\n" + Record(0, 2, {0, 0}) + "\r\n" + kEof,
         HexFault::UnsupportedType, 2, 0x02, 0},
        {"start segment address", Record(0, 3, {0, 0, 0x14, 0}) + "\r\n" + kEof,
         HexFault::UnsupportedType, 1, 0x03, 0},
        {"extended linear address of 0", Record(0, 4, {0, 0}) + "\r\n" + kEof,
         HexFault::UnsupportedType, 1, 0x04, 0},
        {"start linear address", Record(0, 5, {0, 0, 0x14, 0}) + "\r\n" + kEof,
         HexFault::UnsupportedType, 1, 0x05, 0},
        {"unknown type", Record(0x1400, 0x42, {1}) + "\r\n" + kEof, HexFault::UnsupportedType, 1,
         0x42, 0},

        {"byte in the bootloader", Record(0x13FF, 0, {1}) + "\r\n" + kEof,
         HexFault::AddressOutOfRange, 1, 0, 0x13FF},
        {"record starting in the bootloader", Record(0x13F8, 0, Bytes(16, 0)),
         HexFault::AddressOutOfRange, 1, 0, 0x13F8},
        {"last byte at 0xFC00", r1 + "\n" + Record(0xFBF1, 0, Bytes(16, 0)) + "\n" + kEof,
         HexFault::AddressOutOfRange, 2, 0, 0xFC00},
        {"record at the top of the address space", Record(0xFFFF, 0, Bytes(2, 0)),
         HexFault::AddressOutOfRange, 1, 0, 0xFFFF},

        {"checksum off by one", ":0114000001EB\r\n" + kEof, HexFault::BadChecksum, 1, 0, 0},
        {"wrong checksum in lower case", ":01140000AB3a\r\n" + kEof,
         HexFault::BadChecksum, 1, 0, 0},

        {"CR-only line ends", r1 + "\r" + kEof + "\r", HexFault::BadLineEnd, 1, 0, 0},
        {"CR CR LF", r1 + "\r\r\n" + kEof, HexFault::BadLineEnd, 1, 0, 0},
        {"trailing blank", r1 + " \r\n" + kEof, HexFault::BadLineEnd, 1, 0, 0},
        {"two records on one line", r1 + r2 + "\r\n" + kEof, HexFault::BadLineEnd, 1, 0, 0},
    };
}

// recordType and address are compared only for the faults that set them; for any failure the
// sentence must start with "line N: ", which rfind at position 0 tests as a prefix check.
TEST(ParseHexImage, ReportsEachFaultWithItsLine) {
    for (const ReadCase& c : ReadCases()) {
        SCOPED_TRACE(c.name);
        ImageFixture fixture;
        const HexReadResult result = fixture.Parse(c.text);
        EXPECT_EQ(result.ok, c.fault == HexFault::None);
        EXPECT_EQ(result.fault, c.fault);
        EXPECT_EQ(result.line, c.line);
        if (c.fault == HexFault::UnsupportedType) {
            EXPECT_EQ(result.recordType, c.recordType);
        }
        if (c.fault == HexFault::AddressOutOfRange) {
            EXPECT_EQ(result.address, c.address);
        }
        if (!result.ok) {
            const std::string sentence = result.Describe();
            EXPECT_EQ(sentence.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << sentence;
        }
    }
}

TEST(ParseHexImage, ReadsLowerCaseDigits) {
    std::string record = Record(0x1A00, 0, {0xAB, 0xCD, 0xEF});
    // Only the letters A to F are lowered, so the colon and the decimal digits stay as Record
    // wrote them.
    for (char& c : record)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    ImageFixture fixture;
    ASSERT_TRUE(fixture.Parse(record + "\n" + kEof + "\n").ok);
    EXPECT_EQ(fixture.image()[0x1A00], 0xAB);
    EXPECT_EQ(fixture.image()[0x1A01], 0xCD);
    EXPECT_EQ(fixture.image()[0x1A02], 0xEF);
}

TEST(ParseHexImage, CrLfAndLfGiveTheSameImage) {
    ImageFixture crlf, lf;
    ASSERT_TRUE(crlf.Parse(FullImageText("\r\n")).ok);
    ASSERT_TRUE(lf.Parse(FullImageText("\n")).ok);
    EXPECT_EQ(crlf.image(), lf.image());
    EXPECT_EQ(crlf.pages(), lf.pages());
    // 115 used pages are pages 10 through 124, all covered by FullImageText.
    EXPECT_EQ(crlf.PagesUsed(), 115);
}

TEST(ParseHexImage, StoresBytesAndFlagsOnlyThePagesTheyFall) {
    ImageFixture fixture;
    // The last 16 bytes below 0xFC00 make page 125 used; one byte on each
    // side of the page 10/11 boundary flags both.
    const std::string text = Record(0xFBF0, 0, Bytes(16, 0x40)) + "\r\n" +
                             Record(0x15FF, 0, {0x11, 0x22}) + "\r\n" + kEof + "\r\n";
    ASSERT_TRUE(fixture.Parse(text).ok);
    for (int page = 0; page < PAGE_FLAG_COUNT; ++page)
        EXPECT_EQ(fixture.pages()[page], page == 10 || page == 11 || page == 125) << page;
    EXPECT_EQ(fixture.image()[0xFBF0], 0x40);
    EXPECT_EQ(fixture.image()[0xFBFF], 0x4F);
    EXPECT_EQ(fixture.image()[0x15FF], 0x11);
    EXPECT_EQ(fixture.image()[0x1600], 0x22);
    EXPECT_EQ(fixture.image()[0x15FE], 0xFF);  // not supplied: erased flash
    EXPECT_EQ(fixture.image()[0xFC00], 0x5A);  // above the area: untouched
}

TEST(ParseHexImage, ALaterRecordOverwritesAnEarlierByte) {
    ImageFixture fixture;
    // The second record writes over the middle byte of the first, so bytes are stored in file
    // order with no check for overlap.
    const std::string text = Record(0x2000, 0, {1, 2, 3}) + "\n" + Record(0x2001, 0, {9}) +
                             "\n" + kEof + "\n";
    ASSERT_TRUE(fixture.Parse(text).ok);
    EXPECT_EQ(fixture.image()[0x2000], 1);
    EXPECT_EQ(fixture.image()[0x2001], 9);
    EXPECT_EQ(fixture.image()[0x2002], 3);
}

TEST(ParseHexImage, BytesBeforeAFaultStayStored) {
    ImageFixture fixture;
    // Two bytes of the faulty record are in range; both stay, as does the
    // whole record before it.
    const std::string text =
        Record(0x3000, 0, {0xA1}) + "\n" + Record(0xFBFE, 0, {0xB1, 0xB2, 0xB3}) + "\n" + kEof;
    const HexReadResult result = fixture.Parse(text);
    ASSERT_EQ(result.fault, HexFault::AddressOutOfRange);
    EXPECT_EQ(result.address, 0xFC00u);
    EXPECT_EQ(fixture.image()[0x3000], 0xA1);
    EXPECT_EQ(fixture.image()[0xFBFE], 0xB1);
    EXPECT_EQ(fixture.image()[0xFBFF], 0xB2);
    // 0xFC00 keeps the fixture's fill, so the out-of-range byte was not stored.
    EXPECT_EQ(fixture.image()[0xFC00], 0x5A);
    EXPECT_EQ(fixture.pages()[125], 1);
}

// --- one sentence per fault ---------------------------------------------

TEST(HexReadResult, DescribesEachFaultInOneSentence) {
    // Builds results by hand, so Describe is tested on each field it reads without needing a parse
    // that produces it.
    auto fault = [](HexFault f, unsigned line) {
        HexReadResult r;
        r.fault = f;
        r.line = line;
        return r;
    };
    HexReadResult type03 = fault(HexFault::UnsupportedType, 190);
    type03.recordType = 0x03;
    HexReadResult type04 = fault(HexFault::UnsupportedType, 1);
    type04.recordType = 0x04;
    HexReadResult range = fault(HexFault::AddressOutOfRange, 7);
    range.address = 0x13FF;
    range.areaStart = APP_START;
    range.areaEnd = APP_END;
    HexReadResult digit = fault(HexFault::BadDigit, 12);
    digit.column = 9;
    digit.found = 'g';
    HexReadResult bom = fault(HexFault::NoColon, 1);
    bom.column = 1;
    // A NoColon fault with 0xEF in column 1 is described as a byte-order mark rather than as a
    // plain wrong character.
    bom.found = 0xEF;
    HexReadResult cr = fault(HexFault::BadLineEnd, 1);
    cr.found = '\r';
    HexReadResult open;
    open.fault = HexFault::CannotOpen;
    // ENOENT is expected to be described with the system's text for that error code.
    open.osError = ENOENT;
    HexReadResult ok;
    ok.ok = true;

    const std::pair<HexReadResult, std::string> cases[] = {
        {type03,
         "line 190: a start-address record (type 03), which files for this bootloader may not "
         "hold (only data, type 00, and end-of-file, type 01)"},
        {type04,
         "line 1: an extended linear address record (type 04), which files for this bootloader "
         "may not hold (only data, type 00, and end-of-file, type 01)"},
        {range,
         "line 7: a data byte for address 0x13FF lies outside the application area 0x1400 to "
         "0xFBFF"},
        {digit, "line 12: column 9 holds 'g', which is not a hexadecimal digit"},
        {bom, "line 1: the file starts with a byte-order mark (byte 0xEF) instead of ':'"},
        {cr, "line 1: the record ends in a carriage return without a line feed"},
        {fault(HexFault::BadChecksum, 3), "line 3: the record's checksum does not match its bytes"},
        {fault(HexFault::PrematureEnd, 4),
         "line 4: the file ends before its end-of-file record (type 01)"},
        {open, "cannot open the file: No such file or directory"},
        {ok, "the file was read up to its end-of-file record without fault"},
    };
    for (const auto& [result, sentence] : cases) EXPECT_EQ(result.Describe(), sentence);
}

// Columns count from 1 with the colon as column 1: in ":10140000\t0" the tab follows nine
// characters, so it sits in column 10, and in ":011400\n" the line ends at column 8 with the
// address done but the type and checksum still missing.
TEST(HexReadResult, NamesTheOffendingCharacterOfRealReads) {
    ImageFixture fixture;
    EXPECT_EQ(fixture.Parse(":10140000\t0").Describe(),
              "line 1: column 10 holds a tab, which is not a hexadecimal digit");
    EXPECT_EQ(fixture.Parse("\n").Describe(),
              "line 1: the line is empty, but every line must be a record starting with ':'");
    EXPECT_EQ(fixture.Parse(":0114000001EA;\n").Describe(),
              "line 1: column 14 holds ';' where the record should end (CR LF or LF)");
    EXPECT_EQ(fixture.Parse(":011400\n").Describe(),
              "line 1: the record ends at column 8 before all of its fields are complete");
}

// --- from a file --------------------------------------------------------

TEST(ReadHexImage, MissingFileCannotBeOpened) {
    TempDir dir;
    ImageFixture fixture;
    const HexReadResult result =
        ReadHexImage(dir.PathOf("absent.hex"), fixture.image(), fixture.pages());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.fault, HexFault::CannotOpen);
    EXPECT_EQ(result.Describe().rfind("cannot open", 0), 0u);
}

TEST(ReadHexImage, AFileLargerThanItsWindowMatchesTheTextInMemory) {
    // ~200 KB: records straddle the reader's buffer boundaries.
    TempDir dir;
    for (const char* lineEnd : {"\r\n", "\n"}) {
        const std::string text = FullImageText(lineEnd);
        ImageFixture fromFile, fromText;
        const HexReadResult fileResult =
            ReadHexImage(dir.Write("full.hex", text), fromFile.image(), fromFile.pages());
        ASSERT_TRUE(fileResult.ok) << fileResult.Describe();
        ASSERT_TRUE(fromText.Parse(text).ok);
        EXPECT_EQ(fromFile.image(), fromText.image());
        EXPECT_EQ(fromFile.pages(), fromText.pages());
    }
}

TEST(ReadHexImage, FaultDeepInAFileNamesItsLine) {
    TempDir dir;
    std::string text = FullImageText("\r\n");
    // Corrupt the checksum of record 3000 (1-based), far beyond the first
    // buffer's worth of text.
    std::size_t at = 0;
    for (int line = 1; line < 3000; ++line) at = text.find('\n', at) + 1;
    const std::size_t end = text.find('\r', at);
    // Swapping that digit between '0' and '1' always changes the checksum value, so the record
    // must fail BadChecksum.
    text[end - 1] = text[end - 1] == '0' ? '1' : '0';
    ImageFixture fixture;
    const HexReadResult result =
        ReadHexImage(dir.Write("bad.hex", text), fixture.image(), fixture.pages());
    EXPECT_EQ(result.fault, HexFault::BadChecksum);
    EXPECT_EQ(result.line, 3000u);
}

// --- identification -----------------------------------------------------

struct IdentifyCase {
    const char* name;
    std::vector<int> usedPages;
    // The block sits at idPage * FLASH_PAGE_SIZE + ID_BLOCK_OFFSET and holds device code, major
    // and minor in that order.
    int idPage;  // page whose identification block is written (0: none)
    BYTE family, major, minor;
    BYTE boxCode;
    ImageIdentification outcome;
    int lastPage;
};

TEST(IdentifyImageData, FollowsTheLastUsedPageAndTheDeviceCode) {
    // The accepted last pages are 29, 62 and 124; a last page of 30 or 125 gives ImageNotSupported
    // whatever the code says, and an image naming the wrong chip's last page gives
    // ImageChipMismatch even when the box code differs, as in the 0x83 on 0x86 case.
    const IdentifyCase cases[] = {
        {"no data at all", {}, 0, 0, 0, 0, 0x84, ImageNotSupported, 0},
        {"last page 125", {10, 124, 125}, 124, 0x84, 1, 0, 0x84, ImageNotSupported, 125},
        {"16 KB image running into page 30", {10, 29, 30}, 29, 0x81, 1, 0, 0x81,
         ImageNotSupported, 30},
        {"16 KB image for 0x82 on a 0x82 box", {10, 11, 29}, 29, 0x82, 2, 5, 0x82, ImageOk, 29},
        {"16 KB image for 0x82 on a 0x81 box", {10, 29}, 29, 0x82, 2, 5, 0x81, ImageWrongDevice,
         29},
        // The last page must be the signature page of the chip the code names:
        // anything past it would never be written, anything short of it would
        // leave that chip's signature page erased.
        {"page 29 image saying 0x84 on a 0x84 box", {29}, 29, 0x84, 1, 1, 0x84, ImageChipMismatch, 29},
        {"page 62 image saying 0x81 on a 0x81 box", {10, 30, 62}, 62, 0x81, 1, 1, 0x81, ImageChipMismatch,
         62},
        {"page 124 image saying 0x83 on a 0x86 box", {10, 124}, 124, 0x83, 1, 1, 0x86, ImageChipMismatch,
         124},
        {"32 KB image", {10, 62}, 62, 0x85, 3, 0, 0x85, ImageOk, 62},
        {"64 KB image", {10, 124}, 124, 0x86, 3, 1, 0x86, ImageOk, 124},
        {"device code 0x80", {124}, 124, 0x80, 1, 0, 0x80, ImageNotRecognized, 124},
        {"device code 0x87", {124}, 124, 0x87, 1, 0, 0x87, ImageNotRecognized, 124},
        {"erased identification block", {62}, 0, 0xFF, 0xFF, 0xFF, 0x83, ImageNotRecognized, 62},
        {"no version number", {62}, 62, 0x83, 0xFF, 0xFF, 0x83, ImageOk, 62},
    };
    for (const IdentifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageFixture fixture;
        // Flags are set directly instead of by parsing, so lastPage is decided by the highest
        // flagged page alone, not by what bytes the image holds.
        for (int page : c.usedPages) fixture.pages()[page] = 1;
        if (c.idPage != 0) {
            const DWORD block = c.idPage * FLASH_PAGE_SIZE + ID_BLOCK_OFFSET;
            fixture.image()[block] = c.family;
            fixture.image()[block + 1] = c.major;
            fixture.image()[block + 2] = c.minor;
        }
        ImageIdentity identity;
        EXPECT_EQ(IdentifyImageData(fixture.image(), fixture.pages(), c.boxCode, &identity),
                  c.outcome);
        EXPECT_EQ(identity.lastPage, c.lastPage);
        // For ImageNotSupported the identity fields are not compared, so only lastPage is required
        // there; every other outcome must fill family and both version bytes.
        if (c.outcome != ImageNotSupported) {
            EXPECT_EQ(identity.family, c.family);
            EXPECT_EQ(identity.verMajor, c.major);
            EXPECT_EQ(identity.verMinor, c.minor);
        }
    }
}

TEST(IdentifyImageData, ReadsTheBlockOfALoadedFile) {
    ImageFixture fixture;
    // Bytes 507..509 of page 29: device code, major, minor.
    const std::string text = Record(0x1400, 0, {0x02, 0x14, 0x00}) + "\r\n" +
                             Record(29 * 512 + 505, 0, {0, 0, 0x82, 4, 17, 0xAA, 0x55}) + "\r\n" +
                             kEof + "\r\n";
    ASSERT_TRUE(fixture.Parse(text).ok);
    ImageIdentity identity;
    EXPECT_EQ(IdentifyImageData(fixture.image(), fixture.pages(), 0x82, &identity), ImageOk);
    EXPECT_EQ(identity.lastPage, 29);
    EXPECT_EQ(identity.family, 0x82);
    EXPECT_EQ(identity.verMajor, 4);
    EXPECT_EQ(identity.verMinor, 17);
    // A null identity is accepted, and a valid code for another box than the one given yields
    // ImageWrongDevice.
    EXPECT_EQ(IdentifyImageData(fixture.image(), fixture.pages(), 0x81, nullptr),
              ImageWrongDevice);
}

TEST(IdentifyImageData, AnImageWithOnlyAnEndRecordIsNotSupported) {
    ImageFixture fixture;
    ASSERT_TRUE(fixture.Parse(kEof + "\r\n").ok);
    EXPECT_EQ(fixture.PagesUsed(), 0);
    EXPECT_EQ(IdentifyImageData(fixture.image(), fixture.pages(), 0x84, nullptr),
              ImageNotSupported);
}

TEST(IdentificationMessage, GivesTheTextOfEachFailingOutcome) {
    // ImageOk has no message, so callers must treat nullptr as success rather than as an empty
    // text.
    EXPECT_EQ(IdentificationMessage(ImageOk), nullptr);
    EXPECT_STREQ(IdentificationMessage(ImageNotSupported),
                 "The device specified by this hex file is not supported by this bootloader!");
    EXPECT_STREQ(IdentificationMessage(ImageNotRecognized),
                 "The selected hex file has a device code that is not recognized by this "
                 "bootloader software!");
    EXPECT_STREQ(IdentificationMessage(ImageWrongDevice),
                 "The device code in the hex file does not match the selected device!");
    EXPECT_STREQ(IdentificationMessage(ImageChipMismatch),
                 "The hex file does not fit the chip named by its device code: its last page is not that "
                 "chip's last page!");
}

// --- page CRC -----------------------------------------------------------

TEST(Crc16Kermit, MatchesTheCheckValue) {
    const std::string check = "123456789";
    // 0x2189 is the standard CRC-16/KERMIT check value for "123456789"; empty input gives 0.
    EXPECT_EQ(Crc16Kermit(reinterpret_cast<const BYTE*>(check.data()), check.size()), 0x2189);
    EXPECT_EQ(Crc16Kermit(nullptr, 0), 0);
}

TEST(PageCrc, EqualsTheBitwiseCrcOfThePage) {
    ImageFixture fixture;
    ASSERT_TRUE(fixture.Parse(FullImageText("\n")).ok);
    // Setting the image's last byte makes sure the top page is read to its end; pages 0 and 127
    // lie outside the application area and hold erased or fill bytes.
    fixture.image()[FLASH_SIZE - 1] = 0x3C;
    for (int page : {0, 10, 11, 64, 124, 125, 127}) {
        const BYTE* start = fixture.image().data() + page * FLASH_PAGE_SIZE;
        EXPECT_EQ(PageCrc(page, fixture.image()), test::KermitBitwise(start, FLASH_PAGE_SIZE)) << page;
    }
    // A single flipped bit changes the page's CRC and no other page's.
    const std::uint16_t before = PageCrc(50, fixture.image());
    const std::uint16_t neighbour = PageCrc(51, fixture.image());
    // Flipping one bit at offset 300 of page 50 must change page 50's CRC and leave page 51's, so
    // PageCrc reads exactly one page's bytes.
    fixture.image()[50 * FLASH_PAGE_SIZE + 300] ^= 0x10;
    EXPECT_NE(PageCrc(50, fixture.image()), before);
    EXPECT_EQ(PageCrc(51, fixture.image()), neighbour);
}

TEST(PageCrc, PagesOutsideTheImageGiveZero) {
    ImageFixture fixture;
    // Page numbers below 0 or at 128 and above return 0 instead of reading outside the image.
    EXPECT_EQ(PageCrc(-1, fixture.image()), 0);
    EXPECT_EQ(PageCrc(128, fixture.image()), 0);
}

}  // namespace
}  // namespace kalvi
