// The update journal: one record per update that got past its file choice,
// telling success from failure, kept whatever happens to the file, and
// never in the way of an update.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/guidance.h"
#include "app/journal.h"
#include "app/journal_message.h"
#include "app/journal_text.h"
#include "app/sentence.h"
#include "app/whole_file.h"
#include "rig.h"

namespace kalvi::test {
namespace {

// Points the journal into a folder of its own for one test.
class JournalHere {
public:
    // Keeps the earlier XDG_STATE_HOME, or an empty string when it is unset, then points the
    // variable at this test's own folder, overwriting any value, so every journal write in the
    // test lands in that folder.
    JournalHere() : m_old(std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "") {
        setenv("XDG_STATE_HOME", m_dir.path().c_str(), 1);
    }
    ~JournalHere() { setenv("XDG_STATE_HOME", m_old.c_str(), 1); }
    // The journal is the file kalvi/journal.jsonl under the state folder; tests read it, append to
    // it by hand, and check whether it exists.
    std::string Path() const { return m_dir.PathOf("kalvi/journal.jsonl"); }
    // A limit of 0 reads every record: the test below gets three records this way, while a limit
    // of 2 gives only two.
    JournalReading Read() const { return ReadJournal(Path(), 0); }
    const TempDir& Dir() const { return m_dir; }

private:
    // Declared before m_old, so the folder exists before the constructor body passes its path to
    // setenv.
    TempDir m_dir;
    std::string m_old;
};

// Sets up the program box for an update and clears the messages shown so far, so the messages a
// test checks come from its own update only; tests assert ready before going on.
struct BoxJournalRig : Rig {
    BoxJournalRig() {
        Init();
        ready = Ready(IDC_RADIO_BOX, 1);
        host.ClearMessages();
    }
    // The file answer has to be set first: the click asks for a file while it runs, and the host
    // gives back this path.
    void Update(const std::string& path) {
        host.fileAnswer = path;
        host.Click(IDC_BTN_UPDATE);
    }
    bool ready = false;
};

const std::string kImage = HexBuilder().Pages({10, 11, 124}).Identity(124, 0x86, 1, 2).Eof().text;

// Checks the digest against the well-known SHA-256 values of the empty string and "abc".
TEST(Journal, Sha256IsTheStandardOne) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Each case gets a fresh journal folder and a fresh rig, so the journal holds exactly one record,
// the one from that case's run.
TEST(Journal, EachBoxRunIsRecordedWithItsOwnResult) {
    struct Case {
        const char* name;
        std::string content;
        std::function<void(BoxJournalRig&)> arrange;
        const char* result;
        const char* message;  // contained in the record's message; null: none
        bool versionAfter;
        // npos keeps the default case simple: substr(0, npos) is the whole content, so size and
        // hash are compared with every byte of the file.
        std::size_t read = std::string::npos;  // the bytes the run read; npos: all of them
    };
    // An image followed by more junk than any image file holds: the image
    // ends at its end-of-file record, and the run reads as far as its bound.
    const std::string junkAfter = kImage + std::string(MAX_WHOLE_FILE_BYTES, 'x');
    // In the last case the content is longer than MAX_WHOLE_FILE_BYTES, so the record's size is
    // MAX_WHOLE_FILE_BYTES and its hash covers only those first bytes, yet the run still succeeds
    // because the image ends before the junk.
    const Case cases[] = {
        {"success", kImage, [](BoxJournalRig&) {}, JOURNAL_SUCCESS, nullptr, true},
        {"a page's CRC", kImage, [](BoxJournalRig& rig) { rig.world.box.crcFaultPage = 11; }, JOURNAL_FAILED,
         "CRC Mismatch on Page 11", false},
        {"a damaged file", ":0214000001\n", [](BoxJournalRig&) {}, JOURNAL_FAILED, "Error Getting Data From Hex File",
         false},
        {"a question answered no", HexBuilder().Pages({10, 124}).Identity(124, 0x86, 0xFF, 0xFF).Eof().text,
         [](BoxJournalRig& rig) { rig.host.yesNoAnswers = {IDNO}; }, JOURNAL_DECLINED, nullptr, false},
        {"an empty file", "", [](BoxJournalRig&) {}, JOURNAL_FAILED, "Error Getting Data From Hex File", false},
        {"junk after the image, beyond the bound", junkAfter, [](BoxJournalRig&) {}, JOURNAL_SUCCESS, nullptr, true,
         MAX_WHOLE_FILE_BYTES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the rig so the rig already sees the test folder; destroyed after it, in
        // reverse order, restoring the variable.
        JournalHere journal;
        BoxJournalRig rig;
        ASSERT_TRUE(rig.ready);
        c.arrange(rig);
        TempFile file(c.content, ".hex");
        rig.Update(file.path());
        const JournalReading reading = journal.Read();
        ASSERT_EQ(reading.records.size(), 1u);
        const JournalRecord& r = reading.records[0];
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.target, JOURNAL_TARGET_BOX);
        EXPECT_EQ(r.path, file.path());
        // The bytes the run is expected to have read: the whole content, or for the junk case only
        // its first MAX_WHOLE_FILE_BYTES.
        const std::string read = c.content.substr(0, c.read);
        EXPECT_EQ(r.size, read.size());
        EXPECT_EQ(r.sha256, Sha256Hex(read));
        // Twenty characters, the same length as the timestamps written into the hand-made records
        // below.
        EXPECT_EQ(r.time.size(), 20u) << r.time;
        // When no message is expected this searches for "", which is found at 0 and always passes;
        // the next line then demands an empty message.
        EXPECT_NE(r.message.find(c.message ? c.message : ""), std::string::npos) << r.message;
        EXPECT_EQ(r.message.empty(), c.message == nullptr) << r.message;
        // A version after the run is recorded only when the run succeeded; the file's version is
        // then checked as well.
        EXPECT_EQ(!r.versionAfter.empty(), c.versionAfter);
        if (c.versionAfter) {
            EXPECT_EQ(r.versionAfter, "1.2");
            EXPECT_EQ(r.fileVersion, "1.2");
        }
    }
}

TEST(Journal, EscRunsAreRecordedAndAFailureIsNoSuccess) {
    const std::string good = ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n";
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "ESC silent" : "ESC answers");
        JournalHere journal;
        Rig rig;
        rig.Init();
        ASSERT_TRUE(rig.Ready(IDC_RADIO_ESC, 2));
        // Taken before the update so the record's versionBefore can be compared with what the
        // dialog showed first.
        const std::string version = rig.dlg().m_strEscVersion;
        // The box turns down every write whose first byte matches, so the run fails with the
        // timeout message expected below.
        if (fail) rig.world.box.refuseWrite = [](const BYTE* d, DWORD) { return d[0] == 0xD6; };
        TempFile file(good, ".qx");
        rig.host.fileAnswer = file.path();
        rig.host.Click(IDC_BTN_UPDATE);
        const JournalReading reading = journal.Read();
        ASSERT_EQ(reading.records.size(), 1u);
        const JournalRecord& r = reading.records[0];
        EXPECT_EQ(r.target, JOURNAL_TARGET_ESC);
        EXPECT_EQ(r.result, fail ? JOURNAL_FAILED : JOURNAL_SUCCESS);
        EXPECT_EQ(r.message, fail ? "Update Error: TX=CMD_BOOTLOADER, TX Timeover!" : "");
        EXPECT_EQ(r.sha256, Sha256Hex(good));
        EXPECT_EQ(r.versionBefore, version);
    }
}

// An empty update file was read, and is refused: the journal says what
// was read, not that nothing was.
TEST(Journal, AnEmptyEscFileIsRecordedAsRead) {
    JournalHere journal;
    Rig rig;
    rig.Init();
    ASSERT_TRUE(rig.Ready(IDC_RADIO_ESC, 2));
    TempFile file("", ".qx");
    rig.host.fileAnswer = file.path();
    rig.host.Click(IDC_BTN_UPDATE);
    const JournalReading reading = journal.Read();
    ASSERT_EQ(reading.records.size(), 1u);
    EXPECT_EQ(reading.records[0].result, JOURNAL_FAILED);
    EXPECT_EQ(reading.records[0].size, 0u);
    EXPECT_EQ(reading.records[0].sha256, Sha256Hex(""));
}

// Two successful updates against a journal that cannot be created must show exactly one warning in
// all, and no message other than warnings.
TEST(Journal, AnUnwritableJournalWarnsOnceAndTheUpdatesGoOn) {
    TempDir dir;
    // A file where the journal's folder should be: nothing can be made there.
    const std::string blocker = dir.Write("state", "");
    const std::string old = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
    setenv("XDG_STATE_HOME", blocker.c_str(), 1);
    BoxJournalRig rig;
    ASSERT_TRUE(rig.ready);
    TempFile file(kImage, ".hex");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // Ready is redone before each run, and the box's log is cleared, so PagesWritten shows
        // only this run's pages.
        ASSERT_TRUE(rig.Ready(IDC_RADIO_BOX, 1));
        rig.world.box.ClearLog();
        rig.Update(file.path());
        EXPECT_EQ(rig.dlg().m_ctrlProcess.GetText(), "Successfully Loaded Image");
        EXPECT_EQ(rig.world.box.PagesWritten(), (std::vector<int>{10, 11, 124}));
    }
    // Restored before the checks, since nothing below needs the blocked folder.
    setenv("XDG_STATE_HOME", old.c_str(), 1);
    int warnings = 0;
    for (const auto& m : rig.host.Messages()) {
        // Every message shown, the single journal warning included, carries the warning icon; the
        // updates themselves raise no other kind.
        EXPECT_EQ(m.flags & MB_ICONMASK, MB_ICONWARNING) << m.text;
        if (m.text.find("The update journal could not be written") != std::string::npos) ++warnings;
    }
    EXPECT_EQ(warnings, 1);
}

// Record a is appended normally; then, by hand, a line that is not JSON and the first half of b's
// line with no line end; then b and c are appended in full.
TEST(Journal, ReadingSkipsDamagedLinesAndKeepsRecordsAppendedAfterATornOne) {
    JournalHere journal;
    JournalRecord a{"2024-01-01T00:00:00Z", JOURNAL_TARGET_BOX, "/a.hex", 10, "aa", "1.0", "0.9", "1.0", JOURNAL_SUCCESS, "", ""};
    JournalRecord b = a;
    b.path = "/b.qx";
    b.target = JOURNAL_TARGET_ESC;
    b.result = JOURNAL_FAILED;
    b.message = "Update Error: Data receive error!";
    JournalRecord c = a;
    c.path = "/c \xff\"quoted\".hex";
    std::string why;
    ASSERT_TRUE(AppendToJournal(a, &why)) << why;
    {
        // A crash in the middle of a record, then garbage a person typed.
        std::ofstream out(journal.Path(), std::ios::app | std::ios::binary);
        // The same text AppendToJournal would write for b, cut in half to stand for a write
        // stopped part-way.
        const std::string line = JournalLine(b);
        out << "not json at all\n" << line.substr(0, line.size() / 2);
    }
    ASSERT_TRUE(AppendToJournal(b, &why)) << why;
    ASSERT_TRUE(AppendToJournal(c, &why)) << why;
    // Kept so the end of the test can show that reading left the file's bytes untouched.
    const std::string before = Slurp(journal.Path());

    const JournalReading all = journal.Read();
    // With the damage written above, exactly one line is counted as skipped and all three records
    // are still read, newest first.
    EXPECT_EQ(all.skipped, 1u);
    ASSERT_EQ(all.records.size(), 3u);
    // c's path holds a byte that is not UTF-8 and quotes; reading must give it back exactly as
    // written.
    EXPECT_EQ(all.records[0].path, c.path) << "newest first, the stray byte given back";
    EXPECT_EQ(all.records[1].path, "/b.qx");
    EXPECT_EQ(all.records[1].message, b.message);
    EXPECT_EQ(all.records[1].result, JOURNAL_FAILED);
    EXPECT_EQ(all.records[2].path, "/a.hex");
    EXPECT_EQ(all.records[2].size, 10u);

    // A limit of 2 keeps the two newest, c then b, so b is second.
    const JournalReading last = ReadJournal(journal.Path(), 2);
    ASSERT_EQ(last.records.size(), 2u);
    EXPECT_EQ(last.records[1].path, "/b.qx");
    EXPECT_EQ(Slurp(journal.Path()), before) << "reading never rewrites";
}

// Four threads each append 100 records with paths over 200 bytes long; reading back 400 records
// and no skipped line shows no two appends mixed inside a line.
TEST(Journal, RecordsAppendedAtOnceNeverInterleave) {
    JournalHere journal;
    constexpr int kThreads = 4, kEach = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            JournalRecord r{"2024-01-01T00:00:00Z", JOURNAL_TARGET_ESC, "", std::nullopt, "", "", "", "", JOURNAL_SUCCESS, "", ""};
            for (int i = 0; i < kEach; ++i) {
                r.path = "/" + std::to_string(t) + "/" + std::to_string(i) + std::string(200, 'x');
                std::string why;
                // The result is not checked per call; the count of records read back covers every
                // append.
                AppendToJournal(r, &why);
            }
        });
    for (auto& thread : threads) thread.join();
    const JournalReading reading = journal.Read();
    EXPECT_EQ(reading.skipped, 0u);
    EXPECT_EQ(reading.records.size(), static_cast<std::size_t>(kThreads * kEach));
}

// With a dry-run plan attached the update is only planned: the plan says it would write, and the
// journal file is never created.
TEST(Journal, ADryRunKeepsNoRecord) {
    JournalHere journal;
    BoxJournalRig rig;
    ASSERT_TRUE(rig.ready);
    TempFile file(kImage, ".hex");
    DryRunPlan plan;
    rig.dlg().m_pDryRun = &plan;
    rig.Update(file.path());
    EXPECT_TRUE(plan.wouldWrite);
    EXPECT_FALSE(std::filesystem::exists(journal.Path()));
}

TEST(Journal, TheSystemMenuShowsTheHistoryNewestFirst) {
    JournalHere journal;
    BoxJournalRig rig;
    ASSERT_TRUE(rig.ready);
    // On an empty journal the history is a single message saying nothing has been recorded.
    rig.dlg().OnSysCommand(IDM_HISTORY);
    ASSERT_EQ(rig.host.Messages().size(), 1u);
    EXPECT_NE(rig.host.Messages()[0].text.find("No update has been recorded yet"), std::string::npos);
    TempFile first(kImage, ".hex");
    TempFile second(":0214000001\n", ".hex");
    // The first file succeeds and the second, damaged one fails; Ready is redone between them to
    // arm the box again.
    rig.Update(first.path());
    ASSERT_TRUE(rig.Ready(IDC_RADIO_BOX, 1));
    rig.Update(second.path());
    rig.host.ClearMessages();
    rig.dlg().OnSysCommand(IDM_HISTORY);
    ASSERT_EQ(rig.host.Messages().size(), 1u);
    const std::string& text = rig.host.Messages()[0].text;
    EXPECT_EQ(rig.host.Messages()[0].caption, IDS_HISTORY_CAPTION);
    const auto failed = text.find("program box  failed");
    const auto succeeded = text.find("program box  success");
    ASSERT_NE(failed, std::string::npos) << text;
    ASSERT_NE(succeeded, std::string::npos) << text;
    // Newest first: the later failure must appear before the earlier success in the shown history.
    EXPECT_LT(failed, succeeded);
    EXPECT_NE(text.find("sha256: " + Sha256Hex(kImage)), std::string::npos);
}

// Lines no record makes, however they came about: each is passed over in
// one look, and the records around it are read.
TEST(Journal, HostileLinesArePassedOverAndTheRecordsAroundThemKept) {
    // Sixteen thousand copies of the eight-byte record start, about 128,000 bytes with no end.
    std::string repeatedStart;
    for (int i = 0; i < 16000; ++i) repeatedStart += "{\"time\":";
    const struct {
        const char* name;
        std::string line;
    } cases[] = {
        {"arrays nested 100,000 deep", std::string(100000, '[')},
        {"a record nested 100,000 deep", "{\"time\":" + std::string(100000, '[') + std::string(100000, ']') + "}"},
        {"a record nested 30,000 deep, as short as a record", "{\"time\":" + std::string(30000, '[')},
        {"a record's start repeated 16,000 times", repeatedStart},
        {"a line longer than any record, ending in a whole one",
         std::string(1 << 20, 'x') + JournalLine({"2024-01-01T00:00:00Z", JOURNAL_TARGET_BOX, "/z.hex", 1, "", "", "",
                                                  "", JOURNAL_SUCCESS, "", ""})},
        {"NUL bytes", std::string(100000, '\0')},
    };
    // Each hostile line is written raw between records a and b; only that line may be skipped,
    // both records must be read, and parsing the line alone must also give nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JournalHere journal;
        JournalRecord a{"2024-01-01T00:00:00Z", JOURNAL_TARGET_BOX, "/a.hex", 10, "", "", "", "", JOURNAL_SUCCESS, "", ""};
        JournalRecord b = a;
        b.path = "/b.hex";
        std::string why;
        ASSERT_TRUE(AppendToJournal(a, &why)) << why;
        // AppendJournalLine writes the given text as it is, so the line end is added here.
        ASSERT_TRUE(AppendJournalLine(journal.Path(), c.line + "\n", &why)) << why;
        ASSERT_TRUE(AppendToJournal(b, &why)) << why;
        const JournalReading reading = journal.Read();
        EXPECT_EQ(reading.skipped, 1u);
        // For the long line that ends in a whole record, two records mean that trailing record is
        // not taken from it.
        ASSERT_EQ(reading.records.size(), 2u);
        EXPECT_EQ(reading.records[0].path, "/b.hex");
        EXPECT_EQ(reading.records[1].path, "/a.hex");
        EXPECT_EQ(ParseJournalLine(c.line), std::nullopt);
    }
}

// A file's name is kept so that it names the file again, whatever its
// bytes, and is shown so that it cannot steer the terminal or the dialog
// that shows it.
TEST(Journal, ANameIsGivenBackByteForByteAndShownEscaped) {
    const struct {
        const char* name;
        std::string path;
        std::string shown;
    } cases[] = {
        {"colour, clear screen, a window title", "/x/\x1b[31mred\x1b[2J\x1b]0;owned\x07.hex",
         "/x/\\x1B[31mred\\x1B[2J\\x1B]0;owned\\x07.hex"},
        {"a line end and a tab", "/x/a\nb\tc.hex", "/x/a\\x0Ab\\x09c.hex"},
        {"a C1 control sequence introducer", "/x/\xc2\x9b" "2J.hex", "/x/\\u009B2J.hex"},
        {"not UTF-8", "/c \xff\"quoted\".hex", "/c \\xFF\"quoted\".hex"},
        {"not UTF-8, with a percent sign", "/50%\xfe%41.hex", "/50%\\xFE%41.hex"},
        {"a surrogate's bytes", "/s\xed\xa0\x80.hex", "/s\\xED\\xA0\\x80.hex"},
        {"Chinese", "/固件/升级.hex", "/固件/升级.hex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JournalRecord record{"2024-01-01T00:00:00Z", JOURNAL_TARGET_BOX, c.path, 1, "", "", "", "", JOURNAL_FAILED,
                             "Error Getting Data From Hex File", ""};
        const std::string line = JournalLine(record);
        // Valid UTF-8 JSON, as any reader of the journal expects.
        const auto json = nlohmann::json::parse(line, nullptr, false, false);
        ASSERT_TRUE(json.is_object()) << line;
        const std::optional<JournalRecord> back = ParseJournalLine(line);
        ASSERT_TRUE(back.has_value()) << line;
        // The raw bytes must come back from the JSON line, even those that could not be stored as
        // UTF-8 text.
        EXPECT_EQ(back->path, c.path);
        const std::string text = JournalRecordText(*back);
        // The size of 1 set in the record is what appears as "(1 bytes)".
        EXPECT_NE(text.find("file: " + c.shown + " (1 bytes)"), std::string::npos) << text;
        // Every character shown is a line end or at least 0x20, so no control byte reaches the
        // terminal or dialog; bytes of 0x80 and above pass through the unsigned cast.
        for (char ch : text) EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << text;
    }
}

// The journal reads the same in every language: a run's message is kept
// in English and shown in the language of whoever reads it.
TEST(Journal, MessagesAreKeptInEnglishAndShownInTheReadersLanguage) {
    struct Shown {
        std::string text, details;
    };
    const struct {
        const char* name;
        std::function<Shown()> told;  // what the run tells, in the language in use
    } cases[] = {
        {"a text of its own", [] { return Shown{Tr("Validation Signature Mismatch"), ""}; }},
        {"a number filled in", [] { return Shown{Format(Tr("CRC Mismatch on Page %d"), {"10"}), ""}; }},
        {"a line end and a hint", [] {
             return Shown{Tr("Failed to Load Image Properly\nPlease Check Settings and Try Again"),
                          HintText(Hint::BoxInBootloader, FrontEnd::Window)};
         }},
        {"a reason made a sentence, and a hint after it", [] {
             return Shown{Tr("Update Error: TX=CMD_BOOTLOADER, RX Error!"),
                          AsSentence(Format(Tr("line %s: %s"), {"3", Tr("the file could not be read")})) + " " +
                              HintText(Hint::EscInBootloader, FrontEnd::Window)};
         }},
        {"a sentence inside another's placeholder, and a hint after it", [] {
             const std::string image =
                 Format(Tr("an Intel HEX image for the program box's %s (device code %s, %s)"),
                        {"C8051F38x", "0x86", Format(Tr("firmware version %s.%s"), {"1", "2"})});
             return Shown{Tr("This file is a program box image, not an ESC update file."),
                          JoinSentences(AsSentence(Format(Tr("%s; nothing was sent to the ESC"), {image})),
                                        HintText(Hint::BoxImageForEsc, FrontEnd::Window))};
         }},
        {"a reason naming its file, a sentence and a hint", [] {
             return Shown{Tr("Error Getting Data From Hex File"),
                          JoinSentences(JoinSentences(AsSentence(Format(Tr("cannot open the file %s: %s"),
                                                                        {"/固件/a.qx", "No such file"})),
                                                      Tr("This is an ESC update file (.qx), not a program box image.")),
                                        HintText(Hint::EscFileForBox, FrontEnd::Window))};
         }},
        {"what the console said of a stop", [] { return Shown{Tr("stopped; nothing was written to the ESC"), ""}; }},
    };
    // The kept message is built in English as the text, or text followed by details in brackets;
    // the message made in Chinese must be kept as the same English, and the kept English must be
    // shown as the Chinese form.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseLanguage("");
        const Shown english = c.told();
        const std::string kept = english.details.empty() ? english.text : english.text + " (" + english.details + ")";
        EXPECT_EQ(JournalMessage(english.text, english.details), kept);
        UseLanguage("zh_CN");
        const Shown chinese = c.told();
        // A case whose text has no translation would pass without testing anything, so this stops
        // it.
        ASSERT_NE(chinese.text, english.text) << "the case needs a translated text";
        EXPECT_EQ(JournalMessage(chinese.text, chinese.details), kept);
        const std::string shown = chinese.details.empty() ? chinese.text : chinese.text + " (" + chinese.details + ")";
        EXPECT_EQ(ShownJournalMessage(kept), shown);
        UseLanguage("");
    }
    // What no catalogue text makes stays as it is, in either direction.
    UseLanguage("zh_CN");
    // Text no catalogue entry makes is kept as given and shown as given.
    EXPECT_EQ(JournalMessage("libusb: LIBUSB_ERROR_IO", ""), "libusb: LIBUSB_ERROR_IO");
    EXPECT_EQ(ShownJournalMessage("第 10 页 CRC 校验不符"), "第 10 页 CRC 校验不符");
    UseLanguage("");
}

// The record text is built while Chinese is in use, and English is restored before any assertion,
// so a failed assertion cannot leave Chinese in place for later tests.
TEST(Journal, ARunInChineseKeepsItsMessageInEnglish) {
    UseLanguage("zh_CN");
    JournalHere journal;
    BoxJournalRig rig;
    ASSERT_TRUE(rig.ready);
    rig.world.box.crcFaultPage = 11;
    TempFile file(kImage, ".hex");
    rig.Update(file.path());
    const JournalReading reading = journal.Read();
    const std::string text = reading.records.empty() ? "" : JournalRecordText(reading.records[0]);
    UseLanguage("");
    ASSERT_EQ(reading.records.size(), 1u);
    // Kept in English with the page number filled in, while the text shown in Chinese carries the
    // same page.
    EXPECT_EQ(reading.records[0].message, "CRC Mismatch on Page 11");
    EXPECT_NE(text.find("第 11 页 CRC 校验不符"), std::string::npos) << text;
}

}  // namespace
}  // namespace kalvi::test
