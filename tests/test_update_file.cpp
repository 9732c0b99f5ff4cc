/*
 * Tests the path an update file takes before it is sent. The file is read whole under a size
 * bound, split into lines at LF with an optional CR, and each line is turned into a record: the
 * colon byte followed by one byte per upper-case hex digit pair. The file as a whole is then
 * judged for its counts and for how many of its characters, up to the end record, are sent. The
 * last judgement test feeds that sent prefix back through HexLines and LineToRecord, so the judge
 * and the per-line conversion must agree.
 */
#include "app/intel_hex.h"
#include "app/whole_file.h"
#include "esc_update/update_file.h"
#include "esc_update/update_judgement.h"

#include <gtest/gtest.h>

#include "rig.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace kalvi {
namespace {


// ":" followed by n pairs "00", "11", ... "FF", "00", ...
std::string RecordLine(std::size_t pairs) {
    // The line has 1 + 2 × pairs characters, so RecordLine(3) is ":001122" and RecordLine(127) is
    // 255 characters, the longest line the record tests accept.
    std::string line = ":";
    const char* digits = "0123456789ABCDEF";
    // Pair i is digit i % 16 written twice, so pair 10 is "AA", which reads back as the byte 0xAA.
    for (std::size_t i = 0; i < pairs; ++i) line += std::string(2, digits[i % 16]);
    return line;
}

// --- digit pairs --------------------------------------------------------

TEST(HexPairToByte, AcceptsUpperCaseOnly) {
    struct Case {
        const char* pair;
        int ok;
        BYTE value;
    };
    // The refused pairs sit right around the digit ranges: '/' before '0', ':' after '9', '@'
    // before 'A', 'G' after 'F', lower case, blanks, and a byte above 0x7F.
    const Case cases[] = {
        {"00", 1, 0x00}, {"FF", 1, 0xFF}, {"A5", 1, 0xA5}, {"09", 1, 0x09},
        {"ff", 0, 0},    {"0a", 0, 0},    {"G0", 0, 0},    {" 1", 0, 0},
        {"1 ", 0, 0},    {"/0", 0, 0},    {":0", 0, 0},    {"@0", 0, 0},
        {"\x80" "0", 0, 0},
    };
    for (const Case& c : cases) {
        // Starting from 0x77 means an accepted pair must really write the value; what a refused
        // pair leaves behind is not checked.
        BYTE value = 0x77;
        EXPECT_EQ(HexPairToByte(c.pair, &value), c.ok) << c.pair;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.pair;
        }
    }
}

// --- one line to one record ---------------------------------------------

TEST(LineToRecord, ConvertsValidLinesAndRefusesTheRest) {
    struct Case {
        const char* name;
        std::string line;
        bool valid;
        std::vector<BYTE> record;  // when valid
    };
    // The expected record for RecordLine(127) is the colon byte and then 127 bytes. Byte i is ((i
    // - 1) % 16) × 0x11, so byte 11 is 10 × 0x11 = 0xAA.
    std::vector<BYTE> longest(128);
    longest[0] = 0x3A;
    for (std::size_t i = 1; i < longest.size(); ++i)
        longest[i] = static_cast<BYTE>(((i - 1) % 16) * 0x11);

    const Case cases[] = {
        {"colon alone", ":", true, {0x3A}},
        {"end record", ":00000001FF", true, {0x3A, 0x00, 0x00, 0x00, 0x01, 0xFF}},
        {"255 characters", RecordLine(127), true, longest},
        {"lower-case digits", ":00000001ff", false, {}},
        {"even length", ":0000001FF", false, {}},
        {"trailing blank", ":00000001FF ", false, {}},
        {"trailing CR", ":00000001FF\r", false, {}},
        {"empty line", "", false, {}},
        {"no colon", "00000001FF", false, {}},
        {"leading blank", " :00", false, {}},
        {"two colons", "::00", false, {}},
        {"byte 0x80", ":8\x80", false, {}},
        {"NUL inside", std::string(":0\0", 3), false, {}},
        {"256 characters", RecordLine(127) + "0", false, {}},
        {"257 characters, all digits", RecordLine(128), false, {}},
        {"far too long", RecordLine(1000), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRecord record;
        // A refused line must reset the length to 0, and the 99 here proves that it does.
        record.length = 99;
        ASSERT_EQ(LineToRecord(c.line, &record), c.valid);
        // The reason shown for a refused line exists exactly when it is refused.
        EXPECT_EQ(WhyNotARecord(c.line, static_cast<DWORD>(c.line.size())).empty(), c.valid)
            << WhyNotARecord(c.line, static_cast<DWORD>(c.line.size()));
        if (!c.valid) {
            EXPECT_EQ(record.length, 0u);
            continue;
        }
        // The colon gives one byte and each pair gives one more, so a valid line has an odd
        // length. For example, ":00000001FF" has 11 characters and gives (11 + 1) / 2 = 6 bytes.
        EXPECT_EQ(record.length, (c.line.size() + 1) / 2);
        EXPECT_EQ(std::vector<BYTE>(record.bytes.begin(), record.bytes.begin() + record.length),
                  c.record);
    }
}

TEST(LineToRecord, A43CharacterLineGivesA22ByteRecord) {
    // The colon plus 21 pairs makes 43 characters and 22 bytes. bytes[1] is the first pair, 0x10,
    // and bytes[21] is the last pair, 0xA0.
    const std::string line = ":10C000000102030405060708090A0B0C0D0E0F10A0";
    ASSERT_EQ(line.size(), 43u);
    UpdateRecord record;
    ASSERT_TRUE(LineToRecord(line, &record));
    EXPECT_EQ(record.length, 22u);
    EXPECT_EQ(record.bytes[0], 0x3A);
    EXPECT_EQ(record.bytes[1], 0x10);
    EXPECT_EQ(record.bytes[2], 0xC0);
    EXPECT_EQ(record.bytes[5], 0x01);
    EXPECT_EQ(record.bytes[21], 0xA0);
}

// --- lines ---------------------------------------------------------------

TEST(HexLines, SplitsLinesAtLfWithAnOptionalCr) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    };
    // A 200000-character line must come back whole, because splitting sets no length limit; only
    // LineToRecord refuses long lines.
    const std::string longLine(200000, 'A');
    const Case cases[] = {
        {"empty file", "", {}},
        {"one line without end", ":00", {":00"}},
        {"one line with LF", ":00\n", {":00"}},
        {"one line with CR LF", ":00\r\n", {":00"}},
        {"lone LF", "\n", {""}},
        {"lone CR LF", "\r\n", {""}},
        {"empty line at the end", ":00\n\n", {":00", ""}},
        {"empty line in between", ":00\r\n\r\n:11", {":00", "", ":11"}},
        {"CR not before LF stays", ":0\r0\n:00\r", {":0\r0", ":00\r"}},
        {"CR CR LF keeps one CR", ":00\r\r\n", {":00\r"}},
        {"NUL bytes are characters", std::string(":\0\0\n", 4), {std::string(":\0\0", 3)}},
        {"a long line whole", longLine + "\r\n:00", {longLine, ":00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A final LF adds no empty line, but each further LF does. Only a CR directly before an LF
        // is dropped.
        HexLines lines(c.content);
        std::vector<std::string> got;
        std::string_view line;
        while (lines.Next(&line)) got.emplace_back(line);
        EXPECT_EQ(got, c.lines);
    }
}

// --- the transfer size ----------------------------------------------------

TEST(JudgeUpdateFile, TheTransferIsTheRecordsUpToTheEndRecord) {
    struct Case {
        const char* name;
        std::string content;
        DWORD total, lines, records, endLine;
        std::size_t sendBytes;
    };
    // These 19 characters give 10 bytes, and the end record's 11 characters give 6, hence the
    // totals of 10 + 6.
    const std::string data = ":0400000001020304F2";
    // sendBytes stops just after the end record's text, before its line end. For example, data +
    // "\n" is 20 characters and ":00000001FF" is 11, so 31 are sent out of 32.
    const Case cases[] = {
        {"end record alone", ":00000001FF\r\n", 6, 1, 1, 1, 11},
        {"a data record and the end", data + "\n:00000001FF\n", 10 + 6, 2, 2, 2, 20 + 11},
        {"CR LF line ends", data + "\r\n:00000001FF\r\n", 10 + 6, 2, 2, 2, 21 + 11},
        {"blank lines and marks after the end count no bytes", data + "\n:00000001FF\n\n\x1A\n", 16, 4, 2, 2, 31},
        {"a mark on the end record's line is not sent", ":00000001FF\x1A", 6, 1, 1, 1, 11},
        {"a damaged file sends nothing", data + "\n:00000001FE\n", 0, 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateFileJudgement j = JudgeUpdateFile(c.content);
        EXPECT_EQ(j.count.total, c.total);
        EXPECT_EQ(j.count.lines, c.lines);
        EXPECT_EQ(j.count.records, c.records);
        EXPECT_EQ(j.count.lastRecordLine, c.endLine);
        EXPECT_EQ(j.sendBytes, c.sendBytes);
        // In these cases a refusal exists exactly when no bytes are counted. The damaged file
        // still counts its 2 lines.
        EXPECT_EQ(j.Refusal().has_value(), c.total == 0);
    }
}

TEST(JudgeUpdateFile, AgreesWithTheRecordsOfAValidFile) {
    std::string content;
    // The file is 3000 data records of 0 to 99 bytes each, with CR LF and LF line ends
    // alternating, at addresses i × 16.
    for (int i = 0; i < 3000; ++i) {
        const unsigned n = static_cast<unsigned>(i % 100);
        std::vector<BYTE> bytes(n);
        for (unsigned k = 0; k < n; ++k) bytes[k] = static_cast<BYTE>(i + k);
        test::HexBuilder b{{}, i % 2 ? "\r\n" : "\n"};
        content += b.Record(0, static_cast<unsigned>(i) * 16, bytes).text;
    }
    content += ":00000001FF\n";
    const UpdateFileJudgement j = JudgeUpdateFile(content);
    ASSERT_FALSE(j.Refusal()) << j.Refusal()->reason;
    // Splitting only the sent prefix must yield exactly the records, ending with the end record
    // and without its line end.
    HexLines lines(std::string_view(content).substr(0, j.sendBytes));
    std::string_view line;
    DWORD sent = 0, records = 0;
    UpdateRecord record;
    while (lines.Next(&line)) {
        ASSERT_TRUE(LineToRecord(line, &record)) << records;
        sent += record.length;
        ++records;
    }
    // The total is the sum of the record lengths, and those lengths include each colon byte.
    EXPECT_EQ(j.count.total, sent);
    EXPECT_EQ(j.count.records, records);
    // The 3000 data records plus the end record make 3001.
    EXPECT_EQ(records, 3001u);
}

// --- the whole-file read ------------------------------------------------

// A file of exactly the bound is whole; one byte more is not an update
// file, while the box road reads an image's start up to the bound.
TEST(ReadWholeFile, TheBoundHoldsToTheByte) {
    test::TempDir dir;
    struct Case {
        std::size_t size;
        bool whole;
        bool cut;
    };
    // The cases are an empty file, a small one, one exactly at the bound and one a byte over it.
    const Case cases[] = {{0, true, false}, {5, true, false}, {MAX_WHOLE_FILE_BYTES, true, false},
                          {MAX_WHOLE_FILE_BYTES + 1, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string content(c.size, 'x');
        // Making the last byte different means a read that drops or shifts the final byte fails
        // the comparison.
        if (c.size > 0) content.back() = 'y';
        const std::string path = dir.Write("f", content);
        std::string bytes, why;
        EXPECT_EQ(ReadWholeFile(path, &bytes, &why), c.whole);
        EXPECT_EQ(why.empty(), c.whole) << why;
        EXPECT_EQ(bytes.empty(), !c.whole || c.size == 0);
        if (c.whole) {
            EXPECT_TRUE(bytes == content);
        }

        // Starting cut at the opposite of the expected value makes the call set it either way.
        bool cut = !c.cut;
        why.clear();
        ASSERT_TRUE(ReadFileStart(path, &bytes, &cut, &why)) << why;
        EXPECT_EQ(cut, c.cut);
        // ReadFileStart gives the whole file when it is within the bound, and otherwise only its
        // first MAX_WHOLE_FILE_BYTES bytes.
        EXPECT_TRUE(bytes == content.substr(0, MAX_WHOLE_FILE_BYTES));
    }
    // What cannot be read is said, by both.
    std::string bytes, why;
    bool cut = true;
    EXPECT_FALSE(ReadWholeFile(dir.PathOf("missing"), &bytes, &why));
    EXPECT_FALSE(why.empty());
    why.clear();
    // The directory path exists but cannot be read as a file. A failed read must also leave cut
    // false.
    EXPECT_FALSE(ReadFileStart(dir.path(), &bytes, &cut, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(cut);
}

}  // namespace
}  // namespace kalvi
