// A dry run goes through the update procedure itself up to its first write:
// it must accept exactly the files a real run accepts, refuse the others
// with the real run's message, and send no command that writes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "rig.h"

namespace kalvi::test {
namespace {

using Bytes = std::vector<BYTE>;

// Any frame but the request for the bootloader's record.
std::vector<Bytes> FramesOtherThanGetInfo(const std::vector<Bytes>& frames) {
    std::vector<Bytes> other;
    for (const Bytes& f : frames)
        if (f != Bytes{0x00}) other.push_back(f);
    return other;
}

struct Outcome {
    std::vector<std::string> messages;  // every message box, questions included
    bool wrote = false;
};

// A box in its bootloader reporting firmware version boxMajor.boxMinor.
struct DryBoxRig : Rig {
    DryBoxRig(BYTE boxMajor, BYTE boxMinor) {
        world.box.versionMajor = boxMajor;
        world.box.versionMinor = boxMinor;
        Init();
        ready = Ready(IDC_RADIO_BOX, 1);
        host.ClearMessages();
        world.library.ClearWrites();
    }
    bool ready = false;
};

struct BoxCase {
    const char* name;
    std::string content;
    const char* suffix;
    int answer;  // to a question, if one is asked
};

std::vector<BoxCase> BoxCases() {
    const std::string good = HexBuilder().Pages({10, 11, 124}).Identity(124, 0x86, 1, 2).Eof().text;
    return {
        {"an image for this box", good, ".hex", IDYES},
        {"an image for another chip", HexBuilder().Pages({10, 124}).Identity(124, 0x84, 1, 2).Eof().text, ".hex", IDYES},
        {"a damaged image", ":0214000001\n", ".hex", IDYES},
        {"an ESC update file", ":00000001FF\n", ".qx", IDYES},
        {"no version, answered yes", HexBuilder().Pages({10, 124}).Identity(124, 0x86, 0xFF, 0xFF).Eof().text, ".hex",
         IDYES},
        {"no version, answered no", HexBuilder().Pages({10, 124}).Identity(124, 0x86, 0xFF, 0xFF).Eof().text, ".hex",
         IDNO},
        {"an older version, answered yes", HexBuilder().Pages({10, 124}).Identity(124, 0x86, 1, 0).Eof().text, ".hex",
         IDYES},
        {"an older version, answered no", HexBuilder().Pages({10, 124}).Identity(124, 0x86, 1, 0).Eof().text, ".hex",
         IDNO},
    };
}

TEST(DryRun, BoxRunsAndDryRunsAgreeOnEveryFileAndTheDryRunWritesNothing) {
    for (const BoxCase& c : BoxCases()) {
        SCOPED_TRACE(c.name);
        TempFile file(c.content, c.suffix);

        DryBoxRig real(1, 1);
        ASSERT_TRUE(real.ready);
        real.host.fileAnswer = file.path();
        real.host.yesNoAnswers = {c.answer};
        real.host.Click(IDC_BTN_UPDATE);
        const bool realWrote = real.dlg().m_ctrlProcess.GetText() == "Successfully Loaded Image";

        DryBoxRig dry(1, 1);
        ASSERT_TRUE(dry.ready);
        const FlashImage before = dry.world.box.flash;
        dry.host.fileAnswer = file.path();
        dry.host.yesNoAnswers = {c.answer};
        DryRunPlan plan;
        dry.dlg().m_pDryRun = &plan;
        dry.host.Click(IDC_BTN_UPDATE);
        dry.dlg().m_pDryRun = nullptr;

        EXPECT_EQ(plan.wouldWrite, realWrote);
        // The dry run shows what the real run shows before it writes: the
        // same refusal, the same question.
        EXPECT_EQ(dry.host.MessageTexts(), real.host.MessageTexts());
        if (realWrote) {
            EXPECT_EQ(plan.pages, real.world.box.PagesWritten());
        }
        EXPECT_EQ(FramesOtherThanGetInfo(dry.Frames()), std::vector<Bytes>{}) << "only requests for the record";
        EXPECT_TRUE(dry.world.box.PagesWritten().empty());
        EXPECT_FALSE(dry.world.box.KeysSet());
        EXPECT_TRUE(dry.world.box.flash == before);
        for (int id : {IDC_BTN_UPDATE, IDC_RADIO_BOX, IDC_RADIO_ESC}) EXPECT_TRUE(dry.host.Control(id).enabled);
    }
}

TEST(DryRun, BoxPlanNamesTheBoxThePagesAndTheQuestion) {
    DryBoxRig dry(1, 5);
    ASSERT_TRUE(dry.ready);
    TempFile file(HexBuilder().Pages({10, 11, 12, 124}).Identity(124, 0x86, 1, 0).Eof().text, ".hex");
    dry.host.fileAnswer = file.path();
    dry.host.yesNoAnswers = {IDYES};
    DryRunPlan plan;
    dry.dlg().m_pDryRun = &plan;
    dry.host.Click(IDC_BTN_UPDATE);
    ASSERT_TRUE(plan.wouldWrite);
    EXPECT_EQ(plan.box.deviceCode, 0x86);
    EXPECT_EQ(plan.box.verMajor, 1);
    EXPECT_EQ(plan.box.verMinor, 5);
    EXPECT_EQ(plan.imageVerMinor, 0);
    EXPECT_EQ(plan.pages, (std::vector<int>{10, 11, 12, 124}));
    EXPECT_NE(plan.question.find("replace device firmware version 1.5 with 1.0"), std::string::npos);
    EXPECT_TRUE(plan.answeredYes);
    // Keys, signature page, 4 pages of set, erase and two halves, signature,
    // record read back, keys cleared.
    EXPECT_EQ(plan.commands, 1u + 2u + 16u + 3u);
    EXPECT_EQ(plan.frameBytes, 3u + 3u + 4u * (3u + 2u * 258u) + 3u + 1u + 3u);
    EXPECT_GT(plan.longestMs, 0u);
}

// An ESC answering behind a box.
struct DryEscRig : Rig {
    DryEscRig() {
        Init();
        ready = Ready(IDC_RADIO_ESC, 2);
        host.ClearMessages();
        world.library.ClearWrites();
    }
    bool ready = false;
};

TEST(DryRun, EscRunsAndDryRunsAgreeOnEveryFileAndTheDryRunSendsNothing) {
    const std::string records = ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n";
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"an update file", records},
        {"a program box image", HexBuilder().Pages({10, 124}).Identity(124, 0x86, 1, 2).Eof().text},
        {"a record with a bad checksum", ":10000000000102030405060708090A0B0C0D0E0F00\n:00000001FF\n"},
        {"a line the update cannot send", ":1000zz\n:00000001FF\n"},
        {"an empty file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.content, ".qx");

        DryEscRig real;
        ASSERT_TRUE(real.ready);
        real.host.fileAnswer = file.path();
        real.host.Click(IDC_BTN_UPDATE);
        const bool realSent = !real.world.esc.Received().empty();

        DryEscRig dry;
        ASSERT_TRUE(dry.ready);
        dry.host.fileAnswer = file.path();
        DryRunPlan plan;
        dry.dlg().m_pDryRun = &plan;
        dry.host.Click(IDC_BTN_UPDATE);

        EXPECT_EQ(plan.wouldWrite, realSent);
        EXPECT_EQ(dry.host.MessageTexts(), realSent ? std::vector<std::string>{} : real.host.MessageTexts());
        EXPECT_TRUE(dry.Frames().empty()) << "not even the entry sequence";
        EXPECT_TRUE(dry.world.esc.Received().empty());
        EXPECT_EQ(dry.host.TimerPeriod(POLL_TIMER_ID), POLL_PERIOD_AFTER_ESC_UPDATE_MS);
        if (realSent) {
            EXPECT_EQ(plan.records, real.world.esc.Received().size());
            EXPECT_EQ(plan.pausesMs, plan.records * ESC_RECORD_PAUSE_MS);
            EXPECT_FALSE(plan.escVersion.empty());
        }
    }
}

// --- kalvi-cli ------------------------------------------------------------

struct CliResult {
    int rc;
    std::string out, err;
};

CliResult Cli(const std::string& args, const std::string& stateHome) {
    TempFile out(""), err("");
    const std::string command = "XDG_STATE_HOME=" + stateHome + " " + KALVI_CLI_PATH + " " + args + " >" + out.path() +
                                " 2>" + err.path() + " </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out.path()), Slurp(err.path())};
}

TEST(DryRun, CliExitStatusSaysWhatARealRunWouldDo) {
    TempDir state;
    TempFile good(HexBuilder().Pages({10, 11, 124}).Identity(124, 0x86, 9, 9).Eof().text, ".hex");
    TempFile noVersion(HexBuilder().Pages({10, 124}).Identity(124, 0x86, 0xFF, 0xFF).Eof().text, ".hex");
    TempFile other(HexBuilder().Pages({10, 124}).Identity(124, 0x84, 1, 2).Eof().text, ".hex");
    TempFile qx(":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n", ".qx");
    TempFile badQx(":10000000000102030405060708090A0B0C0D0E0F00\n:00000001FF\n", ".qx");
    struct Case {
        std::string args;
        int rc;
        const char* out;  // in stdout
        const char* err;  // in stderr
    } cases[] = {
        {"box-update --dry-run " + good.path(), 0, "a real run would write 3 pages (10-11, 124)", ""},
        {"--no box-update --dry-run " + noVersion.path(), 3, "on no stops without writing", "does not have a valid"},
        {"--yes box-update --dry-run " + noVersion.path(), 0, "a real run would write 2 pages", "(answered yes)"},
        {"box-update --dry-run " + other.path(), 1, "would be refused",
         "The device code in the hex file does not match"},
        {"box-update --dry-run --json " + good.path(), 0, "\"pages\": [\n    10,\n    11,\n    124\n  ]", ""},
        {"esc-update --dry-run " + qx.path(), 0, "then 2 records (28 bytes)", ""},
        {"esc-update --dry-run --json " + qx.path(), 0, "\"records\": 2", ""},
        {"esc-update --dry-run " + badQx.path(), 1, "would be refused", "Update file format error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const CliResult r = Cli("--simulate " + c.args, state.path());
        EXPECT_EQ(r.rc, c.rc) << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(state.PathOf("kalvi/journal.jsonl"))) << "a dry run keeps no record";
}

}  // namespace
}  // namespace kalvi::test
