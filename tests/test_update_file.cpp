#include "esc_update/update_file.h"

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

using test::TempDir;

struct Line {
    std::string kept;
    DWORD length;
    bool operator==(const Line&) const = default;
};

std::vector<Line> ReadRest(UpdateFileReader& reader) {
    std::vector<Line> lines;
    std::string text;
    DWORD length = 0;
    while (reader.NextLine(&text, &length)) lines.push_back({text, length});
    return lines;
}

std::vector<Line> ReadAll(const std::string& path) {
    UpdateFileReader reader;
    EXPECT_TRUE(reader.Open(path));
    return ReadRest(reader);
}

// ":" followed by n pairs "00", "11", ... "FF", "00", ...
std::string RecordLine(std::size_t pairs) {
    std::string line = ":";
    const char* digits = "0123456789ABCDEF";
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
    const Case cases[] = {
        {"00", 1, 0x00}, {"FF", 1, 0xFF}, {"A5", 1, 0xA5}, {"09", 1, 0x09},
        {"ff", 0, 0},    {"0a", 0, 0},    {"G0", 0, 0},    {" 1", 0, 0},
        {"1 ", 0, 0},    {"/0", 0, 0},    {":0", 0, 0},    {"@0", 0, 0},
        {"\x80" "0", 0, 0},
    };
    for (const Case& c : cases) {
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
        record.length = 99;
        ASSERT_EQ(LineToRecord(c.line, &record), c.valid);
        // The reason shown for a refused line exists exactly when it is refused.
        EXPECT_EQ(WhyNotARecord(c.line, static_cast<DWORD>(c.line.size())).empty(), c.valid)
            << WhyNotARecord(c.line, static_cast<DWORD>(c.line.size()));
        if (!c.valid) {
            EXPECT_EQ(record.length, 0u);
            continue;
        }
        EXPECT_EQ(record.length, (c.line.size() + 1) / 2);
        EXPECT_EQ(std::vector<BYTE>(record.bytes.begin(), record.bytes.begin() + record.length),
                  c.record);
    }
}

TEST(LineToRecord, A43CharacterLineGivesA22ByteRecord) {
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

// --- the reader ---------------------------------------------------------

TEST(UpdateFileReader, SplitsLinesAtLfWithAnOptionalCr) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<Line> lines;
    };
    const Case cases[] = {
        {"empty file", "", {}},
        {"one line without end", ":00", {{":00", 3}}},
        {"one line with LF", ":00\n", {{":00", 3}}},
        {"one line with CR LF", ":00\r\n", {{":00", 3}}},
        {"lone LF", "\n", {{"", 0}}},
        {"lone CR LF", "\r\n", {{"", 0}}},
        {"empty line at the end", ":00\n\n", {{":00", 3}, {"", 0}}},
        {"empty line in between", ":00\r\n\r\n:11", {{":00", 3}, {"", 0}, {":11", 3}}},
        {"CR not before LF stays", ":0\r0\n:00\r", {{":0\r0", 4}, {":00\r", 4}}},
        {"CR CR LF keeps one CR", ":00\r\r\n", {{":00\r", 4}}},
        {"NUL bytes are characters", std::string(":\0\0\n", 4), {{std::string(":\0\0", 3), 3}}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadAll(dir.Write("f.qx", c.content)), c.lines);
    }
}

TEST(UpdateFileReader, KeepsTheHeadOfALongLineAndItsFullLength) {
    TempDir dir;
    // Longer than the reader's buffer, so the line crosses refills, and a
    // CR LF right at the end of it.
    const std::string huge(200000, 'A');
    const std::string content = RecordLine(127) + "\n" + RecordLine(127) + "0\n" + huge + "\r\n" +
                                std::string(256, 'B') + "\r\n:00";
    const std::vector<Line> lines = ReadAll(dir.Write("long.qx", content));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], (Line{RecordLine(127), 255}));
    EXPECT_EQ(lines[1], (Line{RecordLine(127) + "0", 256}));
    EXPECT_EQ(lines[2], (Line{std::string(256, 'A'), 200000}));
    EXPECT_EQ(lines[3], (Line{std::string(256, 'B'), 256}));
    EXPECT_EQ(lines[4], (Line{":00", 3}));

    UpdateRecord record;
    EXPECT_TRUE(LineToRecord(lines[0].kept, &record));
    EXPECT_FALSE(LineToRecord(lines[1].kept, &record));
    EXPECT_FALSE(LineToRecord(lines[2].kept, &record));
}

TEST(UpdateFileReader, CrLfAndLfFilesGiveTheSameLines) {
    TempDir dir;
    std::string lf, crlf;
    for (int i = 0; i < 5000; ++i) {  // enough to cross buffer boundaries
        const std::string line = RecordLine(i % 40);
        lf += line + "\n";
        crlf += line + "\r\n";
    }
    const std::vector<Line> fromLf = ReadAll(dir.Write("lf.qx", lf));
    EXPECT_EQ(fromLf.size(), 5000u);
    EXPECT_EQ(fromLf, ReadAll(dir.Write("crlf.qx", crlf)));
}

TEST(UpdateFileReader, MissingFileAndClosedReaderGiveNoLines) {
    TempDir dir;
    UpdateFileReader reader;
    std::string line = "stale";
    DWORD length = 7;
    EXPECT_FALSE(reader.NextLine(&line, &length));
    EXPECT_FALSE(reader.Open(dir.PathOf("absent.qx")));
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_FALSE(reader.NextLine(&line, &length));

    ASSERT_TRUE(reader.Open(dir.Write("one.qx", ":00\n:11\n")));
    ASSERT_TRUE(reader.NextLine(&line, &length));
    reader.Close();
    EXPECT_FALSE(reader.NextLine(&line, &length));
    // Opened afresh, it starts from the first line again.
    ASSERT_TRUE(reader.Open(dir.PathOf("one.qx")));
    ASSERT_TRUE(reader.NextLine(&line, &length));
    EXPECT_EQ(line, ":00");
}

TEST(UpdateFileReader, BytesInMemoryGiveWhatTheFileGives) {
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"empty", ""},
        {"CR LF", ":00\r\n:0000\r\n:11\r\n"},
        {"no final line end", ":00\n:1122"},
        {"CR at the very end", ":00\r"},
        {"invalid lines around a record", "hello\n:00\n:0\n"},
        {"over-long lines", RecordLine(127) + "0\n" + std::string(300, 'A') + "\r\n:00"},
        {"longer than the file window", std::string(70000, 'A') + "\r\n" + RecordLine(20)},
    };
    TempDir dir;
    // One reader for everything: each open must start afresh, whatever the
    // reader was opened on before.
    UpdateFileReader reader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write("same.qx", c.content);
        ASSERT_TRUE(reader.Open(path));
        const std::vector<Line> fromFile = ReadRest(reader);
        reader.OpenMemory(c.content);
        EXPECT_TRUE(reader.IsOpen());
        EXPECT_EQ(ReadRest(reader), fromFile);
        EXPECT_FALSE(reader.Failed());

        TransferCount viaFile;
        ASSERT_TRUE(CountTransferBytes(path, &viaFile));
        const TransferCount inMemory = CountTransferBytesInMemory(c.content);
        EXPECT_EQ(inMemory.total, viaFile.total);
        EXPECT_EQ(inMemory.lines, viaFile.lines);
        EXPECT_EQ(inMemory.records, viaFile.records);
        EXPECT_EQ(inMemory.firstInvalidLine, viaFile.firstInvalidLine);
        EXPECT_EQ(inMemory.lastRecordLine, viaFile.lastRecordLine);
    }
    reader.Close();
    EXPECT_FALSE(reader.IsOpen());
}

// --- the counting pass --------------------------------------------------

TEST(CountTransferBytes, SumsHalfTheLengthOfEveryLineRoundedUp) {
    struct Case {
        const char* name;
        std::string content;
        DWORD total, lines;
    };
    const Case cases[] = {
        {"empty file", "", 0, 0},
        {"colon alone", ":", 1, 1},
        {"end record", ":00000001FF\r\n", 6, 1},
        {"empty lines count 0", "\n\r\n\n", 0, 3},
        {"invalid lines count too", ":00000001ff\n:0000001FF\nhello", 6 + 5 + 3, 3},
        {"255 and 256 characters", RecordLine(127) + "\n" + RecordLine(127) + "0", 128 + 128, 2},
        {"a line of 10001 characters", std::string(10001, 'x') + "\n:", 5001 + 1, 2},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferCount count;
        ASSERT_TRUE(CountTransferBytes(dir.Write("c.qx", c.content), &count));
        EXPECT_EQ(count.total, c.total);
        EXPECT_EQ(count.lines, c.lines);
    }
}

TEST(CountTransferBytes, AgreesWithTheRecordsOfAValidFile) {
    // The sending pass checks its sum of record lengths against this count.
    TempDir dir;
    std::string content;
    for (int i = 0; i < 3000; ++i) content += RecordLine(i % 128) + (i % 2 ? "\r\n" : "\n");
    const std::string path = dir.Write("valid.qx", content);

    TransferCount count;
    ASSERT_TRUE(CountTransferBytes(path, &count));
    UpdateFileReader reader;
    ASSERT_TRUE(reader.Open(path));
    std::string line;
    DWORD length = 0, sent = 0, lines = 0;
    UpdateRecord record;
    while (reader.NextLine(&line, &length)) {
        ASSERT_TRUE(LineToRecord(line, &record)) << lines;
        sent += record.length;
        ++lines;
    }
    EXPECT_EQ(count.total, sent);
    EXPECT_EQ(count.lines, lines);
}

TEST(CountTransferBytes, FailsForAMissingFile) {
    TempDir dir;
    TransferCount count;
    count.total = 5;
    EXPECT_FALSE(CountTransferBytes(dir.PathOf("absent.qx"), &count));
    EXPECT_EQ(count.total, 0u);
}

}  // namespace
}  // namespace kalvi
