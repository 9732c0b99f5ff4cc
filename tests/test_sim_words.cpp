// The "--sim-..." words as the simulated vendor DLL reads them from its
// environment variable.
#include <gtest/gtest.h>

#include "sim/sim_words.h"

namespace kalvi::sim {
namespace {

// Blanks here include tab, CR and LF, and a text of blanks alone gives no words. A quoted stretch
// keeps its blanks and loses its quotes, a backslash before a closing quote stays a plain
// character, quoted and unquoted pieces touching each other join into one word, and "" gives an
// empty word.
TEST(SimWords, SplitOnBlanksOutsideQuotes) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"  --sim-latency\t3 \r\n--sim-dump C:\\d  ", {"--sim-latency", "3", "--sim-dump", "C:\\d"}},
        {" \t ", {}},
        {"--sim-dump \"C:\\Users\\A B\\\" x", {"--sim-dump", "C:\\Users\\A B\\", "x"}},
        {"a\"b c\"d \"\"", {"ab cd", ""}},
    };
    // Streaming the text names the failing case in the message.
    for (const Case& c : cases) EXPECT_EQ(SplitSimWords(c.text), c.words) << c.text;
}

// Each case parses from default SimOptions. The expect function makes the same changes on a second
// default object, so any field a case does not touch must stay at its default.
TEST(SimWords, EveryOptionIsTakenAndLaterWordsWin) {
    // What each text changes from the defaults.
    struct Case {
        const char* text;
        const char* dumpDir;
        void (*expect)(SimOptions&);
    } cases[] = {
        {"", "", [](SimOptions&) {}},
        {"--sim-device-code 0x84 --sim-box-version 2.17 --sim-latency 010", "",
         [](SimOptions& o) {
             // The value form "word value" and the form "word=value" are both accepted.
             o.deviceCode = 0x84;
             o.boxVersionMajor = 2;
             o.boxVersionMinor = 17;
             // "010" gives 10, so a leading zero is read as decimal, not octal.
             o.latencyMs = 10;
         }},
        {"--sim-device-code=132 --sim-latency=3 --sim-dump=Z:\\tmp\\d", "Z:\\tmp\\d",
         [](SimOptions& o) {
             // The decimal 132 equals 0x84, so a byte value may be written either way.
             o.deviceCode = 0x84;
             o.latencyMs = 3;
         }},
        {"--sim-fault box-crc:12 --sim-fault=esc-no-ack:3 --sim-esc-in-bootloader", "",
         [](SimOptions& o) {
             // Repeated --sim-fault words add to the list in their given order instead of
             // replacing it.
             o.faults = {"box-crc:12", "esc-no-ack:3"};
             o.escInBootloader = true;
         }},
        {"--sim-latency 5 --sim-dump a --sim-latency 7 --sim-dump b", "b", [](SimOptions& o) { o.latencyMs = 7; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SimOptions options, expected;
        std::string dumpDir, error;
        c.expect(expected);
        // An ASSERT ends the whole test, so a failed parse skips the cases after it; the parser's
        // error text says why it failed.
        ASSERT_TRUE(ParseSimWords(SplitSimWords(c.text), &options, &dumpDir, &error)) << error;
        EXPECT_EQ(options.deviceCode, expected.deviceCode);
        EXPECT_EQ(options.boxVersionMajor, expected.boxVersionMajor);
        EXPECT_EQ(options.boxVersionMinor, expected.boxVersionMinor);
        EXPECT_EQ(options.latencyMs, expected.latencyMs);
        EXPECT_EQ(options.faults, expected.faults);
        EXPECT_EQ(options.escInBootloader, expected.escInBootloader);
        EXPECT_EQ(dumpDir, c.dumpDir);
    }
}

// 0x100 is 256, one past a byte; 1001 is just over the 0-1000 range; box-crc:9 is refused although
// box-crc:12 is accepted.
TEST(SimWords, ErrorsNameTheWordAtFault) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"--simulate", "unknown word '--simulate' (known: --sim-device-code, --sim-box-version, --sim-latency, "
                       "--sim-fault, --sim-esc-in-bootloader, --sim-dump, --sim-boxes)"},
        {"3", "unknown word '3'"},
        {"--sim-device-code 0x100", "--sim-device-code: '0x100' is not a byte (e.g. 0x86)"},
        {"--sim-box-version 1", "--sim-box-version: '1' is not M.m with parts 0-255"},
        {"--sim-latency 1001", "--sim-latency: '1001' is not a whole number of milliseconds 0-1000"},
        {"--sim-fault box-crc:9", "--sim-fault: unknown simulation fault 'box-crc:9'"},
        // A forgotten value does not swallow the next option.
        {"--sim-dump --sim-latency 3", "--sim-dump needs a value"},
        {"--sim-latency", "--sim-latency needs a value"},
        {"--sim-dump=", "--sim-dump needs a value"},
        {"--sim-esc-in-bootloader=1", "--sim-esc-in-bootloader takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SimOptions options;
        std::string dumpDir, error;
        EXPECT_FALSE(ParseSimWords(SplitSimWords(c.text), &options, &dumpDir, &error));
        // Only a prefix is compared, so a message may carry more after the expected text; an error
        // shorter than that prefix fails the comparison.
        EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error);
    }
}

}  // namespace
}  // namespace kalvi::sim
