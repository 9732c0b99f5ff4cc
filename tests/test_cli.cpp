// kalvi-cli end to end, as a user runs it, on the simulated box.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/journal.h"
#include "box_update/flash_image.h"
#include "cli/console_text.h"
#include "rig.h"

namespace kalvi::test {
namespace {

// Before anything is written, Ctrl-C stops at once, even at a question on
// the terminal, and says so.
TEST(Cli, CtrlCAtAQuestionStopsAtOnceWithNothingWritten) {
    // dump receives the simulated box's flash; state stands in for XDG_STATE_HOME, so the journal
    // lands at state/kalvi/journal.jsonl.
    TempDir dump;
    TempDir state;
    int terminal = -1;
    // The child runs on a pseudo-terminal, so the program sees a terminal and asks its question
    // instead of answering no as it does without one.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        const std::string image = std::string(KALVI_TEST_DATA) + "/sdcc-fw.ihx";
        // A box at version 3.0 and an image at 1.2 make the replace question appear before
        // anything is written.
        execl(KALVI_CLI_PATH, KALVI_CLI_PATH, "--simulate", "--sim-box-version", "3.0", "--sim-dump",
              dump.path().c_str(), "box-update", image.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit leaves the forked copy without running the test
        // process's exit handlers.
        _exit(127);
    }
    std::string seen;
    // Polls the terminal in 10 ms slices, up to 1000 of them, appending what arrives to seen; a
    // read of nothing or an error means the terminal has closed, so the loop stops early.
    auto readUntil = [&](const char* text) {
        for (int i = 0; i < 1000 && seen.find(text) == std::string::npos; ++i) {
            pollfd p{terminal, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            char buffer[512];
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        return seen.find(text) != std::string::npos;
    };
    // The signal must land while the question waits, so the prompt is awaited first.
    ASSERT_TRUE(readUntil("[y/n] ")) << seen;
    // SIGINT is what Ctrl-C sends.
    kill(pid, SIGINT);
    int status = 0;
    // Up to 500 waits of 10 ms, about five seconds, for the child to end on its own.
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10 * 1000);
    // Drains what the program wrote on its way out; if it has ended, the read fails and the loop
    // stops.
    readUntil("nothing was written");
    // Still running means the question swallowed Ctrl-C; the child is killed so the test cannot
    // hang.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "still waiting for an answer after Ctrl-C: " << seen;
    }
    close(terminal);
    ASSERT_TRUE(WIFEXITED(status)) << seen;
    // 130 is the shell's status for a stop by SIGINT, 128 plus its number 2.
    EXPECT_EQ(WEXITSTATUS(status), 130) << seen;
    EXPECT_NE(seen.find("stopped; nothing was written to the program box"), std::string::npos) << seen;
    // Nothing was written, so no warning about an ESC needing a new update may appear.
    EXPECT_EQ(seen.find("needing a new update"), std::string::npos) << seen;
    // The flash as the simulated box had it: erased, untouched.
    const std::string flash = Slurp(dump.PathOf("box-flash.bin"));
    // The whole 64 KB flash is dumped; page 10, bytes 5120 to 5631, is still all 0xFF.
    ASSERT_EQ(flash.size(), 65536u);
    EXPECT_EQ(flash.substr(10 * 512, 512), std::string(512, '\xFF'));
    // Stopped, as the user was told; not a question answered no.
    const JournalReading journal = ReadJournal(state.PathOf("kalvi/journal.jsonl"), 0);
    // Exactly one record, marked stopped, with the words the user saw.
    ASSERT_EQ(journal.records.size(), 1u) << journal.problem;
    EXPECT_EQ(journal.records[0].result, JOURNAL_STOPPED);
    EXPECT_EQ(journal.records[0].message, "stopped; nothing was written to the program box");
}

// rc is -1 when the program did not exit on its own.
struct Result {
    int rc;
    std::string out, err;
};

// env: assignments put before the command ("LANGUAGE=zh_CN ").
Result Cli(const std::string& args, const std::string& env = "") {
    TempFile out(""), err("");
    // The shell sends stdout and stderr to two files and reads stdin from /dev/null, so the
    // program runs with no terminal: questions are answered no and progress comes as plain lines.
    std::string command = env + std::string(KALVI_CLI_PATH) + " " + args + " >" + out.path() + " 2>" + err.path() + " </dev/null";
    // std::system returns a wait status; a run ended by a signal reports -1.
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out.path()), Slurp(err.path())};
}

// A named pipe in a folder of its own. Nobody writes to it; should the
// code under test open it as a file and block, a watchdog sets it free
// after a few seconds, and Rescued() tells.
class Fifo {
public:
    // Makes the pipe with mode 0600 and starts the watchdog at once.
    explicit Fifo(const std::string& suffix);
    ~Fifo();
    const std::string& path() const { return m_path; }
    // The path without its suffix.
    std::string Stem() const { return m_path.substr(0, m_path.size() - m_suffix.size()); }
    // True once the watchdog found a reader waiting on the pipe and let it go.
    bool Rescued() const { return m_rescued; }

private:
    TempDir m_dir;
    std::string m_suffix;
    std::string m_path;
    // Set by the destructor to stop the watchdog's loops.
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_rescued{false};
    // Joined in the destructor before any member goes away.
    std::thread m_watchdog;
};

// m_dir is declared before m_suffix and m_path, so it already exists when m_path asks it for a
// path; reordering the members would break this.
Fifo::Fifo(const std::string& suffix) : m_suffix(suffix), m_path(m_dir.PathOf("pipe" + suffix)) {
    // Without the pipe every test built on it would prove nothing, so the process stops.
    if (mkfifo(m_path.c_str(), 0600) != 0) std::abort();
    m_watchdog = std::thread([this] {
        // Waits up to 50 times 100 ms, five seconds, before stepping in; a program that refuses
        // the pipe at once has ended by then and m_done is set.
        for (int i = 0; i < 50 && !m_done; ++i) usleep(100 * 1000);
        // Every open that blocks from now on gets a writer that leaves at
        // once, so the reader sees an empty pipe and the test can end.
        while (!m_done) {
            // A non-blocking open for writing on a named pipe fails unless a reader has it open,
            // so success means the program under test is stuck reading it.
            int fd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                m_rescued = true;
                // Closing the writer at once gives the reader end of file.
                close(fd);
            }
            // Tries again every 10 ms until the destructor calls it off.
            usleep(10 * 1000);
        }
    });
}

// Stops the watchdog before the folder holding the pipe goes away.
Fifo::~Fifo() {
    m_done = true;
    m_watchdog.join();
}

// A path in the test data folder.
std::string Data(const char* name) { return std::string(KALVI_TEST_DATA) + "/" + name; }


// The box's version 2.3 shows as EE020300; the lamps line reports all three lamps.
TEST(Cli, InfoShowsTheBoxAndTheEsc) {
    Result r = Cli("--simulate --sim-device-code 0x84 --sim-box-version 2.3 info");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("program box version: EE020300"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("device code 0x84 (C8051F34x), firmware version 2.3, signature page 124"), std::string::npos);
    EXPECT_NE(r.out.find("ESC version: B460205"), std::string::npos);
    EXPECT_NE(r.out.find("lamps: program box off, ESC on, USB on"), std::string::npos);
}

TEST(Cli, ABoxThatCanBeOpenedAfterAWhileIsTakenWithoutARestart) {
    // box-locked:2 refuses the open for a short while; the program says why, waits, and then reads
    // the box's default version EE010000.
    Result r = Cli("--simulate --sim-fault box-locked:2 info");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("cannot be opened: no permission"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("program box version: EE010000"), std::string::npos) << r.out;
    // Never openable within the wait: said plainly, with why, in text and
    // in JSON.
    Result locked = Cli("--simulate --sim-fault box-locked:100 info");
    EXPECT_EQ(locked.rc, 1);
    EXPECT_NE(locked.err.find("The program box was found but cannot be opened: no permission"), std::string::npos)
        << locked.err;
    Result json = Cli("--simulate --sim-fault box-locked:100 info --json");
    EXPECT_EQ(json.rc, 1);
    EXPECT_NE(json.out.find("\"reason\": \"The program box was found but cannot be opened: no permission"),
              std::string::npos)
        << json.out;
}

TEST(Cli, SimulatedLatencyIsTakenAndRefusedOutOfRange) {
    EXPECT_EQ(Cli("--simulate --sim-latency 20 info").rc, 0);
    // Above 1000, negative, or not a number: each is a usage error.
    for (const char* bad : {"1001", "-1", "fast"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Cli(std::string("--simulate --sim-latency ") + bad + " info").rc, 2);
    }
}

TEST(Cli, UsageErrorsExitWithTwo) {
    // Each ends with status 2: no subcommand, a subcommand without its file, an unknown or refused
    // fault, a device code of 0x1FF, and --yes with --no.
    for (const char* args : {"", "--simulate", "frobnicate", "box-update", "--sim-fault nonsense --simulate info",
                             "--sim-fault box-unplug:5 --simulate info", "--sim-fault esc-no-ack:0 --simulate info", "--sim-fault box-locked:0 --simulate info",
                             "--sim-device-code 0x1FF --simulate info", "--yes --no --simulate info"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(Cli(args).rc, 2);
    }
    // Help is no error: status 0, and it names the subcommands.
    Result help = Cli("--help");
    EXPECT_EQ(help.rc, 0);
    EXPECT_NE(help.out.find("box-update"), std::string::npos);
}

TEST(Cli, BoxUpdateFlashesAToolchainImageExactly) {
    // Replies that land in a later read window must not change a byte.
    for (auto [crlf, latency] : {std::pair{false, 0}, std::pair{true, 3}}) {
        SCOPED_TRACE(crlf ? "CR LF" : "LF");
        SCOPED_TRACE(latency);
        std::string text = Slurp(Data("full-64k.hex"));
        if (crlf) {
            std::string converted;
            // Puts a CR before each LF, turning the file into CR LF lines.
            for (char c : text) {
                if (c == '\n') converted += '\r';
                converted += c;
            }
            text = converted;
        }
        TempFile image(text, ".hex");
        TempDir dump;
        // --yes answers any question; --sim-dump makes the simulated box write its flash to the
        // folder.
        Result r = Cli("--simulate --yes --sim-latency " + std::to_string(latency) + " --sim-dump " + dump.path() +
                       " box-update " + image.path());
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_NE(r.out.find("Successfully Loaded Image"), std::string::npos);
        // Progress goes to stderr, leaving stdout for the result.
        EXPECT_NE(r.err.find("100%"), std::string::npos) << "progress on stderr";

        // The expected image comes from the same reader: PrepareImage sets it up, ReadHexImage
        // fills the bytes and marks the pages used.
        FlashImage expected;
        PageFlags used;
        PrepareImage(expected, used);
        ASSERT_TRUE(ReadHexImage(image.path(), expected, used).ok);
        std::string flash = Slurp(dump.path() + "/box-flash.bin");
        ASSERT_EQ(flash.size(), FLASH_SIZE);
        // Only the pages the image uses are compared, from the first application page on.
        for (int page = APP_FIRST_PAGE; page < PAGE_FLAG_COUNT; ++page) {
            if (!used[static_cast<std::size_t>(page)]) continue;
            for (DWORD i = 0; i < FLASH_PAGE_SIZE; ++i) {
                // For example, page 10 byte 3 is address 10 * 512 + 3 = 5123.
                std::size_t a = page * FLASH_PAGE_SIZE + i;
                ASSERT_EQ(static_cast<BYTE>(flash[a]), expected[a]) << "address " << a;
            }
        }
        // The first byte lies in the bootloader's pages and must keep the simulator's value.
        EXPECT_EQ(static_cast<BYTE>(flash[0]), 3) << "the bootloader's pages are untouched";
    }
}

TEST(Cli, BoxUpdateFaultsEndWithTheirMessage) {
    struct Case {
        const char* fault;
        const char* message;
    } cases[] = {
        {"box-silent", "CRC Mismatch on Page 10"},
        {"box-crc:124", "CRC Mismatch on Page 124"},
        {"box-unplug:10", "Error Writing Page 124"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Result r = Cli(std::string("--simulate --yes --sim-fault ") + c.fault + " box-update " + Data("sdcc-fw.ihx"));
        EXPECT_EQ(r.rc, 1);
        // The whole ending must match: the fault, the failure line, the advice line, then the
        // indented reason.
        std::string tail = std::string("kalvi-cli: ") + c.message +
                           "\nkalvi-cli: Failed to Load Image Properly\nPlease Check Settings and Try Again\n"
                           "  The program box stays in its bootloader until an update succeeds";
        EXPECT_NE(r.err.find(tail), std::string::npos) << r.err;
    }
    // A file the reader refuses, and a downgrade refused without a terminal.
    Result bad = Cli("--simulate --yes box-update " + Data("start-address.hex"));
    EXPECT_EQ(bad.rc, 1);
    EXPECT_NE(bad.err.find("kalvi-cli: Error Getting Data From Hex File\n  Line "), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("start-address record (type 03)"), std::string::npos) << bad.err;
    // Without --yes and with no terminal the downgrade question is answered no, which gives status
    // 3.
    Result no = Cli("--simulate --sim-box-version 3.0 box-update " + Data("sdcc-fw.ihx"));
    EXPECT_EQ(no.rc, 3) << "a declined question has a status of its own";
    EXPECT_NE(no.err.find("replace device firmware version 3.0 with 1.2?\n(no terminal to ask: answered no"),
              std::string::npos)
        << no.err;
}

// Records of sixteen bytes at i * 16, the address cut to sixteen bits, so record 4096 starts again
// at 0x0000; the bytes match Sixteen(i), and the end record closes the file. Two records make
// three lines and 50 bytes.
std::string EscFile(int records) {
    std::string text;
    for (int i = 0; i < records; ++i) {
        HexBuilder b;
        std::vector<BYTE> data(16);
        for (int k = 0; k < 16; ++k) data[static_cast<std::size_t>(k)] = static_cast<BYTE>(i * 13 + k * 5);
        b.Record(0, static_cast<unsigned>(i * 16) & 0xFFFF, data);
        text += b.text;
    }
    return text + ":00000001FF\n";
}

TEST(Cli, EscUpdateDeliversEveryRecord) {
    // 3000 records, so the addresses wrap past 0xFFFF.
    std::string text = EscFile(3000);
    TempFile file(text, ".qx");
    TempDir dump;
    Result r = Cli("--simulate --sim-dump " + dump.path() + " esc-update " + file.path());
    ASSERT_EQ(r.rc, 0) << r.err;
    std::string expected;
    std::istringstream lines(text);
    std::string line;
    // The ESC must receive each line as its colon followed by the decoded bytes: ":00000001FF"
    // arrives as ':' then 00 00 00 01 FF.
    while (std::getline(lines, line)) {
        expected += ':';
        // Steps over the hex digits in pairs after the colon; the bound keeps a final odd digit
        // from being read.
        for (std::size_t i = 1; i + 1 < line.size(); i += 2)
            expected += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    }
    EXPECT_TRUE(Slurp(dump.path() + "/esc-received.bin") == expected);

    // Repair mode with the same file succeeds too.
    Result repair = Cli("--simulate esc-update --repair " + file.path());
    EXPECT_EQ(repair.rc, 0) << repair.err;
}

TEST(Cli, EscUpdateFaultsEndWithTheirMessage) {
    TempFile file(EscFile(10), ".qx");
    struct Case {
        const char* fault;
        const char* message;
    } cases[] = {
        {"esc-silent", "kalvi-cli: Update Error: TX=CMD_BOOTLOADER, RX Error!"},
        {"esc-no-ack:3", "kalvi-cli: 20% Update Error: Data receive error!"},
        {"esc-write-fail:2", "kalvi-cli: 10% Update Error: Data transfer error!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Result r = Cli(std::string("--simulate --sim-fault ") + c.fault + " esc-update " + file.path());
        EXPECT_EQ(r.rc, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A record of the right form whose checksum is wrong: refused before
    // the ESC is asked into its bootloader, the line named.
    std::string text = EscFile(10);
    // The third line starts after the second line feed; end is that line's own line feed.
    const std::size_t third = text.find('\n', text.find('\n') + 1) + 1;
    const std::size_t end = text.find('\n', third);
    // Flips the last checksum digit between '0' and '1', so it always changes while the line keeps
    // its form.
    text[end - 1] = text[end - 1] == '0' ? '1' : '0';
    TempFile damaged(text, ".qx");
    Result r = Cli("--simulate esc-update " + damaged.path());
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("kalvi-cli: Update Error: Update file format error!\n  Line 3: the checksum is"),
              std::string::npos)
        << r.err;
    // Only the last record may go unanswered; one shown at 100% before it
    // is a failure.
    TempFile large(EscFile(1000), ".qx");
    // Eleven hundred is not the count: 1000 records plus the end record, with the no-ack at 993,
    // near the end.
    Result late = Cli("--simulate --sim-fault esc-no-ack:993 esc-update " + large.path());
    EXPECT_EQ(late.rc, 1);
    EXPECT_NE(late.err.find("kalvi-cli: 100% Update Error: Data receive error!"), std::string::npos) << late.err;
}

// Where the user is stuck, the next line says what to do.
TEST(Cli, AnEscLeftInItsBootloaderPointsToRepairMode) {
    TempFile file(EscFile(2), ".qx");
    // An ESC already in its bootloader does not answer; the message points to repair mode.
    Result r = Cli("--simulate --sim-esc-in-bootloader esc-update " + file.path());
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("kalvi-cli: the ESC is not answering\n  An ESC whose update was interrupted"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("esc-update --repair"), std::string::npos) << r.err;
    // An update that stops once the ESC is in its bootloader says the same.
    Result stopped = Cli("--simulate --sim-fault esc-no-ack:2 esc-update " + file.path());
    EXPECT_EQ(stopped.rc, 1);
    EXPECT_NE(stopped.err.find("Data receive error!\n  An ESC whose update was interrupted"), std::string::npos)
        << stopped.err;
}

// Every way a terminal user gets stuck ends with what to type next, never
// with a window's controls; a value the box never reported is never shown
// as its word.
TEST(Cli, EveryDeadEndSaysWhatToTypeNext) {
    TempDir dir;
    const std::string qx = dir.Write("esc.qx", EscFile(2));
    const std::string hex = Data("sdcc-fw.ihx");
    // rc -1 leaves the status unchecked; says must appear in this order, never nowhere.
    struct Case {
        std::string args;
        int rc;
        std::vector<std::string> says;     // on stderr, or stdout for JSON, in order
        std::vector<std::string> never;    // anywhere
    } cases[] = {
        // A box that answers too late has told nothing.
        {"--sim-latency 200 info --json", 1,
         {"\"ok\": false", "\"reason\": \"the program box's bootloader did not answer", "\"bootloader\": null"},
         {"device_code"}},
        {"--sim-latency 200 info", 1, {"did not answer the request for its device code", "\n  Unplug the program box"},
         {"0x00", "firmware version 0.0"}},
        {"--sim-latency 200 --yes box-update " + hex, 1,
         {"Error reading device bootloader version\n  The program box did not answer"}, {"device code 0x00"}},
        // No permission: said once, waited for, then where to look.
        {"--sim-fault box-locked:100 info", 1,
         {"no permission (simulated).\n", "waiting up to 5 seconds", "gave up waiting\n  \"kalvi-cli devices\"",
          "udev rule 60-kalvi-program-box.rules"},
         {"Check the USB cable"}},
        {"--sim-esc-in-bootloader info", 0, {"kalvi-cli esc-update --repair FILE"}, {}},
        {"--sim-fault esc-silent esc-update " + qx, 1,
         {"RX Error!\n  The ESC did not answer", "kalvi-cli esc-update --repair FILE"}, {}},
        {"box-update " + qx, 1, {"not a program box image. Send it to the ESC with \"kalvi-cli esc-update FILE\""}, {}},
        {"esc-update " + hex, 1, {"Update the program box with it: \"kalvi-cli box-update FILE\""}, {}},
        {"--yes --sim-fault box-crc:124 box-update " + hex, 1, {"update it again with \"kalvi-cli box-update FILE\""}, {}},
        // A missing file by its name.
        {"esc-update " + dir.path() + "/missing.qx", 1, {"Read File Error!\n  File " + dir.path() + "/missing.qx: "}, {}},
        {"box-update " + dir.path() + "/missing.hex", 1, {"Cannot open the file " + dir.path() + "/missing.hex: "}, {}},
        // A question answered no.
        {"--no --sim-box-version 3.0 box-update " + hex, 3,
         {"(answered no)\nkalvi-cli: Nothing was written to the program box."}, {}},
        // The diagnosis is of real USB, whatever --simulate says.
        {"devices --json", -1, {"devices looks at the real USB devices only"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Cli("--simulate " + c.args);
        // Only the devices case opts out of the status check.
        if (c.rc >= 0) {
            EXPECT_EQ(r.rc, c.rc) << r.err;
        }
        // stderr comes first in the text searched, then stdout, where the JSON cases answer.
        const std::string all = r.err + r.out;
        std::size_t at = 0;
        // Each phrase is searched from the end of the one before, so the phrases must appear in
        // this order.
        for (const std::string& said : c.says) {
            const std::size_t found = all.find(said, at);
            EXPECT_NE(found, std::string::npos) << said << " not in:\n" << all;
            if (found != std::string::npos) at = found + said.size();
        }
        for (const std::string& word : c.never) EXPECT_EQ(all.find(word), std::string::npos) << word << " in:\n" << all;
        // Words from the window program's controls must never reach a terminal user.
        for (const char* window : {"select PROGRAM BOX", "Select PROGRAM BOX", "select ESC", "Select ESC", "tick REPAIR",
                                   "press UPDATE", "pressing UPDATE"}) {
            EXPECT_EQ(all.find(window), std::string::npos) << window << " in:\n" << all;
        }
    }
}

TEST(Cli, CheckReportsWhatWouldBeSentOrTheFirstFault) {
    // check describes a good image and then says what each update command would do with it.
    Result hex = Cli("check " + Data("sdcc-fw.ihx"));
    EXPECT_EQ(hex.rc, 0);
    // rfind at position 0 equal to 0 means the output starts with these lines.
    EXPECT_EQ(hex.out.rfind("pages with data: 10, 124\ndevice code: 0x86 (C8051F38x, 64 KB)\nfirmware version: "
                            "1.2\nsignature page: 124\nesc-update: refuses it: this is an Intel HEX image",
                            0),
              0u)
        << hex.out;
    EXPECT_NE(hex.out.find("\nbox-update: writes it to a program box of its chip\n"), std::string::npos) << hex.out;
    Result start = Cli("check " + Data("start-address.hex"));
    EXPECT_EQ(start.rc, 1);
    EXPECT_NE(start.err.find("line 16: a start-address record"), std::string::npos) << start.err;

    TempFile qx(EscFile(2), ".qx");
    Result good = Cli("check " + qx.path());
    EXPECT_EQ(good.rc, 0);
    EXPECT_EQ(good.out.rfind("lines: 3\ntransfer size: 50 bytes\nrecords: 3 (2 with data)\naddress range: "
                             "0x0000-0x001F\nesc-update: sends it (3 records, 50 bytes)\nbox-update: refuses it: ",
                             0),
              0u)
        << good.out;
    // A directory and a character device are both refused, by check and by an update.
    for (const char* special : {"/tmp", "/dev/zero"}) {
        SCOPED_TRACE(special);
        EXPECT_EQ(Cli(std::string("check ") + special).rc, 1) << "a HEX check of a non-file ends";
        EXPECT_EQ(Cli(std::string("--simulate esc-update ") + special).rc, 1) << "and so does an update from one";
    }
    // An image that runs past the chip its device code names: nothing of it
    // may reach a box, and check says why.
    TempFile oversized(HexBuilder().Pages({10, 30, 62}).Identity(62, 0x81, 1, 0).Eof().text, ".hex");
    Result big = Cli("check " + oversized.path());
    EXPECT_EQ(big.rc, 1);
    EXPECT_NE(big.err.find("last page with data is 62, but device code 0x81 (C8051F320/1, 16 KB) ends at page 29"),
              std::string::npos)
        << big.err;
    TempDir dump;
    Result refused = Cli("--simulate --yes --sim-device-code 0x81 --sim-dump " + dump.path() + " box-update " +
                         oversized.path());
    EXPECT_EQ(refused.rc, 1);
    EXPECT_NE(refused.err.find("does not fit the chip named by its device code"), std::string::npos) << refused.err;
    const std::string flash = Slurp(dump.path() + "/box-flash.bin");
    ASSERT_EQ(flash.size(), 0x10000u);
    // 0x1400 is 10 * 512, the start of page 10; every byte from there on must still be 0xFF.
    EXPECT_EQ(flash.find_first_not_of('\xFF', 0x1400), std::string::npos) << "nothing written";

    // The text form quotes the bad line and its length: ":00" is three characters.
    TempFile broken(":00\n:0G\n", ".qx");
    Result bad = Cli("check " + broken.path());
    EXPECT_EQ(bad.rc, 1);
    EXPECT_NE(bad.err.find("line 1 is invalid (3 characters): :00"), std::string::npos) << bad.err;
}

TEST(Cli, ANamedPipeIsRefusedAtOnce) {
    // Two checks and two updates, each given a path that is a named pipe.
    for (const char* args : {"check %s.hex", "check %s.qx", "--simulate --yes box-update %s.hex",
                             "--simulate esc-update %s.qx"}) {
        SCOPED_TRACE(args);
        // The pipe's suffix follows the command, so each sees the kind of file it expects.
        const bool qx = std::string(args).find(".qx") != std::string::npos;
        Fifo fifo(qx ? ".qx" : ".hex");
        char command[512];
        // The format's %s takes the stem, so "%s.hex" names the pipe itself.
        std::snprintf(command, sizeof command, args, fifo.Stem().c_str());
        Result r = Cli(command);
        // A rescue means the program opened the pipe and waited on it.
        EXPECT_FALSE(fifo.Rescued()) << "the program blocked on the pipe";
        EXPECT_EQ(r.rc, 1);
        // Only the check commands have their wording checked; the updates just fail.
        if (std::string(args).rfind("check", 0) == 0) {
            EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
        }
    }
}

TEST(Cli, MisplacedOrUnknownWordsAreUsageErrorsThatNameTheProblem) {
    struct Case {
        const char* args;
        const char* says;
    } cases[] = {
        {"bogus", "unknown subcommand 'bogus'"},
        {"--yes bogus", "unknown subcommand 'bogus'"},
        {"--sim-latency 3 info", "--sim-latency needs --simulate"},
        {"--sim-esc-in-bootloader info", "--sim-esc-in-bootloader needs --simulate"},
        {"--simulate --sim-latency 3 --sim-latency 4 info", "--sim-latency was given more than once"},
        {"--simulate --sim-clock fast info", "--sim-clock"},
        {"--simulate --sim-dump /nonexistent-folder info", "--sim-dump"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = Cli(c.args);
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // --version and help both end with status 0 and write to stdout.
    for (const char* args : {"--version", "help"}) {
        SCOPED_TRACE(args);
        Result r = Cli(args);
        EXPECT_EQ(r.rc, 0);
        EXPECT_NE(r.out.find(std::string(args) == "help" ? "Usage: kalvi-cli" : "kalvi-cli 1."), std::string::npos)
            << r.out;
    }
}

// Progress into a file or a pipe: whole lines at each tenth, no carriage
// returns, and the result once, on stdout.
TEST(Cli, ProgressOffATerminalIsPlainLinesAndTheResultShowsOnce) {
    // 200 records give enough progress to see every tenth.
    TempFile qx(EscFile(200), ".qx");
    Result r = Cli("--simulate esc-update " + qx.path());
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    for (const char* tenth : {"kalvi-cli: 0%\n", "kalvi-cli: 50%\n", "kalvi-cli: 100%\n"})
        EXPECT_NE(r.err.find(tenth), std::string::npos) << r.err;
    // Values between the tenths are never printed: 51% must not appear.
    EXPECT_EQ(r.err.find("kalvi-cli: 51%"), std::string::npos) << "one line per tenth";
    EXPECT_EQ(r.out, "Update Successfull!\n");
    // The result goes to stdout only, once.
    EXPECT_EQ(r.err.find("Successfull"), std::string::npos);

    // --quiet leaves stderr empty and keeps the result on stdout.
    Result quiet = Cli("--simulate --quiet box-update " + Data("sdcc-fw.ihx"));
    EXPECT_EQ(quiet.rc, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "Successfully Loaded Image\n");
}

// Reasons behind the system's messages for files it refuses.
TEST(Cli, RefusedUpdateFilesSayWhy) {
    // Each case names the message the system shows and a part of the reason that must follow it.
    TempDir dir;
    struct Case {
        std::string args;
        const char* message;
        const char* reason;
    } cases[] = {
        {"box-update " + dir.Write("empty.hex", ""), "Error Getting Data From Hex File", "before its end-of-file"},
        {"box-update " + dir.path(), "Error Getting Data From Hex File", "Cannot open the file"},
        {"esc-update " + dir.path() + "/missing.qx", "Read File Error!", "No such file"},
        {"esc-update " + dir.Write("none.qx", "hello\n"), "Update Error: Update file format error!",
         "Line 1: the line starts with 'h' instead of ':'"},
        {"esc-update " + dir.Write("bad.qx", ":0400000001020304F2\nxyz\n:00000001FF\n"), "Update Error: Update file format error!",
         "Line 2: the line starts with 'x' instead of ':'"},
        {"esc-update " + dir.Write("odd.qx", ":0400000001020304F2\n:00G1\n:00000001FF\n"), "Update Error: Update file format error!",
         "Line 2: column 4 holds 'G'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = Cli("--simulate --yes " + c.args);
        EXPECT_EQ(r.rc, 1);
        const std::size_t at = r.err.find(c.message);
        ASSERT_NE(at, std::string::npos) << r.err;
        // The reason starts on an indented line after the message; the search from there keeps a
        // reason elsewhere from counting.
        const std::size_t next = r.err.find("\n  ", at);
        ASSERT_NE(next, std::string::npos) << "the reason follows on the next line: " << r.err;
        EXPECT_NE(r.err.find(c.reason, next), std::string::npos) << r.err;
    }
}

// The first Ctrl-C of an update only warns; the second ends the run with
// its own status, the device closed on the way out. A request no user typed
// (SIGTERM) stops it there at once. Either way the journal says the run was
// stopped, with what the user was told.
TEST(Cli, CtrlCTwiceStopsAnUpdateWithAWarningFirst) {
    // With --all, the requests stop every box's run.
    const struct {
        const char* name;
        std::vector<int> signals;
        int boxes;
    } cases[] = {{"Ctrl-C twice", {SIGINT, SIGINT}, 1}, {"SIGTERM", {SIGTERM}, 1},
                 {"Ctrl-C twice, three boxes", {SIGINT, SIGINT}, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A file of 3000 records keeps the run going while the signals arrive.
        TempFile qx(EscFile(3000), ".qx");
        TempFile err("");
        TempDir state;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // stderr goes to a file the parent reads; stdin and stdout go to /dev/null, so there
            // is no terminal and progress comes as the plain lines waited for below.
            const int fd = open(err.path().c_str(), O_WRONLY | O_TRUNC);
            dup2(fd, 2);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            // The journal goes to this case's own state folder.
            setenv("XDG_STATE_HOME", state.path().c_str(), 1);
            const std::string boxes = std::to_string(c.boxes);
            if (c.boxes > 1)
                execl(KALVI_CLI_PATH, KALVI_CLI_PATH, "--simulate", "--sim-clock", "real", "--sim-boxes", boxes.c_str(),
                      "esc-update", "--all", qx.path().c_str(), static_cast<char*>(nullptr));
            else
                execl(KALVI_CLI_PATH, KALVI_CLI_PATH, "--simulate", "--sim-clock", "real", "esc-update",
                      qx.path().c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Reads the file every 10 ms, up to 3000 times, about 30 seconds, until text appears.
        auto waitFor = [&](const char* text) {
            for (int i = 0; i < 3000; ++i) {
                if (Slurp(err.path()).find(text) != std::string::npos) return true;
                usleep(10 * 1000);
            }
            return false;
        };
        EXPECT_TRUE(waitFor(": 10%")) << Slurp(err.path());
        // With two signals the first must only warn and leave the process running: WNOHANG returns
        // 0 while it lives.
        if (c.signals.size() == 2) {
            kill(pid, c.signals[0]);
            EXPECT_TRUE(waitFor("press Ctrl-C again")) << Slurp(err.path());
            EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "still running after the first";
        }
        // The last signal ends the run.
        kill(pid, c.signals.back());
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The program catches the signal and exits itself, with 130 for SIGINT and SIGTERM alike.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by its own exit, not by the signal";
        EXPECT_EQ(WEXITSTATUS(status), 130);
        const std::string text = Slurp(err.path());
        // The warning appears exactly when there was a first Ctrl-C.
        EXPECT_EQ(text.find("stopping now leaves the ESC needing a new update") != std::string::npos,
                  c.signals.size() == 2)
            << text;
        EXPECT_NE(text.find("the ESC needs a new update before it can be used"), std::string::npos) << text;
        EXPECT_NE(text.find("kalvi-cli esc-update --repair FILE"), std::string::npos) << text;
        EXPECT_EQ(text.find("Update Successfull"), std::string::npos);
        const JournalReading journal = ReadJournal(state.PathOf("kalvi/journal.jsonl"), 0);
        // One stopped record for each box.
        ASSERT_EQ(journal.records.size(), static_cast<std::size_t>(c.boxes)) << journal.problem;
        for (const JournalRecord& record : journal.records) {
            EXPECT_EQ(record.result, JOURNAL_STOPPED);
            EXPECT_EQ(record.message, "stopping; the ESC needs a new update before it can be used");
        }
    }
}

// ---- The journal -----------------------------------------------------------

// A journal of the given lines, in a state folder of its own.
class JournalFolder {
public:
    // The kalvi folder always exists; the journal file only when lines are given.
    explicit JournalFolder(const std::string& lines = "") {
        m_dir.Folder("kalvi");
        if (!lines.empty()) m_dir.Write("kalvi/journal.jsonl", lines);
    }
    // A prefix for Cli's env argument, pointing the program at this folder.
    std::string Env() const { return "XDG_STATE_HOME=" + m_dir.path() + " "; }
    std::string Path() const { return m_dir.PathOf("kalvi/journal.jsonl"); }
    const TempDir& Dir() const { return m_dir; }

private:
    TempDir m_dir;
};

// What a file's name holds is shown, never obeyed by the terminal; a
// message is kept in English and shown in the reader's language; --json
// is the same whatever the language.
TEST(Cli, HistoryShowsNamesEscapedAndMessagesInTheReadersLanguage) {
    // The name holds terminal controls: a colour change, a screen clear, and a window title ended
    // by BEL.
    JournalRecord steering{"2024-01-01T00:00:00Z", JOURNAL_TARGET_BOX, "/x/\x1b[31mred\x1b[2J\x1b]0;owned\x07.hex", 1,
                           "", "", "", "", JOURNAL_FAILED, "CRC Mismatch on Page 10", ""};
    // The same record with bytes that are not UTF-8 in its name.
    JournalRecord notUtf8 = steering;
    notUtf8.path = "/x/\xff\xfe.hex";
    JournalFolder journal(JournalLine(steering) + JournalLine(notUtf8));

    const Result text = Cli("history", journal.Env());
    ASSERT_EQ(text.rc, 0) << text.err;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find('\x07'), std::string::npos) << text.out;
    // Control bytes come out as \x escapes, so the terminal shows them instead of obeying them.
    EXPECT_NE(text.out.find("/x/\\x1B[31mred\\x1B[2J\\x1B]0;owned\\x07.hex"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("/x/\\xFF\\xFE.hex"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("message: CRC Mismatch on Page 10"), std::string::npos) << text.out;

    const Result chinese = Cli("history", "LANGUAGE=zh_CN LANG=zh_CN.UTF-8 " + journal.Env());
    // The journal keeps the English message; history shows it in Chinese when asked.
    EXPECT_NE(chinese.out.find("第 10 页 CRC 校验不符"), std::string::npos) << chinese.out;

    const Result json = Cli("history --json", journal.Env());
    const Result chineseJson = Cli("history --json", "LANGUAGE=zh_CN LANG=zh_CN.UTF-8 " + journal.Env());
    ASSERT_EQ(json.rc, 0) << json.err;
    // JSON is the same byte for byte in either language.
    EXPECT_EQ(json.out, chineseJson.out);
    const auto report = nlohmann::json::parse(json.out, nullptr, false, false);
    ASSERT_TRUE(report.is_object()) << json.out;
    ASSERT_EQ(report["entries"].size(), 2u);
    // entries lists the journal newest first: entry 0 is the second record written, entry 1 the
    // first.
    EXPECT_EQ(report["entries"][0]["message"], "CRC Mismatch on Page 10");
    // A name that is not UTF-8 comes as file_bytes, each such byte percent-encoded.
    EXPECT_EQ(report["entries"][0]["file_bytes"], "/x/%FF%FE.hex");
    EXPECT_EQ(report["entries"][1]["file"], steering.path);
}

// Whatever is found in the journal's place, history ends, and soon.
TEST(Cli, HistoryOfAHostileJournalEnds) {
    const JournalRecord record{"2024-01-01T00:00:00Z", JOURNAL_TARGET_BOX, "/ok.hex", 1, "", "", "", "",
                               JOURNAL_SUCCESS, "", ""};
    std::string repeatedStart;
    // 16,000 unfinished starts of an object nest deeper and deeper on one line.
    for (int i = 0; i < 16000; ++i) repeatedStart += "{\"time\":";
    const struct {
        const char* name;
        // Puts something in the journal's place before history runs.
        std::function<void(const JournalFolder&)> arrange;
        int rc;
        const char* says;
    } cases[] = {
        {"a link to /dev/zero",
         [](const JournalFolder& j) {
             ASSERT_EQ(symlink("/dev/zero", j.Path().c_str()), 0);
         },
         1, "not a regular file but a character device"},
        {"a named pipe",
         [](const JournalFolder& j) {
             ASSERT_EQ(mkfifo(j.Path().c_str(), 0600), 0);
         },
         1, "not a regular file but a named pipe"},
        {"a line nested 100,000 deep",
         [&](const JournalFolder& j) { j.Dir().Write("kalvi/journal.jsonl", std::string(100000, '[') + "\n" + JournalLine(record)); },
         0, "1 damaged line"},
        {"a record's start repeated 16,000 times",
         [&](const JournalFolder& j) { j.Dir().Write("kalvi/journal.jsonl", repeatedStart + "\n" + JournalLine(record)); },
         0, "1 damaged line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JournalFolder journal;
        c.arrange(journal);
        // A hang ends in the timeout's kill, not in a test that never ends.
        const Result r = Cli("history", journal.Env() + "timeout -s KILL 60 ");
        EXPECT_EQ(r.rc, c.rc) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
        // A damaged line is counted and passed over; the good record after it still appears.
        if (c.rc == 0) {
            EXPECT_NE(r.out.find("/ok.hex"), std::string::npos) << r.out;
        }
    }
}

// The journal is kept beside an update, never in its way: one that cannot
// be written is a warning, and the update's result stands.
TEST(Cli, AJournalThatCannotBeOpenedLeavesTheResultAsItIs) {
    JournalFolder journal;
    // A named pipe in the journal's place cannot be written to as a file.
    ASSERT_EQ(mkfifo(journal.Path().c_str(), 0600), 0);
    const Result r = Cli("--simulate --yes box-update " + Data("sdcc-fw.ihx"), journal.Env() + "timeout -s KILL 60 ");
    // The update still succeeds with status 0; only a warning naming the pipe is added.
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Successfully Loaded Image"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("The update journal could not be written"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("named pipe"), std::string::npos) << r.err;
}

// ---- On a terminal ---------------------------------------------------------

struct OnTerminal {
    // Stays -1 if the fork fails or the program is killed.
    int rc = -1;
    std::string seen;  // stdout and stderr, as the terminal got them
};

// Runs kalvi-cli on a terminal columns wide, with TERM=xterm and the
// environment's variables given as NAME=VALUE (NAME alone unsets it).
OnTerminal RunOnTerminal(int columns, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment = {}) {
    // The terminal is columns wide and 24 rows high.
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid == 0) {
        // The test's own environment must not turn colour off or the USB trace on.
        setenv("TERM", "xterm", 1);
        unsetenv("NO_COLOR");
        unsetenv("KALVI_USB_DEBUG");
        // NAME=VALUE sets a variable, NAME alone removes it.
        for (const std::string& variable : environment) {
            const std::size_t equals = variable.find('=');
            if (equals == std::string::npos) unsetenv(variable.c_str());
            else setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
        }
        // argv[0] is the program's path, followed by the arguments and a closing null.
        std::vector<char*> argv{const_cast<char*>(KALVI_CLI_PATH)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(KALVI_CLI_PATH, argv.data());
        _exit(127);
    }
    OnTerminal result;
    if (pid < 0) return result;
    // Reads until the terminal closes or 3000 empty polls of 10 ms have passed; only empty polls
    // count, so steady output never runs out of time.
    for (int idle = 0; idle < 3000;) {
        pollfd p{terminal, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) {
            ++idle;
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;  // the program has ended and its terminal is gone
        result.seen.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    // Still running after all that: killed, and its status is not an exit.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(terminal);
    result.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// What a terminal shows of its output: escape sequences taken out, every
// carriage return or line feed a new line.
std::vector<std::string> ShownLines(const std::string& seen) {
    // Starts with one empty line to add characters to.
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const char c = seen[i];
        // A CSI sequence, ESC then '[', is skipped up to its final byte in 0x40-0x7E; the loop's
        // own increment steps past that byte.
        if (c == '\033' && i + 1 < seen.size() && seen[i + 1] == '[') {
            i += 2;
            while (i < seen.size() && !(seen[i] >= 0x40 && seen[i] <= 0x7E)) ++i;
        } else if (c == '\r' || c == '\n') {
            // A new line only starts after a non-empty one, so CR LF and the bar's redraws make no
            // empty lines.
            if (!lines.back().empty()) lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    // Drops the empty line a final line feed leaves.
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

// Every word of every line, each followed by one space, so text broken across lines compares equal
// to the same text unbroken.
std::string Joined(const std::vector<std::string>& lines) {
    std::string words;
    for (const std::string& line : lines)
        for (const std::string& word : WordsOf(line)) words += word + " ";
    return words;
}

// Help and messages fit the terminal, broken between words; the
// simulation's options stand apart in the help.
TEST(Cli, HelpAndMessagesFitTheTerminalWithoutBreakingWords) {
    struct Case {
        std::vector<std::string> args;
        const char* says;  // words that must come out whole and in order
    } cases[] = {
        {{"--help"}, "Trace the USB exchange on stderr: every request to the box and why an open"},
        {{"--simulate", "--yes", "--sim-fault", "box-crc:124", "box-update", Data("sdcc-fw.ihx")},
         "The program box stays in its bootloader until an update succeeds: update it again with \"kalvi-cli "
         "box-update FILE\"."},
        {{"--simulate", "--sim-fault", "box-locked:100", "info"},
         "The program box was found but cannot be opened: no permission (simulated)."},
    };
    // Each case at 80 and at 40 columns.
    for (int columns : {80, 40}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args.back() + " at " + std::to_string(columns));
            OnTerminal r = RunOnTerminal(columns, c.args);
            const std::vector<std::string> lines = ShownLines(r.seen);
            // Every shown line is narrower than the terminal, leaving its last column free.
            for (const std::string& line : lines) EXPECT_LT(static_cast<int>(line.size()), columns) << line;
            // The expected words must appear whole and in order, wherever the lines break.
            EXPECT_NE(Joined(lines).find(Joined({c.says})), std::string::npos) << r.seen;
        }
    }
    const std::vector<std::string> help = ShownLines(RunOnTerminal(80, {"--help"}).seen);
    // Starts past the end, so a simulation option listed before any heading fails.
    std::size_t group = help.size();
    for (std::size_t i = 0; i < help.size(); ++i) {
        if (help[i].rfind("Simulation", 0) == 0) group = i;
        // Each line listing a --sim option must come after the simulation heading.
        if (help[i].find("  --sim") == 0 || help[i].find("  --simulate") == 0) {
            EXPECT_GT(i, group) << help[i] << ": not under the simulation's heading";
        }
    }
    EXPECT_LT(group, help.size()) << "no heading of the simulation's options";
}

// Every message, CLI11's own and the window's message boxes included,
// comes under the program's name; the next line says what to do.
TEST(Cli, EveryMessageStartsWithTheProgramsName) {
    TempDir dir;
    // %s is replaced by a folder: none.qx there does not exist, and a folder cannot take a log.
    const char* cases[] = {
        "--nonsense info",
        "bogus",
        "box-update",
        "--sim-latency 3 info",
        "--yes --no --simulate info",
        "--simulate --sim-fault box-locked:2 info",
        "--simulate --sim-fault box-locked:100 info",
        "--simulate --sim-fault esc-silent esc-update %s/none.qx",
        "--simulate --yes --sim-fault box-unplug:10 box-update " KALVI_TEST_DATA "/sdcc-fw.ihx",
        "check " KALVI_TEST_DATA "/start-address.hex",
        "--log %s info",
    };
    for (const char* args : cases) {
        char command[512];
        std::snprintf(command, sizeof command, args, dir.path().c_str());
        SCOPED_TRACE(command);
        Result r = Cli(command);
        // Every case must complain about something.
        ASSERT_FALSE(r.err.empty());
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);) {
            // Indented reasons, blank lines and the "Please Check" advice line are the only lines
            // without the name.
            if (line.empty() || line[0] == ' ' || line.rfind("Please Check", 0) == 0) continue;
            EXPECT_EQ(line.rfind("kalvi-cli: ", 0), 0u) << line;
        }
    }
}

// Errors in red, success in green, on a terminal only; NO_COLOR and a dumb
// terminal have none.
TEST(Cli, ColourOnATerminalUnlessTheUserSaysNo) {
    const std::vector<std::string> fails{"--simulate", "--sim-fault", "box-locked:100", "info"};
    const std::vector<std::string> succeeds{"--simulate", "--quiet", "box-update", Data("sdcc-fw.ihx")};
    struct Case {
        std::vector<std::string> environment;
        bool colour;
    } cases[] = {{{}, true}, {{"NO_COLOR=1"}, false}, {{"TERM=dumb"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment.empty() ? "colour" : c.environment.front());
        OnTerminal failed = RunOnTerminal(80, fails, c.environment);
        EXPECT_EQ(failed.rc, 1);
        // Bold red, 1;31, opens the error line when colour is on.
        EXPECT_EQ(failed.seen.find("\033[1;31mkalvi-cli: the program box") != std::string::npos, c.colour)
            << failed.seen;
        OnTerminal done = RunOnTerminal(80, succeeds, c.environment);
        EXPECT_EQ(done.rc, 0);
        // Bold green, 1;32, opens the success line; the words appear either way.
        EXPECT_EQ(done.seen.find("\033[1;32mSuccessfully Loaded Image") != std::string::npos, c.colour) << done.seen;
        EXPECT_NE(done.seen.find("Successfully Loaded Image"), std::string::npos);
    }
    // Into a file: the words alone.
    Result r = Cli("--simulate --sim-fault box-locked:100 info");
    // stderr into a file carries no escape byte.
    EXPECT_EQ(r.err.find('\033'), std::string::npos) << r.err;
}

// Colour and width come from the terminal the stream shows on; NO_COLOR
// and a dumb terminal take the colour away, a file has neither.
TEST(StyleOf, ATerminalHasWidthAndColourUnlessTheUserSaysNo) {
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = 57;
    size.ws_row = 20;
    // The pseudo-terminal reports 57 columns.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    std::FILE* terminal = fdopen(slave, "w");
    std::FILE* file = std::tmpfile();
    struct Case {
        const char* noColor;
        const char* term;
        bool colour;
    } cases[] = {{nullptr, "xterm", true}, {"1", "xterm", false}, {"", "xterm", true}, {nullptr, "dumb", false}};
    const char* savedNoColor = std::getenv("NO_COLOR");
    const char* savedTerm = std::getenv("TERM");
    // setenv may invalidate what getenv returned, so the old values are copied first.
    const std::string keptNoColor = savedNoColor ? savedNoColor : "", keptTerm = savedTerm ? savedTerm : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.noColor ? c.noColor : "(unset)") + " " + c.term);
        if (c.noColor) setenv("NO_COLOR", c.noColor, 1);
        else unsetenv("NO_COLOR");
        setenv("TERM", c.term, 1);
        // The terminal's width and, under these settings, its colour.
        const cli::TextStyle style = cli::StyleOf(terminal);
        EXPECT_EQ(style.columns, 57);
        EXPECT_EQ(style.colour, c.colour);
        // A file has no width and no colour whatever the settings.
        const cli::TextStyle plain = cli::StyleOf(file);
        EXPECT_EQ(plain.columns, 0);
        EXPECT_FALSE(plain.colour);
    }
    // The environment is put back as it was for the tests that follow.
    if (savedNoColor) setenv("NO_COLOR", keptNoColor.c_str(), 1);
    else unsetenv("NO_COLOR");
    if (savedTerm) setenv("TERM", keptTerm.c_str(), 1);
    else unsetenv("TERM");
    std::fclose(file);
    // Closing the stream closes the terminal's slave side; the master is closed by hand.
    std::fclose(terminal);
    close(master);
}

// The bar fills the terminal but its last column, and keeps its size for
// the whole run.
TEST(Cli, TheProgressBarIsAsWideAsTheTerminalAndSteady) {
    // 400 records redraw the bar many times.
    TempFile qx(EscFile(400), ".qx");
    for (int columns : {80, 40}) {
        SCOPED_TRACE(columns);
        OnTerminal r = RunOnTerminal(columns, {"--simulate", "esc-update", qx.path()});
        ASSERT_EQ(r.rc, 0) << r.seen;
        int bars = 0;
        // Only lines starting with '[' are bars; at 80 columns the closing bracket sits at index
        // 54 (80 - 1 - 5 - 19 - 1), at 40 columns at 14.
        for (const std::string& line : ShownLines(r.seen)) {
            if (line.empty() || line[0] != '[') continue;
            ++bars;
            EXPECT_LT(static_cast<int>(line.size()), columns) << line;
            // [ + bar + ]: the room of " 100%" and of the estimate kept.
            EXPECT_EQ(line.find(']'), static_cast<std::size_t>(columns - 1 - 5 - 19 - 1)) << line;
        }
        // Enough bars must be seen for the width to be judged.
        EXPECT_GT(bars, 5) << r.seen;
    }
}

// A box image for another chip: the refusal keeps its words, and the next
// line names both chips.
TEST(Cli, ADeviceCodeRefusalNamesBothChips) {
    struct Case {
        const char* boxCode;
        const char* details;
    } cases[] = {
        {"0x84", "The file is for device code 0x86 (C8051F38x, 64 KB); this program box has device code 0x84 "
                 "(C8051F34x, 64 KB)."},
        {"0x81", "The file is for device code 0x86 (C8051F38x, 64 KB); this program box has device code 0x81 "
                 "(C8051F320/1, 16 KB)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boxCode);
        TempDir dump;
        // The file names device code 0x86; the simulated box answers with another.
        Result r = Cli(std::string("--simulate --yes --sim-device-code ") + c.boxCode + " --sim-dump " + dump.path() +
                       " box-update " + Data("sdcc-fw.ihx"));
        EXPECT_EQ(r.rc, 1);
        // The refusal's own words stay, and the indented line names both chips.
        EXPECT_NE(r.err.find(std::string("kalvi-cli: The device code in the hex file does not match the selected "
                                         "device!\n  ") + c.details),
                  std::string::npos)
            << r.err;
        const std::string flash = Slurp(dump.PathOf("box-flash.bin"));
        ASSERT_EQ(flash.size(), 0x10000u);
        // 0x1400 is the start of page 10: nothing was written there or after.
        EXPECT_EQ(flash.find_first_not_of('\xFF', 0x1400), std::string::npos) << "nothing written";
    }
}

// --verbose shows the simulated exchange as it shows a real box's, under
// the USB layer's own name; without it, nothing of it.
TEST(Cli, VerboseShowsTheSimulatedExchange) {
    struct Case {
        const char* args;
        bool traced;
    } cases[] = {
        {"--simulate --verbose info", true},
        {"--simulate -v --quiet box-update " KALVI_TEST_DATA "/sdcc-fw.ihx", true},
        {"--simulate info", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = Cli(c.args);
        EXPECT_EQ(r.rc, 0) << r.err;
        for (const char* line : {"kalvi-usb: arrival sim-usb:1-1 (simulated 10C4:EA61)",
                                 "kalvi-usb: open sim-usb:1-1: handle ", "kalvi-usb: write 6 to handle ",
                                 "kalvi-usb: read "}) {
            // Every trace line appears exactly when tracing is on.
            EXPECT_EQ(r.err.find(line) != std::string::npos, c.traced) << line << "\n" << r.err.substr(0, 2000);
        }
    }
    // The variable that turns the USB layer's trace on does the same.
    TempFile out(""), err("");
    // KALVI_USB_DEBUG=1 turns the trace on without --verbose.
    const std::string command = std::string("KALVI_USB_DEBUG=1 ") + KALVI_CLI_PATH + " --simulate info >" + out.path() +
                                " 2>" + err.path();
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_NE(Slurp(err.path()).find("kalvi-usb: write 6 to handle "), std::string::npos);
}

// --log keeps the whole run: the command line, the messages, the result,
// the progress at each tenth (with --quiet too), the USB trace and the
// status; runs are appended, and the terminal's colours and bar stay out
// of it.
TEST(Cli, TheLogKeepsTheWholeRun) {
    TempDir dir;
    const std::string log = dir.PathOf("run.log");
    TempFile qx(EscFile(200), ".qx");
    // --quiet keeps the terminal silent while the log still gets everything.
    Result ok = Cli("--simulate --quiet --log " + log + " esc-update " + qx.path());
    ASSERT_EQ(ok.rc, 0) << ok.err;
    EXPECT_EQ(ok.out, "Update Successfull!\n");
    EXPECT_EQ(ok.err, "") << "the log takes nothing from the terminal";
    // A second run, failing, appended to the same log.
    Result failed = Cli("--simulate --log " + log + " --yes --sim-fault box-crc:124 box-update " + Data("sdcc-fw.ihx"));
    ASSERT_EQ(failed.rc, 1);
    // A third on a terminal, whose colours and bar must stay out of the log.
    OnTerminal shown = RunOnTerminal(80, {"--simulate", "--log", log, "esc-update", qx.path()});
    ASSERT_EQ(shown.rc, 0) << shown.seen;

    const std::string text = Slurp(log);
    std::vector<std::string> runs;
    // Each run starts with a "=== kalvi-cli " header; the text is cut at each one.
    for (std::size_t at = text.find("=== kalvi-cli "); at != std::string::npos;) {
        const std::size_t next = text.find("=== kalvi-cli ", at + 1);
        runs.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    // Appending keeps all three runs.
    ASSERT_EQ(runs.size(), 3u) << text;
    struct Case {
        std::size_t run;
        std::vector<const char*> lines;
    } cases[] = {
        {0, {"\nkalvi-cli --simulate --quiet --log ", "\nprogram: kalvi-cli ", "\nbuild: ", "\nsystem: ",
             "\nlanguage: English\n", "\nUSB layer: simulated program box and ESC\n", "\nkalvi-cli: 10%\n", "\nkalvi-cli: 50%\n",
             "\nkalvi-cli: 100%\n", "\nkalvi-usb: open sim-usb:1-1: handle ", "\nkalvi-usb: write 1 to handle ",
             "\nUpdate Successfull!\n", "\n=== exit status 0\n"}},
        {1, {"\nkalvi-cli: CRC Mismatch on Page 124\n",
             "\n  The program box stays in its bootloader until an update succeeds", "\n=== exit status 1\n"}},
        {2, {"\nkalvi-cli: 50%\n", "\nUpdate Successfull!\n", "\n=== exit status 0\n"}},
    };
    for (const Case& c : cases) {
        for (const char* line : c.lines) {
            SCOPED_TRACE(line);
            EXPECT_NE(runs[c.run].find(line), std::string::npos) << runs[c.run].substr(0, 3000);
        }
        const std::string& run = runs[c.run];
        // The first line feed after the last status line is the run's last byte: nothing follows
        // the status.
        EXPECT_EQ(run.find('\n', run.rfind("\n=== exit status ") + 1), run.size() - 1) << "ends with its status";
    }
    EXPECT_EQ(text.find('\033'), std::string::npos) << "no colour";
    EXPECT_EQ(text.find('\r'), std::string::npos) << "no bar";

    // Somewhere that cannot take a log: said at once, as a usage error.
    Fifo fifo(".log");
    // A folder, a path in a missing folder, and a named pipe each end as a usage error before
    // anything runs.
    for (const std::string& bad : {dir.path(), dir.path() + "/missing/run.log", fifo.path()}) {
        SCOPED_TRACE(bad);
        Result r = Cli("--simulate --log " + bad + " info");
        EXPECT_EQ(r.rc, 2);
        EXPECT_NE(r.err.find("kalvi-cli: --log: '" + bad + "' cannot be written: "), std::string::npos) << r.err;
    }
    // The program never opened the pipe and waited.
    EXPECT_FALSE(fifo.Rescued()) << "the program blocked on the pipe";
}

// The chip table, as text and as JSON.
TEST(Cli, ChipsListsTheChipTable) {
    Result text = Cli("chips");
    EXPECT_EQ(text.rc, 0);
    EXPECT_EQ(text.out,
              "device code 0x81: C8051F320/1, 16 KB flash, last page 29 (the validation signature's)\n"
              "device code 0x82: C8051F326/7, 16 KB flash, last page 29 (the validation signature's)\n"
              "device code 0x83: C8051F34x, 32 KB flash, last page 62 (the validation signature's)\n"
              "device code 0x84: C8051F34x, 64 KB flash, last page 124 (the validation signature's)\n"
              "device code 0x85: C8051F38x, 32 KB flash, last page 62 (the validation signature's)\n"
              "device code 0x86: C8051F38x, 64 KB flash, last page 124 (the validation signature's)\n");
    Result json = Cli("chips --json");
    EXPECT_EQ(json.rc, 0);
    const nlohmann::json report = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << json.out;
    EXPECT_EQ(report.value("ok", false), true);
    ASSERT_EQ(report["chips"].size(), 6u);
    // The last entry is the 64 KB C8051F38x with device code 0x86.
    EXPECT_EQ(report["chips"][5], (nlohmann::json{{"device_code", 0x86}, {"chip", "C8051F38x"}, {"flash_kb", 64},
                                                  {"signature_page", 124}}));
    // JSON on a narrow terminal is still JSON.
    OnTerminal narrow = RunOnTerminal(30, {"chips", "--json"});
    std::string plain;
    // A terminal writes each line feed as CR LF, so the CRs are removed before parsing.
    for (char c : narrow.seen)
        if (c != '\r') plain += c;
    EXPECT_TRUE(nlohmann::json::parse(plain, nullptr, false).is_object()) << narrow.seen;
}

}  // namespace
}  // namespace kalvi::test

namespace kalvi::test {
namespace {

// In Chinese: the same runs, the same exit statuses, the user's language on
// the terminal; --json and LC_ALL=C as scripts expect them.
// glibc's zh_CN locale writes GB2312: the program's UTF-8 words would show
// as garbage there, so such a terminal gets them in English.
TEST(Cli, ALocaleThatCannotShowUtf8GetsEnglish) {
    TempDir locales;
    // Builds a zh_CN locale with the GB2312 charset in a temporary folder.
    const std::string make = "localedef -i zh_CN -f GB2312 " + locales.path() + "/zh_CN >/dev/null 2>&1";
    // Without localedef or the charset, the test has nothing to run on.
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef cannot make a GB2312 zh_CN locale here";
    // LOCPATH points glibc at the folder, so LANG=zh_CN finds the GB2312 locale.
    const Result gb = Cli("--simulate info", "LOCPATH=" + locales.path() + " LANG=zh_CN LANGUAGE=zh_CN ");
    EXPECT_EQ(gb.rc, 0) << gb.err;
    EXPECT_NE(gb.out.find("program box version: EE010000"), std::string::npos) << gb.out;
    // Every byte below 0x80: English only, with no UTF-8 Chinese.
    for (const char c : gb.out + gb.err) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << gb.out << gb.err;
    // A UTF-8 locale, installed or not, gets the Chinese it asks for.
    const Result utf8 = Cli("--simulate info", "LOCPATH=" + locales.path() + " LANG=zh_CN.UTF-8 ");
    EXPECT_NE(utf8.out.find("编程盒版本"), std::string::npos) << utf8.out;
}

TEST(Cli, SpeaksChineseWhereTheUserAsksAndEnglishToScripts) {
    // C.UTF-8 shows any text, so LANGUAGE alone chooses Chinese.
    const std::string chinese = "LANGUAGE=zh_CN LANG=C.UTF-8 ";
    const std::string image = std::string(KALVI_TEST_DATA) + "/sdcc-fw.ihx";
    TempFile qx(EscFile(5), ".qx");
    // The second line is not a record.
    TempFile bad(":020000040000FA\nnot a record\n", ".qx");
    struct Case {
        std::string env, args;
        int rc;
        const char* out;  // expected in stdout
        const char* err;  // expected in stderr
    };
    const Case cases[] = {
        {chinese, "--simulate --yes box-update " + image, 0, "固件映像写入成功", ""},
        {chinese, "--simulate esc-update " + qx.path(), 0, "升级成功！", ""},
        {chinese, "--simulate esc-update " + bad.path(), 1, "", "升级错误：升级文件格式错误！"},
        {chinese, "--simulate --sim-fault box-silent box-update " + image, 1, "", "kalvi-cli: "},
        {chinese, "--help", 0, "显示此帮助并退出", ""},
        {chinese, "--simulate info", 0, "编程盒版本", ""},
        // The parser's own complaints too.
        {chinese, "info --frob", 2, "", "kalvi-cli: 不应出现以下参数：--frob"},
        {chinese, "box-update", 2, "", "kalvi-cli: 缺少 FILE"},
        {chinese, "history -n many", 2, "", "kalvi-cli: 无法转换：-n = many"},
        {"LC_ALL=C LANGUAGE=zh_CN ", "--simulate esc-update " + qx.path(), 0, "Update Successfull!", ""},
    };
    for (const Case& c : cases) {
        const Result r = Cli(c.args, c.env);
        EXPECT_EQ(r.rc, c.rc) << c.env << c.args << "\n" << r.out << r.err;
        // An empty expected string is found at position 0, so it checks nothing.
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.env << c.args << "\n" << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.env << c.args << "\n" << r.err;
    }
    // JSON answers never change with the language.
    const Result english = Cli("--simulate info --json");
    const Result json = Cli("--simulate info --json", chinese);
    EXPECT_EQ(json.rc, 0);
    // The same JSON in Chinese and English.
    EXPECT_EQ(json.out, english.out);
}

// ---- Several program boxes ---------------------------------------------------

// The flash a full update of image leaves: what each box must hold after.
std::string ExpectedFlashPages(const std::string& image, const std::string& flash, std::string* wrong) {
    // Returns an empty string when every used page of flash matches image, otherwise the first
    // difference; wrong is written only on a byte mismatch.
    FlashImage expected;
    PageFlags used;
    PrepareImage(expected, used);
    // An unreadable image or a flash of the wrong size is reported without comparing.
    if (!ReadHexImage(image, expected, used).ok) return "unreadable image";
    if (flash.size() != FLASH_SIZE) return "flash of " + std::to_string(flash.size()) + " bytes";
    for (int page = APP_FIRST_PAGE; page < PAGE_FLAG_COUNT; ++page) {
        if (!used[static_cast<std::size_t>(page)]) continue;
        for (DWORD i = 0; i < FLASH_PAGE_SIZE; ++i) {
            const std::size_t a = page * FLASH_PAGE_SIZE + i;
            if (static_cast<BYTE>(flash[a]) != expected[a]) {
                *wrong = "address " + std::to_string(a);
                return *wrong;
            }
        }
    }
    return {};
}

// Box n's dump folder, under the ID sim-usb:1-n.
std::string BoxFolder(const TempDir& dump, int n) { return dump.path() + "/sim-usb_1-" + std::to_string(n); }

// Which box a command takes when several are attached: the one named, a
// clear error for a name that is not there, and never a guess for an
// update.
TEST(Cli, SeveralBoxesAreListedChosenByIdAndNeverGuessed) {
    Result list = Cli("--simulate --sim-boxes 3 boxes");
    EXPECT_EQ(list.rc, 0) << list.err;
    for (const char* id : {"sim-usb:1-1", "sim-usb:1-2", "sim-usb:1-3"})
        EXPECT_NE(list.out.find(std::string(id) + "  firmware "), std::string::npos) << list.out;
    // @2 applies the fault to box 2 alone.
    Result json = Cli("--simulate --sim-boxes 2 --sim-fault box-locked:100@2 boxes --json");
    EXPECT_EQ(json.rc, 0) << json.err;
    const auto boxes = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(boxes.is_object()) << json.out;
    ASSERT_EQ(boxes["boxes"].size(), 2u) << json.out;
    EXPECT_EQ(boxes["boxes"][0]["id"], "sim-usb:1-1");
    EXPECT_EQ(boxes["boxes"][0]["opens"], true);
    // Box 2 is listed but cannot be opened; its problem is given as a string.
    EXPECT_EQ(boxes["boxes"][1]["opens"], false) << "a box held for want of permission";
    EXPECT_TRUE(boxes["boxes"][1]["problem"].is_string());

    struct Case {
        const char* args;
        int rc;
        const char* said;  // on stderr
        // The box whose flash must show written data; 0 for none.
        int written;       // the box whose flash changed; 0: none
    } cases[] = {
        {"--device sim-usb:1-2 box-update", 0, "", 2},
        {"box-update", 2, "2 program boxes are attached (sim-usb:1-1, sim-usb:1-2): nothing was written\n"
                          "  Name one with --device ID, or update every one with --all.", 0},
        {"esc-update", 2, "2 program boxes are attached (sim-usb:1-1, sim-usb:1-2)", 0},
        {"--device 1-9 box-update", 1, "no program box '1-9' is attached (attached: sim-usb:1-1, sim-usb:1-2)", 0},
        {"--device 1-9 info", 1, "no program box '1-9' is attached", 0},
        // An ID given with terminal controls is shown, not obeyed.
        {"--device \x1B[2J1-9 info", 1, "no program box '\\x1B[2J1-9' is attached", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        JournalFolder state;
        TempDir dump;
        // ESC cases take a .qx file, the others the program box image.
        const bool esc = std::string(c.args).find("esc-update") != std::string::npos;
        TempFile escFile(EscFile(3), ".qx");
        const std::string file = esc ? escFile.path() : Data("sdcc-fw.ihx");
        // The info commands take no file.
        Result r = Cli("--simulate --sim-boxes 2 --yes --sim-dump " + dump.path() + " " + c.args + " " +
                           (std::string(c.args).find("info") != std::string::npos ? "" : file),
                       state.Env());
        EXPECT_EQ(r.rc, c.rc) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        for (int n = 1; n <= 2; ++n) {
            const std::string flash = Slurp(BoxFolder(dump, n) + "/box-flash.bin");
            ASSERT_EQ(flash.size(), FLASH_SIZE) << n;
            // The first 16 bytes of the first application page stay 0xFF on every box but the
            // written one.
            EXPECT_EQ(flash.substr(APP_FIRST_PAGE * FLASH_PAGE_SIZE, 16) == std::string(16, '\xFF'), n != c.written)
                << "box " << n;
            // No ESC receives anything in any of these cases.
            EXPECT_EQ(Slurp(BoxFolder(dump, n) + "/esc-received.bin"), "") << "box " << n;
        }
        const JournalReading journal = ReadJournal(state.Path(), 0);
        // A journal record only for the one written box.
        ASSERT_EQ(journal.records.size(), c.written != 0 ? 1u : 0u);
        if (c.written != 0) {
            EXPECT_EQ(journal.records[0].device, "sim-usb:1-2");
        }
    }

    // info shows every box, each under its ID.
    Result info = Cli("--simulate --sim-boxes 2 info");
    EXPECT_EQ(info.rc, 0) << info.err;
    // Each box gets its own heading, and the ESC's version follows the second.
    const std::size_t first = info.out.find("program box sim-usb:1-1:");
    const std::size_t second = info.out.find("program box sim-usb:1-2:");
    ASSERT_NE(first, std::string::npos) << info.out;
    ASSERT_NE(second, std::string::npos) << info.out;
    EXPECT_NE(info.out.find("ESC version:", second), std::string::npos) << info.out;
    Result infoJson = Cli("--simulate --sim-boxes 2 info --json");
    const auto infos = nlohmann::json::parse(infoJson.out, nullptr, false);
    ASSERT_TRUE(infos.is_object()) << infoJson.out;
    ASSERT_EQ(infos["boxes"].size(), 2u);
    EXPECT_EQ(infos["boxes"][1]["id"], "sim-usb:1-2");
    EXPECT_EQ(infos["boxes"][1]["ok"], true);
}

// --all: every box at once; a fault on one (a wrong CRC, a box pulled out
// half way, a bootloader that falls silent) spares the others, which end
// byte-exact; one journal record per box; 0 only when all succeeded.
TEST(Cli, AllUpdatesEveryBoxAndOneBoxsFaultSparesTheOthers) {
    const std::string image = Data("full-64k.hex");
    struct Case {
        int boxes;
        const char* faults;
        int failing;  // 0: none
        const char* message;
    } cases[] = {
        {3, "", 0, ""},
        {2, "--sim-fault box-crc:40@2", 2, "sim-usb:1-2: CRC Mismatch on Page 40"},
        {3, "--sim-fault box-unplug:20@3", 3, "sim-usb:1-3: Error Writing Page 21"},
        {3, "--sim-fault box-silent@1 --sim-latency 2", 1, "sim-usb:1-1: CRC Mismatch on Page 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        JournalFolder state;
        TempDir dump;
        Result r = Cli("--simulate --yes --sim-boxes " + std::to_string(c.boxes) + " " + c.faults + " --sim-dump " +
                           dump.path() + " box-update --all " + image,
                       state.Env());
        EXPECT_EQ(r.rc, c.failing == 0 ? 0 : 1) << r.err;
        // One failing box of two gives "1 of 2 program boxes updated".
        const std::string count = std::to_string(c.boxes - (c.failing != 0)) + " of " + std::to_string(c.boxes) +
                                  " program boxes updated\n";
        EXPECT_NE(r.out.find(count), std::string::npos) << r.out;
        if (c.failing != 0) {
            EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
            EXPECT_NE(r.err.find(std::string("kalvi-cli: ") + c.message), std::string::npos) << r.err;
        }
        const JournalReading journal = ReadJournal(state.Path(), 0);
        ASSERT_EQ(journal.records.size(), static_cast<std::size_t>(c.boxes)) << journal.problem;
        for (int n = 1; n <= c.boxes; ++n) {
            SCOPED_TRACE(n);
            const std::string id = "sim-usb:1-" + std::to_string(n);
            std::string wrong;
            const std::string fault = ExpectedFlashPages(image, Slurp(BoxFolder(dump, n) + "/box-flash.bin"), &wrong);
            // Every box but the failing one holds the image exactly.
            EXPECT_EQ(fault.empty(), n != c.failing) << fault;
            if (n != c.failing) {
                EXPECT_NE(r.out.find(id + ": Successfully Loaded Image"), std::string::npos) << r.out;
            }
            int records = 0;
            for (const JournalRecord& record : journal.records) {
                if (record.device != id) continue;
                ++records;
                EXPECT_EQ(record.result, n == c.failing ? JOURNAL_FAILED : JOURNAL_SUCCESS);
                // Every record carries the digest of the same file.
                EXPECT_EQ(record.sha256, journal.records[0].sha256) << "every box from the same bytes";
            }
            EXPECT_EQ(records, 1);
        }
    }
}

TEST(Cli, AllSendsTheUpdateFileToEveryEsc) {
    const std::string text = EscFile(40);
    TempFile file(text, ".qx");
    TempDir dump;
    JournalFolder state;
    // The third ESC stops acknowledging at record 7; the first two must receive every byte.
    Result r = Cli("--simulate --sim-boxes 3 --sim-fault esc-no-ack:7@3 --sim-dump " + dump.path() +
                       " esc-update --all " + file.path(),
                   state.Env());
    EXPECT_EQ(r.rc, 1) << r.err;
    EXPECT_NE(r.out.find("2 of 3 ESCs updated\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("sim-usb:1-3: "), std::string::npos) << r.out;
    const std::string received = Slurp(BoxFolder(dump, 1) + "/esc-received.bin");
    EXPECT_FALSE(received.empty());
    EXPECT_TRUE(Slurp(BoxFolder(dump, 2) + "/esc-received.bin") == received);
    // The third received something other than the full file.
    EXPECT_NE(Slurp(BoxFolder(dump, 3) + "/esc-received.bin"), received);
    EXPECT_EQ(ReadJournal(state.Path(), 0).records.size(), 3u);
}

// The file is judged before any box is touched: a file one box would
// refuse is refused for all, with nothing sent anywhere; and --all goes
// with neither a box's name nor a dry run.
TEST(Cli, AllRefusesABadFileBeforeAnyBoxAndMisusedOptions) {
    // A program box image saved as an ESC update file.
    TempFile boxImageAsEsc(Slurp(Data("sdcc-fw.ihx")), ".qx");
    struct Case {
        std::string args;
        int rc;
        const char* said;
    } cases[] = {
        {"box-update --all " + Data("start-address.hex"), 1, "kalvi-cli: Error Getting Data From Hex File\n  Line "},
        {"esc-update --all " + boxImageAsEsc.path(), 1, "This file is a program box image, not an ESC update file."},
        {"box-update --all /nonexistent/kalvi.hex", 1, "kalvi-cli: Error Getting Data From Hex File"},
        {"--device sim-usb:1-1 box-update --all " + Data("sdcc-fw.ihx"), 2, "--all and --device exclude each other"},
        {"box-update --all -n " + Data("sdcc-fw.ihx"), 2, "--all and --dry-run exclude each other"},
        {"--sim-fault box-crc:40@3 box-update " + Data("sdcc-fw.ihx"), 2, "names box 3, but --sim-boxes attaches 2"},
        {"--sim-fault box-crc:40@0 box-update " + Data("sdcc-fw.ihx"), 2, "names no box 1-16 after '@'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        TempDir dump;
        JournalFolder state;
        Result r = Cli("--simulate --yes --sim-boxes 2 --sim-dump " + dump.path() + " " + c.args, state.Env());
        EXPECT_EQ(r.rc, c.rc) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // Only files refused with status 1 are checked for untouched boxes; usage errors end
        // earlier.
        for (int n = 1; n <= 2 && c.rc == 1; ++n) {
            const std::string flash = Slurp(BoxFolder(dump, n) + "/box-flash.bin");
            EXPECT_EQ(flash.substr(APP_FIRST_PAGE * FLASH_PAGE_SIZE, 16), std::string(16, '\xFF')) << n;
            EXPECT_EQ(Slurp(BoxFolder(dump, n) + "/esc-received.bin"), "") << n;
        }
        // No case leaves a journal record.
        EXPECT_EQ(ReadJournal(state.Path(), 0).records.size(), 0u);
    }
    Result many = Cli("--simulate --sim-boxes 17 boxes");
    EXPECT_EQ(many.rc, 2);
    // 17 boxes is outside 1-16: a usage error.
    EXPECT_NE(many.err.find("--sim-boxes: '17' is not a number of boxes 1-16"), std::string::npos) << many.err;
}

}  // namespace
}  // namespace kalvi::test
