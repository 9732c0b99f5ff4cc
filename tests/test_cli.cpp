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

#include "box_update/flash_image.h"
#include "rig.h"

namespace kalvi::test {
namespace {

// Before anything is written, Ctrl-C stops at once, even at a question on
// the terminal, and says so.
TEST(Cli, CtrlCAtAQuestionStopsAtOnceWithNothingWritten) {
    TempDir dump;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string image = std::string(KALVI_TEST_DATA) + "/sdcc-fw.ihx";
        execl(KALVI_CLI_PATH, KALVI_CLI_PATH, "--simulate", "--sim-box-version", "3.0", "--sim-dump",
              dump.path().c_str(), "box-update", image.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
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
    ASSERT_TRUE(readUntil("[y/n] ")) << seen;
    kill(pid, SIGINT);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10 * 1000);
    readUntil("nothing was written");
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "still waiting for an answer after Ctrl-C: " << seen;
    }
    close(terminal);
    ASSERT_TRUE(WIFEXITED(status)) << seen;
    EXPECT_EQ(WEXITSTATUS(status), 130) << seen;
    EXPECT_NE(seen.find("stopped; nothing was written to the program box"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("needing a new update"), std::string::npos) << seen;
    // The flash as the simulated box had it: erased, untouched.
    const std::string flash = Slurp(dump.PathOf("box-flash.bin"));
    ASSERT_EQ(flash.size(), 65536u);
    EXPECT_EQ(flash.substr(10 * 512, 512), std::string(512, '\xFF'));
}

struct Result {
    int rc;
    std::string out, err;
};

Result Cli(const std::string& args) {
    TempFile out(""), err("");
    std::string command = std::string(KALVI_CLI_PATH) + " " + args + " >" + out.path() + " 2>" + err.path() + " </dev/null";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out.path()), Slurp(err.path())};
}

// A named pipe in a folder of its own. Nobody writes to it; should the
// code under test open it as a file and block, a watchdog sets it free
// after a few seconds, and Rescued() tells.
class Fifo {
public:
    explicit Fifo(const std::string& suffix);
    ~Fifo();
    const std::string& path() const { return m_path; }
    // The path without its suffix.
    std::string Stem() const { return m_path.substr(0, m_path.size() - m_suffix.size()); }
    bool Rescued() const { return m_rescued; }

private:
    TempDir m_dir;
    std::string m_suffix;
    std::string m_path;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_rescued{false};
    std::thread m_watchdog;
};

Fifo::Fifo(const std::string& suffix) : m_suffix(suffix), m_path(m_dir.PathOf("pipe" + suffix)) {
    if (mkfifo(m_path.c_str(), 0600) != 0) std::abort();
    m_watchdog = std::thread([this] {
        for (int i = 0; i < 50 && !m_done; ++i) usleep(100 * 1000);
        // Every open that blocks from now on gets a writer that leaves at
        // once, so the reader sees an empty pipe and the test can end.
        while (!m_done) {
            int fd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                m_rescued = true;
                close(fd);
            }
            usleep(10 * 1000);
        }
    });
}

Fifo::~Fifo() {
    m_done = true;
    m_watchdog.join();
}

std::string Data(const char* name) { return std::string(KALVI_TEST_DATA) + "/" + name; }


TEST(Cli, InfoShowsTheBoxAndTheEsc) {
    Result r = Cli("--simulate --sim-device-code 0x84 --sim-box-version 2.3 info");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("program box version: EE020300"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("device code 0x84 (C8051F34x), firmware version 2.3, signature page 124"), std::string::npos);
    EXPECT_NE(r.out.find("ESC version: B460205"), std::string::npos);
    EXPECT_NE(r.out.find("lamps: program box off, ESC on, USB on"), std::string::npos);
}

TEST(Cli, ABoxThatCanBeOpenedAfterAWhileIsTakenWithoutARestart) {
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
    for (const char* bad : {"1001", "-1", "fast"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Cli(std::string("--simulate --sim-latency ") + bad + " info").rc, 2);
    }
}

TEST(Cli, UsageErrorsExitWithTwo) {
    for (const char* args : {"", "--simulate", "frobnicate", "box-update", "--sim-fault nonsense --simulate info",
                             "--sim-fault box-unplug:5 --simulate info", "--sim-fault esc-no-ack:0 --simulate info", "--sim-fault box-locked:0 --simulate info",
                             "--sim-device-code 0x1FF --simulate info", "--yes --no --simulate info"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(Cli(args).rc, 2);
    }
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
            for (char c : text) {
                if (c == '\n') converted += '\r';
                converted += c;
            }
            text = converted;
        }
        TempFile image(text, ".hex");
        TempDir dump;
        Result r = Cli("--simulate --yes --sim-latency " + std::to_string(latency) + " --sim-dump " + dump.path() +
                       " box-update " + image.path());
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_NE(r.out.find("Successfully Loaded Image"), std::string::npos);
        EXPECT_NE(r.err.find("100%"), std::string::npos) << "progress on stderr";

        FlashImage expected;
        PageFlags used;
        PrepareImage(expected, used);
        ASSERT_TRUE(ReadHexImage(image.path(), expected, used).ok);
        std::string flash = Slurp(dump.path() + "/box-flash.bin");
        ASSERT_EQ(flash.size(), FLASH_SIZE);
        for (int page = APP_FIRST_PAGE; page < PAGE_FLAG_COUNT; ++page) {
            if (!used[static_cast<std::size_t>(page)]) continue;
            for (DWORD i = 0; i < FLASH_PAGE_SIZE; ++i) {
                std::size_t a = page * FLASH_PAGE_SIZE + i;
                ASSERT_EQ(static_cast<BYTE>(flash[a]), expected[a]) << "address " << a;
            }
        }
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
    Result no = Cli("--simulate --sim-box-version 3.0 box-update " + Data("sdcc-fw.ihx"));
    EXPECT_EQ(no.rc, 3) << "a declined question has a status of its own";
    EXPECT_NE(no.err.find("replace device firmware version 3.0 with 1.2?\n(no terminal to ask: answered no"),
              std::string::npos)
        << no.err;
}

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
    std::string text = EscFile(3000);
    TempFile file(text, ".qx");
    TempDir dump;
    Result r = Cli("--simulate --sim-dump " + dump.path() + " esc-update " + file.path());
    ASSERT_EQ(r.rc, 0) << r.err;
    std::string expected;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        expected += ':';
        for (std::size_t i = 1; i + 1 < line.size(); i += 2)
            expected += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    }
    EXPECT_TRUE(Slurp(dump.path() + "/esc-received.bin") == expected);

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
    const std::size_t third = text.find('\n', text.find('\n') + 1) + 1;
    const std::size_t end = text.find('\n', third);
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
    Result late = Cli("--simulate --sim-fault esc-no-ack:993 esc-update " + large.path());
    EXPECT_EQ(late.rc, 1);
    EXPECT_NE(late.err.find("kalvi-cli: 100% Update Error: Data receive error!"), std::string::npos) << late.err;
}

// Where the user is stuck, the next line says what to do.
TEST(Cli, AnEscLeftInItsBootloaderPointsToRepairMode) {
    TempFile file(EscFile(2), ".qx");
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

TEST(Cli, CheckReportsWhatWouldBeSentOrTheFirstFault) {
    Result hex = Cli("check " + Data("sdcc-fw.ihx"));
    EXPECT_EQ(hex.rc, 0);
    EXPECT_EQ(hex.out,
              "pages with data: 10, 124\ndevice code: 0x86 (C8051F38x, 64 KB)\nfirmware version: 1.2\nsignature page: 124\n");
    Result start = Cli("check " + Data("start-address.hex"));
    EXPECT_EQ(start.rc, 1);
    EXPECT_NE(start.err.find("line 16: a start-address record"), std::string::npos) << start.err;

    TempFile qx(EscFile(2), ".qx");
    Result good = Cli("check " + qx.path());
    EXPECT_EQ(good.rc, 0);
    EXPECT_EQ(good.out, "lines: 3\ntransfer size: 50 bytes\nrecords: 3 (2 with data)\naddress range: 0x0000-0x001F\n");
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
    EXPECT_EQ(flash.find_first_not_of('\xFF', 0x1400), std::string::npos) << "nothing written";

    TempFile broken(":00\n:0G\n", ".qx");
    Result bad = Cli("check " + broken.path());
    EXPECT_EQ(bad.rc, 1);
    EXPECT_NE(bad.err.find("line 2 is invalid (3 characters): :0G"), std::string::npos) << bad.err;
}

TEST(Cli, ANamedPipeIsRefusedAtOnce) {
    for (const char* args : {"check %s.hex", "check %s.qx", "--simulate --yes box-update %s.hex",
                             "--simulate esc-update %s.qx"}) {
        SCOPED_TRACE(args);
        const bool qx = std::string(args).find(".qx") != std::string::npos;
        Fifo fifo(qx ? ".qx" : ".hex");
        char command[512];
        std::snprintf(command, sizeof command, args, fifo.Stem().c_str());
        Result r = Cli(command);
        EXPECT_FALSE(fifo.Rescued()) << "the program blocked on the pipe";
        EXPECT_EQ(r.rc, 1);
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
    TempFile qx(EscFile(200), ".qx");
    Result r = Cli("--simulate esc-update " + qx.path());
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    for (const char* tenth : {"kalvi-cli: 0%\n", "kalvi-cli: 50%\n", "kalvi-cli: 100%\n"})
        EXPECT_NE(r.err.find(tenth), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("kalvi-cli: 51%"), std::string::npos) << "one line per tenth";
    EXPECT_EQ(r.out, "Update Successfull!\n");
    EXPECT_EQ(r.err.find("Successfull"), std::string::npos);

    Result quiet = Cli("--simulate --quiet box-update " + Data("sdcc-fw.ihx"));
    EXPECT_EQ(quiet.rc, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "Successfully Loaded Image\n");
}

// Reasons behind the system's messages for files it refuses.
TEST(Cli, RefusedUpdateFilesSayWhy) {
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
         "no update record"},
        {"esc-update " + dir.Write("bad.qx", ":0001\nxyz\n:0002\n"), "Update Error: Update file format error!",
         "Line 2: the line starts with 'x' instead of ':'"},
        {"esc-update " + dir.Write("odd.qx", ":0001\n:00G1\n:0002\n"), "Update Error: Update file format error!",
         "Line 2: column 4 holds 'G'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = Cli("--simulate --yes " + c.args);
        EXPECT_EQ(r.rc, 1);
        const std::size_t at = r.err.find(c.message);
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::size_t next = r.err.find("\n  ", at);
        ASSERT_NE(next, std::string::npos) << "the reason follows on the next line: " << r.err;
        EXPECT_NE(r.err.find(c.reason, next), std::string::npos) << r.err;
    }
}

// The first Ctrl-C of an update only warns; the second ends the run with
// its own status, the device closed on the way out.
TEST(Cli, CtrlCTwiceStopsAnUpdateWithAWarningFirst) {
    TempFile qx(EscFile(3000), ".qx");
    TempFile err("");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = open(err.path().c_str(), O_WRONLY | O_TRUNC);
        dup2(fd, 2);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execl(KALVI_CLI_PATH, KALVI_CLI_PATH, "--simulate", "--sim-clock", "real", "esc-update", qx.path().c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    auto waitFor = [&](const char* text) {
        for (int i = 0; i < 3000; ++i) {
            if (Slurp(err.path()).find(text) != std::string::npos) return true;
            usleep(10 * 1000);
        }
        return false;
    };
    EXPECT_TRUE(waitFor("kalvi-cli: 10%")) << Slurp(err.path());
    kill(pid, SIGINT);
    EXPECT_TRUE(waitFor("press Ctrl-C again")) << Slurp(err.path());
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "still running after the first";
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by its own exit, not by the signal";
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const std::string text = Slurp(err.path());
    EXPECT_NE(text.find("stopping now leaves the ESC needing a new update"), std::string::npos) << text;
    EXPECT_NE(text.find("the ESC needs a new update before it can be used"), std::string::npos) << text;
    EXPECT_EQ(text.find("Update Successfull"), std::string::npos);
}

}  // namespace
}  // namespace kalvi::test
