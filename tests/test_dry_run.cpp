// A dry run goes through the update procedure itself up to its first write:
// it must accept exactly the files a real run accepts, refuse the others
// with the real run's message, and send no command that writes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "rig.h"

namespace kalvi::test {
namespace {

using Bytes = std::vector<BYTE>;

// Any frame but the request for the bootloader's record and the 0x05 that
// lets the box out of its bootloader.
std::vector<Bytes> FramesOtherThanGetInfoAndLeave(const std::vector<Bytes>& frames) {
    std::vector<Bytes> other;
    for (const Bytes& f : frames)
        if (f != Bytes{0x00} && f != Bytes{0x05}) other.push_back(f);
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
        EXPECT_EQ(FramesOtherThanGetInfoAndLeave(dry.Frames()), std::vector<Bytes>{})
            << "only requests for the record, and the way out of the bootloader";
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

// A frame that changes the program box: the flash keys, a page erased, a
// half page written, the validation signature.
bool ChangesTheBox(const Bytes& f) {
    return (f.size() == 3 && (f[0] == 0x06 || f[0] == 0x07)) || f == Bytes{0x02} ||
           (f.size() == 2 + 256 && f[0] == 0x03);
}

// What an ESC may hear without a change: its firmware's check, the version
// query, and the box's 0x05 that a box passes on while its ESC sits in a
// bootloader, which knows no such command. Anything else is a call into
// its bootloader (0xD6), a step of the entry sequence or a record.
bool OnlyQueries(const Bytes& heard) {
    for (BYTE b : heard)
        if (b != 0xD5 && b != 0xD7 && b != 0x05) return false;
    return true;
}

TEST(DryRun, NoDryRunChangesADeviceFromTheFirstTickToTheEnd) {
    using BoxMode = sim::SimProgramBox::Mode;
    using EscMode = sim::SimEsc::Mode;
    // For a box on firmware 1.5.
    const std::string image = HexBuilder().Pages({10, 11, 124}).Identity(124, 0x86, 2, 0).Eof().text;
    const std::string older = HexBuilder().Pages({10, 124}).Identity(124, 0x86, 1, 0).Eof().text;
    const std::string otherChip = HexBuilder().Pages({10, 124}).Identity(124, 0x84, 1, 2).Eof().text;
    const std::string records = ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n";
    const std::string damaged = ":10000000000102030405060708090A0B0C0D0E0F00\n:00000001FF\n";
    struct Case {
        const char* name;
        int radio;
        bool repair;
        bool escInBootloader;
        std::optional<std::string> file;  // none: the file dialog is cancelled
        int answer;
        bool wouldWrite;
        // Where a real run leaves the box: out of its bootloader once the
        // run has read the image's identity, a No included; an early stop
        // sends it nothing.
        BoxMode boxAfter;
    } cases[] = {
        {"box: an image for this box", IDC_RADIO_BOX, false, false, image, IDYES, true, BoxMode::Application},
        {"box: an older version, answered no", IDC_RADIO_BOX, false, false, older, IDNO, false, BoxMode::Application},
        {"box: an older version, answered yes", IDC_RADIO_BOX, false, false, older, IDYES, true, BoxMode::Application},
        {"box: an image for another chip", IDC_RADIO_BOX, false, false, otherChip, IDYES, false, BoxMode::Bootloader},
        {"box: the file dialog cancelled", IDC_RADIO_BOX, false, false, std::nullopt, IDYES, false,
         BoxMode::Bootloader},
        {"ESC: an update file", IDC_RADIO_ESC, false, false, records, IDYES, true, BoxMode::Application},
        {"ESC: a damaged file", IDC_RADIO_ESC, false, false, damaged, IDYES, false, BoxMode::Application},
        {"ESC: the file dialog cancelled", IDC_RADIO_ESC, false, false, std::nullopt, IDYES, false,
         BoxMode::Application},
        {"ESC, repair: a running ESC", IDC_RADIO_ESC, true, false, records, IDYES, true, BoxMode::Application},
        {"ESC, repair: an ESC in its bootloader", IDC_RADIO_ESC, true, true, records, IDYES, true,
         BoxMode::Application},
        {"ESC, repair: a damaged file", IDC_RADIO_ESC, true, false, damaged, IDYES, false, BoxMode::Application},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<TempFile> file;
        if (c.file) file.emplace(*c.file, c.radio == IDC_RADIO_BOX ? ".hex" : ".qx");

        // Dry from the start: the ticks that find the device ready belong
        // to the dry run as much as the update procedure does.
        Rig rig;
        rig.world.box.versionMinor = 5;
        if (c.escInBootloader) rig.world.esc.StartInBootloader();
        const EscMode escBefore = rig.world.esc.GetMode();
        DryRunPlan plan;
        rig.dlg().m_pDryRun = &plan;
        rig.Init();
        if (c.repair) rig.host.Click(IDC_CHK_REPAIR);
        ASSERT_TRUE(rig.Ready(c.radio, c.radio == IDC_RADIO_BOX ? 1 : 2));
        if (file) rig.host.fileAnswer = file->path();
        rig.host.yesNoAnswers = {c.answer};
        rig.host.Click(IDC_BTN_UPDATE);
        rig.dlg().m_pDryRun = nullptr;

        EXPECT_EQ(plan.wouldWrite, c.wouldWrite);
        for (const Bytes& frame : rig.Frames()) EXPECT_FALSE(ChangesTheBox(frame)) << testing::PrintToString(frame);
        EXPECT_TRUE(rig.world.box.PagesErased().empty());
        EXPECT_FALSE(rig.world.box.KeysSet());
        EXPECT_TRUE(OnlyQueries(rig.world.esc.Heard())) << testing::PrintToString(rig.world.esc.Heard());
        EXPECT_EQ(rig.world.esc.GetMode(), escBefore);
        EXPECT_TRUE(rig.world.esc.Received().empty());
        EXPECT_EQ(rig.world.box.GetMode(), c.boxAfter);
        if (c.radio == IDC_RADIO_BOX && c.boxAfter == BoxMode::Application) {
            ASSERT_FALSE(rig.Frames().empty());
            EXPECT_EQ(rig.Frames().back(), Bytes{0x05}) << "the run's closing frame";
        }
        if (c.repair && c.wouldWrite) {
            EXPECT_TRUE(plan.repair);
            EXPECT_EQ(plan.escRunning, !c.escInBootloader);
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

// The USB trace names every write: a dry run from the console sends
// nothing that changes a device, REPAIR MODE included, and a box dry run
// lets the box out of its bootloader as a real run does.
TEST(DryRun, CliDryRunsChangeNoDevice) {
    TempDir state;
    TempFile good(HexBuilder().Pages({10, 11, 124}).Identity(124, 0x86, 9, 9).Eof().text, ".hex");
    TempFile older(HexBuilder().Pages({10, 124}).Identity(124, 0x86, 0, 1).Eof().text, ".hex");
    TempFile qx(":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n", ".qx");
    struct Case {
        std::string args;
        int rc;
        bool box;
    } cases[] = {
        {"box-update --dry-run " + good.path(), 0, true},
        {"--no box-update --dry-run " + older.path(), 3, true},
        {"esc-update --dry-run " + qx.path(), 0, false},
        {"esc-update --repair --dry-run " + qx.path(), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const CliResult r = Cli("--simulate --verbose " + c.args, state.path());
        EXPECT_EQ(r.rc, c.rc) << r.out << r.err;
        std::vector<std::string> writes;
        std::size_t start = 0;
        while (start < r.err.size()) {
            std::size_t end = r.err.find('\n', start);
            if (end == std::string::npos) end = r.err.size();
            const std::string line = r.err.substr(start, end - start);
            if (line.find("write ") != std::string::npos && line.find(" to handle ") != std::string::npos)
                writes.push_back(line);
            start = end + 1;
        }
        ASSERT_FALSE(writes.empty()) << r.err;
        for (const std::string& w : writes) {
            EXPECT_EQ(w.find(": D6:"), std::string::npos) << w;
            EXPECT_EQ(w.find(": 06 A5 F1:"), std::string::npos) << w;
        }
        if (c.box) {
            EXPECT_NE(writes.back().find(": 05:"), std::string::npos) << writes.back();
        }
    }
}

}  // namespace
}  // namespace kalvi::test
