// kalvi-cli's offline check of .hex images and .qx update files, through
// its functions: the facts of a good file and the first fault of a bad one,
// as text and as JSON read back field by field.
#include "cli/check.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "rig.h"

namespace kalvi::test {
namespace {

using Json = nlohmann::json;
using CheckFunction = int (*)(const std::string&, std::FILE*, std::FILE*, bool);

// Adds the parsed JSON answer to the status and the two streams that CaptureOutput gathers; json
// stays null when the plain text form was run.
struct Captured : CapturedOutput {
    Json json;  // out parsed, when asked for JSON
};

// Runs one check function on path with its output and error streams captured, the last argument
// choosing JSON or text; only a JSON run's stdout is parsed.
Captured RunCheck(CheckFunction check, const std::string& path, bool json) {
    Captured result;
    // Assigning through the base reference fills in the captured status and streams and leaves
    // json as it is, ready for the parse below.
    static_cast<CapturedOutput&>(result) =
        CaptureOutput([&](std::FILE* out, std::FILE* err) { return check(path, out, err, json); });
    // With no callback and exceptions turned off, text that is not valid JSON gives a discarded
    // value instead of throwing, so RunBoth can test is_discarded and print what came out.
    if (json) result.json = Json::parse(result.out, nullptr, false);
    return result;
}

// Runs both forms of the check on text saved with suffix; the JSON answer
// must be one object and nothing else, and both forms must agree.
Captured RunBoth(CheckFunction check, const std::string& text, const char* suffix, Captured* asText = nullptr) {
    // Both runs read the same saved file, so the text and JSON answers judge the very same bytes.
    TempFile file(text, suffix);
    Captured json = RunCheck(check, file.path(), true);
    Captured plain = RunCheck(check, file.path(), false);
    // A discarded value means stdout held something besides one JSON document, for instance a
    // stray line before or after it.
    EXPECT_FALSE(json.json.is_discarded()) << json.out;
    EXPECT_TRUE(json.json.is_object()) << json.out;
    // Even a failing JSON check writes nothing to stderr: its reason travels inside the object.
    EXPECT_EQ(json.err, "") << "JSON goes to out alone";
    // The form of the answer must not change its verdict: both runs end with the same status.
    EXPECT_EQ(json.rc, plain.rc);
    if (json.json.is_object()) {
        // Every call here pairs the update check with ".qx" and the HEX check with ".hex", so the
        // suffix says which kind the answer must name.
        EXPECT_EQ(json.json.value("kind", ""), std::string(suffix) == ".qx" ? "update" : "hex");
        EXPECT_EQ(json.json.value("file", ""), file.path());
        // A missing "ok" reads as true here, so it goes unnoticed only on a file whose check
        // returned 0.
        EXPECT_EQ(json.json.value("ok", true), json.rc == 0);
        // A reason is optional, but when present it must appear word for word in the text form's
        // stderr.
        if (json.json.contains("reason")) {
            EXPECT_NE(plain.err.find(json.json["reason"].get<std::string>()), std::string::npos)
                << "the text names the same fault\n" << plain.err;
        }
    }
    // The caller gets the plain run only when it passes somewhere to put it; the JSON run is
    // always returned.
    if (asText) *asText = plain;
    return json;
}

// One Intel HEX record line built by HexBuilder, ending in eol; the default LF can be swapped for
// "\r\n" to build CR LF files.
std::string Record(unsigned type, unsigned address, const std::vector<BYTE>& bytes, const std::string& eol = "\n") {
    HexBuilder builder;
    builder.eol = eol;
    return builder.Record(type, address, bytes).text;
}

// Sixteen bytes that differ from seed to seed, so neighbouring records never repeat each other:
// each byte is seed * 13 + k * 5 cut to eight bits, so seed 1 gives 13, 18, 23 … 88.
std::vector<BYTE> Sixteen(int seed) {
    std::vector<BYTE> bytes(16);
    for (int k = 0; k < 16; ++k) bytes[static_cast<std::size_t>(k)] = static_cast<BYTE>(seed * 13 + k * 5);
    return bytes;
}

// The end-of-file record with its line feed.
const std::string kEnd = ":00000001FF\n";
// ":0400000001020304F2": four data bytes at 0000, checksum F2.
const std::string kFour = Record(0, 0x0000, {1, 2, 3, 4});

// ---- Update files -----------------------------------------------------------

TEST(CheckUpdateFile, AGoodFileGivesItsRecordsTransferSizeAndAddressRange) {
    // One good file and every fact the check must report on it, in both forms.
    struct Case {
        const char* name;
        std::string text;
        // transfer counts the colon plus each decoded byte of every record: a record with 16 data
        // bytes costs 1 + 5 + 16 = 22, the end record 6, so two full records and the end make 50.
        unsigned long lines, records, dataRecords, transfer;
        // The first and last address a data byte lands on, or none when no record carries a data
        // byte.
        std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
    };
    // Sixteen bytes at 0x0000 and sixteen at 0x0010 cover 0x0000 to 0x001F.
    const std::string two = Record(0, 0x0000, Sixteen(0)) + Record(0, 0x0010, Sixteen(1));
    // Traced for the extended linear case: type 04 with 00 01 sets the upper half to 0x0001, so
    // sixteen bytes at 0x2000 land at 0x12000-0x1200F; the next 04 with 00 00 puts four bytes at
    // 0x0100-0x0103, so the range is 0x0100-0x1200F. The segment case gives 0x1000 * 16 + 0x0010 =
    // 0x10010.
    const Case cases[] = {
        {"two data records", two + kEnd, 3, 3, 2, 50, std::pair{0x0000, 0x001F}},
        {"CR LF line ends", Record(0, 0x0000, Sixteen(0), "\r\n") + Record(0, 0x0010, Sixteen(1), "\r\n") +
                                ":00000001FF\r\n",
         3, 3, 2, 50, std::pair{0x0000, 0x001F}},
        {"no line end after the end record", two + ":00000001FF", 3, 3, 2, 50, std::pair{0x0000, 0x001F}},
        {"extended linear addresses",
         Record(4, 0, {0x00, 0x01}) + Record(0, 0x2000, Sixteen(2)) + Record(4, 0, {0x00, 0x00}) +
             Record(0, 0x0100, {1, 2, 3, 4}) + kEnd,
         5, 5, 2, 8 + 22 + 8 + 10 + 6, std::pair{0x0100, 0x1200F}},
        {"an extended segment address", Record(2, 0, {0x10, 0x00}) + Record(0, 0x0010, {0xAA, 0xBB}) + kEnd, 3, 3, 1,
         8 + 8 + 6, std::pair{0x10010, 0x10011}},
        {"start addresses say nothing of where data goes",
         Record(3, 0, {0, 0, 0x12, 0x34}) + Record(5, 0, {0, 0, 0x56, 0x78}) + Record(0, 0x0040, {1}) + kEnd, 4, 4, 1,
         10 + 10 + 7 + 6, std::pair{0x0040, 0x0040}},
        {"an end record alone", kEnd, 1, 1, 0, 6, std::nullopt},
        {"an empty data record", Record(0, 0x0050, {}) + kEnd, 2, 2, 1, 6 + 6, std::nullopt},
        // What editors and DOS copies leave after the end record is not sent.
        {"blank lines after the end", kFour + kEnd + "\n\r\n", 4, 2, 1, 16, std::pair{0x0000, 0x0003}},
        {"a DOS end-of-file mark after the end", kFour + kEnd + "\x1A", 3, 2, 1, 16, std::pair{0x0000, 0x0003}},
        {"a DOS end-of-file mark on the end record's line", kFour + ":00000001FF\x1A", 2, 2, 1, 16,
         std::pair{0x0000, 0x0003}},
        {"NUL bytes after the end", kFour + kEnd + std::string(8, '\0'), 3, 2, 1, 16, std::pair{0x0000, 0x0003}},
        {"a CR without LF at the very end", kFour + ":00000001FF\r", 2, 2, 1, 16, std::pair{0x0000, 0x0003}},
        // Types past 05 are the ESC's own.
        {"a record of the ESC's own type", kFour + Record(6, 0, {}) + kEnd, 3, 3, 1, 10 + 6 + 6,
         std::pair{0x0000, 0x0003}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Captured text;
        Captured r = RunBoth(&cli::CheckUpdateFile, c.text, ".qx", &text);
        EXPECT_EQ(r.rc, 0) << r.out;
        EXPECT_EQ(text.err, "");
        // The text form's range line when there is no data; otherwise it is overwritten below.
        char range[64] = "none (no data)";
        // At least four upper-case hex digits, widened as needed, so 0x1200F keeps all five.
        if (c.range)
            std::snprintf(range, sizeof range, "0x%04llX-0x%04llX", static_cast<unsigned long long>(c.range->first),
                          static_cast<unsigned long long>(c.range->second));
        // The text form is exactly these four lines in this order and nothing else.
        EXPECT_EQ(text.out, "lines: " + std::to_string(c.lines) + "\ntransfer size: " + std::to_string(c.transfer) +
                                " bytes\nrecords: " + std::to_string(c.records) + " (" + std::to_string(c.dataRecords) +
                                " with data)\naddress range: " + range + "\n");
        const Json& j = r.json;
        EXPECT_EQ(j.value("lines", 0ul), c.lines);
        EXPECT_EQ(j.value("records", 0ul), c.records);
        EXPECT_EQ(j.value("data_records", 0ul), c.dataRecords);
        EXPECT_EQ(j.value("transfer_bytes", 0ul), c.transfer);
        // The key is always present; with no data it is null rather than absent.
        ASSERT_TRUE(j.contains("address_range"));
        if (c.range) {
            EXPECT_EQ(j["address_range"].value("first", UINT64_MAX), c.range->first);
            EXPECT_EQ(j["address_range"].value("last", UINT64_MAX), c.range->second);
        } else {
            EXPECT_TRUE(j["address_range"].is_null()) << j.dump();
        }
        // A good file carries no reason.
        EXPECT_FALSE(j.contains("reason"));
    }
}

// One bad file per case, and the first fault the check must name in both forms.
TEST(CheckUpdateFile, TheFirstFaultIsNamedWithItsLineAndReason) {
    // Yes: the update itself would refuse that line, so the answer carries update_refuses and the
    // line's text; NotALine: the fault lies in the file as a whole.
    enum Refuses { Yes, NotALine };
    struct Case {
        const char* name;
        std::string text;
        unsigned long line;  // 0: none
        unsigned column;     // 0: none
        const char* reason;  // a part of it
        Refuses refuses;     // whether the update itself cannot send the line
    };
    // For the wrong checksum, the bytes 04 00 00 00 01 02 03 04 add up to 0x0E, whose two's
    // complement 0xF2 the last two digits must hold; they sit in columns 18 and 19, after the
    // colon and sixteen digits, hence column 18.
    const Case cases[] = {
        // Lines the update cannot send at all.
        {"an empty line", kFour + "\n" + kEnd, 2, 0, "the line is empty", Yes},
        {"no colon", "0400000001020304F2\n" + kEnd, 1, 1, "starts with '0' instead of ':'", Yes},
        {"a byte-order mark", "\xEF\xBB\xBF" + kFour + kEnd, 1, 1, "starts with a byte-order mark", Yes},
        {"a lower-case digit", ":0400000001020304f2\n" + kEnd, 1, 18, "'f', a lower-case digit", Yes},
        {"a letter that is no digit", ":04000000010G0304F2\n" + kEnd, 1, 13, "column 13 holds 'G', which is not", Yes},
        {"a blank at the end", ":0400000001020304F2 \n" + kEnd, 1, 20, "holds a blank", Yes},
        {"CR-only line ends", ":0400000001020304F2\r:00000001FF\r", 1, 20, "not in CR alone", Yes},
        {"an odd number of digits", ":0400000001020304F\n" + kEnd, 1, 18, "odd number of digits", Yes},
        {"a line too long to send", std::string(":") + std::string(256, '0') + "\n" + kEnd, 1, 256,
         "257 characters long, but the update takes at most 255", Yes},
        // After the end record only what editors and DOS copies leave.
        {"text after the end", kFour + kEnd + "\x1A(c)\n", 3, 2,
         "column 2 holds '(' after the end-of-file record on line 2", Yes},
        // Lines wrong as records: damage, which the update refuses.
        {"a record too short", ":00\n" + kEnd, 1, 0, "holds 1 byte, but a record has at least 5", Yes},
        {"a colon alone", ":\n" + kEnd, 1, 0, "holds 0 bytes", Yes},
        {"a count field against the line", ":0500000001020304F1\n" + kEnd, 1, 2,
         "the count field says 5 data bytes, but the line holds 4", Yes},
        {"a wrong checksum", ":0400000001020304F3\n" + kEnd, 1, 18, "the checksum is F3, but the record's bytes need F2",
         Yes},
        {"an end record with data", Record(1, 0, {0}) , 1, 2,
         "an end-of-file record (type 01) carries no data, but this one holds 1", Yes},
        {"an address record of the wrong length", Record(4, 0, {1}) + kFour + kEnd, 1, 2,
         "an extended linear address record (type 04) carries 2 data bytes, but this one holds 1", Yes},
        {"a start address of the wrong length", Record(5, 0, {1, 2}) + kEnd, 1, 2,
         "a start-address record (type 05) carries 4 data bytes, but this one holds 2", Yes},
        {"more lines wrong than right", ":00\n:0102\n" + kEnd, 1, 0, "holds 1 byte", Yes},
        // The end record: once, last.
        {"a record after the end", kFour + kEnd + kFour, 3, 0, "a record after the end-of-file record on line 2",
         NotALine},
        {"two end records", kEnd + kEnd, 2, 0, "a record after the end-of-file record on line 1", NotALine},
        {"no end record", kFour + kFour, 2, 0, "the file ends without an end-of-file record", NotALine},
        {"no line at all", "", 0, 0, "holds no update record", NotALine},
        // The first line that does not hold is named, whatever its fault.
        {"malformed before unsendable", ":00\n:0G\n", 1, 0, "holds 1 byte", Yes},
        {"a bad checksum before a blank line", ":0400000001020304F3\n" + kEnd + "\n", 1, 18, "the checksum is F3",
         Yes},
        {"malformed before the missing end", ":00\n", 1, 0, "holds 1 byte", Yes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Captured text;
        Captured r = RunBoth(&cli::CheckUpdateFile, c.text, ".qx", &text);
        // Every case fails with status 1.
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(text.out, "") << "a failing file prints no facts";
        const Json& j = r.json;
        EXPECT_FALSE(j.value("ok", true));
        if (c.line != 0) {
            EXPECT_EQ(j.value("line", 0ul), c.line) << j.dump();
            EXPECT_NE(text.err.find("line " + std::to_string(c.line) + ": "), std::string::npos) << text.err;
        } else {
            EXPECT_FALSE(j.contains("line")) << j.dump();
        }
        // The same for the column: 0 means the key is absent.
        if (c.column != 0) {
            EXPECT_EQ(j.value("column", 0u), c.column) << j.dump();
        } else {
            EXPECT_FALSE(j.contains("column")) << j.dump();
        }
        // The reason is matched by a part of it, so a case lists only the words that matter.
        EXPECT_NE(j.value("reason", "").find(c.reason), std::string::npos) << j.dump();
        // Only a fault in one line carries update_refuses, the line's own text, and the text
        // form's "line N is invalid (" wording.
        if (c.refuses == NotALine) {
            EXPECT_FALSE(j.contains("update_refuses")) << j.dump();
        } else {
            EXPECT_TRUE(j.value("update_refuses", false)) << j.dump();
            EXPECT_TRUE(j.contains("line_text"));
            EXPECT_NE(text.err.find("line " + std::to_string(c.line) + " is invalid ("), std::string::npos) << text.err;
        }
    }
}

// A program box image saved with the update suffix is refused as no ESC update file, and the
// reason also holds the words each case gives for what the image is.
TEST(CheckUpdateFile, AProgramBoxImageIsNoUpdateFile) {
    for (const BoxImageCase& c : BoxImageCases()) {
        SCOPED_TRACE(c.name);
        Captured text;
        Captured r = RunBoth(&cli::CheckUpdateFile, c.text, ".qx", &text);
        EXPECT_EQ(r.rc, 1);
        EXPECT_NE(r.json.value("reason", "").find("not an ESC update file"), std::string::npos) << r.json.dump();
        EXPECT_NE(r.json.value("reason", "").find(c.described), std::string::npos) << r.json.dump();
    }
}

TEST(CheckUpdateFile, AFileThatCannotBeOpenedSaysWhy) {
    // No file is ever written under this name, so opening it fails.
    const std::string missing = TempDir().PathOf("gone.qx");
    for (bool json : {false, true}) {
        Captured r = RunCheck(&cli::CheckUpdateFile, missing, json);
        EXPECT_EQ(r.rc, 1);
        if (json) {
            EXPECT_FALSE(r.json.value("ok", true));
            // rfind at position 0 equal to 0 means the reason starts with these words; a file that
            // cannot be opened has no line to name.
            EXPECT_EQ(r.json.value("reason", "").rfind("cannot open the file", 0), 0u) << r.out;
            EXPECT_FALSE(r.json.contains("line"));
        } else {
            // The text form puts the path first, then the reason.
            EXPECT_NE(r.err.find(missing + ": cannot open the file"), std::string::npos) << r.err;
        }
    }
}

#ifndef _WIN32
TEST(CheckUpdateFile, APathThatIsNoUtf8StillGivesJson) {
    TempDir dir;
    // The file does not exist, so the check fails, but its answer must still parse and carry the
    // name.
    Captured r = RunCheck(&cli::CheckUpdateFile, dir.PathOf("bad\xFFname.qx"), true);
    EXPECT_EQ(r.rc, 1);
    ASSERT_FALSE(r.json.is_discarded()) << r.out;
    // The byte 0xFF comes back as the replacement character U+FFFD, which UTF-8 writes as EF BF
    // BD.
    EXPECT_NE(r.json.value("file", "").find("bad\xEF\xBF\xBDname"), std::string::npos) << "a replacement character";
}
#endif

// ---- HEX images ---------------------------------------------------------------

TEST(CheckHexFile, TheImageIsDescribedOrItsFaultNamed) {
    // Each case lists fields whose values must match exactly, keys that must be missing, and a
    // part of the reason, or null for none.
    struct Case {
        const char* name;
        std::string text;
        Json expected;                  // these fields with these values
        std::vector<const char*> absent;  // and not these
        const char* reason;               // a part of the reason; null: none
    };
    const std::string sdcc = Slurp(std::string(KALVI_TEST_DATA) + "/sdcc-fw.ihx");
    // The record holds three data bytes at 0x1400; index 12 is column 13, the second digit of the
    // data byte 02, which becomes the letter G.
    std::string badDigit = HexBuilder().Data(0x1400, {1, 2, 3}).Eof().text;
    badDigit[12] = 'G';
    // transfer_bytes counts 512 for each page with data: two pages make 1024, three make 1536.
    const Case cases[] = {
        {"a toolchain's image",
         sdcc,
         {{"ok", true}, {"pages", {10, 124}}, {"first_page", 10}, {"last_page", 124}, {"device_code", 0x86},
          {"chip", "C8051F38x"}, {"flash_kb", 64}, {"firmware_version", "1.2"}, {"signature_page", 124},
          {"identification", "ok"}, {"transfer_bytes", 2 * 512}},
         {"reason", "line", "column"},
         nullptr},
        {"a 16 KB chip's image",
         HexBuilder().Pages({10, 11, 29}).Identity(29, 0x81, 2, 5).Eof().text,
         {{"ok", true}, {"pages", {10, 11, 29}}, {"device_code", 0x81}, {"chip", "C8051F320/1"}, {"flash_kb", 16},
          {"firmware_version", "2.5"}, {"signature_page", 29}, {"transfer_bytes", 3 * 512}},
         {"reason"},
         nullptr},
        {"an image without a version",
         HexBuilder().Pages({10, 124}).Identity(124, 0x84, 0xFF, 0xFF).Eof().text,
         {{"ok", true}, {"firmware_version", nullptr}, {"chip", "C8051F34x"}},
         {"reason"},
         nullptr},
        {"a record type the bootloader's files may not hold",
         Slurp(std::string(KALVI_TEST_DATA) + "/start-address.hex"),
         {{"ok", false}, {"line", 16}},
         {"column", "pages", "identification"},
         "a start-address record (type 03)"},
        {"a character that is no digit",
         badDigit,
         {{"ok", false}, {"line", 1}, {"column", 13}},
         {"pages"},
         "column 13 holds 'G'"},
        {"no signature page", HexBuilder().Pages({10, 20}).Eof().text,
         {{"ok", false}, {"identification", "not_supported"}, {"pages", {10, 20}}, {"last_page", 20}},
         {"device_code", "transfer_bytes", "line"},
         "last page with data: 20"},
        {"no data at all", HexBuilder().Eof().text,
         {{"ok", false}, {"identification", "not_supported"}, {"pages", Json::array()}, {"first_page", nullptr},
          {"last_page", nullptr}},
         {"device_code"},
         "last page with data: 0"},
        {"a device code no chip has",
         HexBuilder().Pages({10, 124}).Identity(124, 0x90, 1, 0).Eof().text,
         {{"ok", false}, {"identification", "not_recognized"}, {"device_code", 0x90}, {"chip", nullptr},
          {"flash_kb", nullptr}, {"signature_page", 124}},
         {"transfer_bytes"},
         nullptr},
        {"an image past the end of its chip",
         HexBuilder().Pages({10, 30, 62}).Identity(62, 0x81, 1, 0).Eof().text,
         {{"ok", false}, {"identification", "chip_mismatch"}, {"device_code", 0x81}, {"last_page", 62}},
         {"signature_page", "transfer_bytes"},
         "device code 0x81 (C8051F320/1, 16 KB) ends at page 29"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Captured r = RunBoth(&cli::CheckHexFile, c.text, ".hex");
        // The expected "ok" decides the status: true needs 0, false or missing needs 1.
        EXPECT_EQ(r.rc, c.expected.value("ok", false) ? 0 : 1);
        for (const auto& [key, value] : c.expected.items()) {
            // ASSERT stops the case at a missing key; operator[] on it below would otherwise add a
            // null and compare that.
            ASSERT_TRUE(r.json.contains(key)) << key << " in " << r.json.dump();
            // Arrays such as pages compare element by element, so {10, 124} must come in that
            // order.
            EXPECT_EQ(r.json[key], value) << key;
        }
        for (const char* key : c.absent) EXPECT_FALSE(r.json.contains(key)) << key << " in " << r.json.dump();
        if (c.reason) {
            EXPECT_NE(r.json.value("reason", "").find(c.reason), std::string::npos) << r.json.dump();
        }
    }
}

// The HEX check, like the update check, names no line for a file it cannot open.
TEST(CheckHexFile, AFileThatCannotBeOpenedSaysWhyWithoutALine) {
    Captured r = RunCheck(&cli::CheckHexFile, TempDir().PathOf("gone.hex"), true);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.json.value("reason", "").rfind("cannot open the file", 0), 0u) << r.out;
    EXPECT_FALSE(r.json.contains("line"));
}

}  // namespace
}  // namespace kalvi::test
