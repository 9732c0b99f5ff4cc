// Sending an update file to the ESC through the UPDATE button.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <nlohmann/json.hpp>

#include "app/guidance.h"
#include "app/sentence.h"
#include "cli/check.h"
#include "app/whole_file.h"
#include "esc_update/update_judgement.h"
#include "rig.h"

namespace kalvi::test {
namespace {

using Bytes = std::vector<BYTE>;

// An Intel-HEX-like record line with count data bytes.
std::string RecordLine(unsigned address, unsigned count, BYTE seed = 0) {
    // Builds one record of type 0 whose data bytes run seed, seed+3, seed+6 and so on, cut to a
    // byte, so seed 1 and count 3 give 01 04 07. The returned text ends in a newline: UpdateFile
    // strips it, and ThousandByteFile joins lines without adding one.
    HexBuilder b;
    std::vector<BYTE> data(count);
    // The cast wraps past 255. With seed 1, byte 90 is 1 + 270 = 271, which is stored as 15.
    for (unsigned i = 0; i < count; ++i) data[i] = static_cast<BYTE>(seed + i * 3);
    b.Record(0, address, data);
    return b.text;
}

// Record i sits at address i*16 and holds 16 bytes seeded with i. An end record follows, so n
// records make n+1 lines, each ended by eol.
std::string UpdateFile(int records, const std::string& eol = "\n") {
    std::string text;
    for (int i = 0; i < records; ++i) {
        std::string line = RecordLine(static_cast<unsigned>(i) * 16, 16, static_cast<BYTE>(i));
        // This drops the newline RecordLine added, so the chosen line ending, LF or CR LF, takes
        // its place.
        line.pop_back();
        text += line + eol;
    }
    // Every file from here ends with an end record on its own line, ended like the others.
    return text + ":00000001FF" + eol;
}

// 42 records of 22 bytes and two of 24 (972), a 22-byte record (994) and
// the 6-byte end record: 1,000 bytes to send.
std::string ThousandByteFile() {
    // Each 16-byte record goes out as 22 bytes: the colon, then count, two address bytes, type, 16
    // data bytes and checksum. 42 of them make 924 bytes, and each 18-byte record adds 24.
    std::string content;
    for (int i = 0; i < 42; ++i) content += RecordLine(static_cast<unsigned>(i) * 16, 16, static_cast<BYTE>(i));
    // Together these three records bring the bytes sent before the end record to 994, so the last
    // record starts at 99.4% and shows as 100%.
    content += RecordLine(0x0400, 18) + RecordLine(0x0412, 18) + RecordLine(0x0424, 16);
    return content + ":00000001FF\n";
}

// The rig reaches link state 2 on the ESC road before a test acts. In repair mode the ESC starts
// in its bootloader and the repair box is ticked before the road is readied. Messages and recorded
// writes are cleared, so tests see only what the update itself does.
struct EscRig : Rig {
    explicit EscRig(bool repair = false) {
        // This runs before Init, so the very first polls already find the ESC in its bootloader.
        if (repair) world.esc.StartInBootloader();
        Init();
        if (repair) host.Click(IDC_CHK_REPAIR);
        // Tests assert on ready rather than assuming the poll succeeded.
        ready = Ready(IDC_RADIO_ESC, 2);
        host.ClearMessages();
        // Without this, the writes made while the poll readied the road would come first in
        // Frames(), and frames[0] would not be the entry byte.
        world.library.ClearWrites();
    }
    // The TempFile is kept as a member so its path stays valid for the whole click.
    // ChangeFileAtStep3 also reaches it through this member in the middle of the run.
    void Update(const std::string& content) {
        file = std::make_unique<TempFile>(content, ".qx");
        host.fileAnswer = file->path();
        host.Click(IDC_BTN_UPDATE);
    }
    // The records the ESC accepted are joined in order into one stream, so the result can be
    // compared byte for byte with RecordsOf.
    Bytes Received() const {
        Bytes all;
        for (const auto& r : world.esc.Received()) all.insert(all.end(), r.begin(), r.end());
        return all;
    }
    bool ready = false;
    std::unique_ptr<TempFile> file;
};

// This gives the bytes the ESC should receive for a file. Each line becomes 0x3A, the ASCII colon,
// followed by its hex pairs decoded, and a trailing CR is ignored. A blank line in the middle
// would still add a 0x3A, so it is only given files without blank lines.
Bytes RecordsOf(const std::string& content) {
    Bytes all;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        all.push_back(0x3A);
        // For ":00000001FF" this yields 3A 00 00 00 01 FF. A single hex digit left over at the end
        // of a line is dropped.
        for (std::size_t i = 1; i + 1 < line.size(); i += 2)
            all.push_back(static_cast<BYTE>(std::stoi(line.substr(i, 2), nullptr, 16)));
        // A last line without a newline is read to the end of the string and ends the loop.
        start = end == std::string::npos ? content.size() : end + 1;
    }
    return all;
}

// LF and CR LF files must produce the same bytes at the ESC, because line endings are never sent.
// The run opens with the entry sequence 0xD6, 0x39, 0x31 and ends with the road ready again, the
// poll at 500 ms and every control re-enabled.
TEST(EscUpdate, SendsEveryRecordAfterTheEntrySequence) {
    for (const char* eol : {"\n", "\r\n"}) {
        SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
        EscRig rig;
        ASSERT_TRUE(rig.ready);
        std::string content = UpdateFile(40, eol);
        rig.Update(content);
        EXPECT_TRUE(rig.host.Messages().empty());
        EXPECT_EQ(rig.dlg().m_ctrlProcess.GetText(), "Update Successfull!");
        EXPECT_EQ(rig.Received(), RecordsOf(UpdateFile(40)));
        auto frames = rig.Frames();
        ASSERT_GE(frames.size(), 3u);
        EXPECT_EQ(frames[0], Bytes{0xD6});
        EXPECT_EQ(frames[1], Bytes{0x39});
        EXPECT_EQ(frames[2], Bytes{0x31});
        // Each record byte, like each entry byte, goes out as a separate write.
        for (const auto& f : frames) EXPECT_EQ(f.size(), 1u) << "one write per byte";
        // Ending S1.
        EXPECT_EQ(rig.dlg().m_nLinkState, 2);
        EXPECT_EQ(rig.dlg().m_bVersionShown, 0);
        EXPECT_EQ(rig.host.TimerPeriod(POLL_TIMER_ID), 500u);
        for (int id : {IDC_BTN_UPDATE, IDC_RADIO_BOX, IDC_RADIO_ESC, IDC_CHK_REPAIR})
            EXPECT_TRUE(rig.host.Control(id).enabled);
        // The file dialog for this road asks for .qx files and still offers All Files.
        EXPECT_EQ(rig.host.fileSpecs.back().defaultExtension, "qx");
        EXPECT_EQ(rig.host.fileSpecs.back().filter, "Update Files (*.qx)|*.qx|All Files (*.*)|*.*|");
    }
}

// One failure or near-failure. arrange installs the fault after the road is ready. recordsReceived
// counts the records the ESC fully accepted before the run stopped.
struct EndingCase {
    const char* name;
    std::function<void(EscRig&)> arrange;
    std::string content;
    std::vector<std::string> messages;
    int linkState;
    std::size_t recordsReceived;
    bool leftInBootloader = false;  // the ESC answered the call into its bootloader and has not finished
};

TEST(EscUpdate, EndingsAndTheirMessages) {
    // The percentages come from bytes sent before the failing record, times 100, divided by the
    // total, plus 1. UpdateFile(2) is 22+22+6 = 50 bytes, so a failure at record 2 shows
    // 22*100/50+1 = 45%. A lone end record fails at 0*100/6+1 = 1%. An unanswered end record at
    // 100% is treated as success, yet the link state still drops to 0.
    const std::vector<EndingCase> cases = {
        {"silent ESC", [](EscRig& r) { r.world.esc.silent = true; }, UpdateFile(2),
         {"Update Error: TX=CMD_BOOTLOADER, RX Error!"}, 0, 0},
        {"0xD6 refused", [](EscRig& r) { r.world.box.refuseWrite = [](const BYTE* d, DWORD) { return d[0] == 0xD6; }; },
         UpdateFile(2), {"Update Error: TX=CMD_BOOTLOADER, TX Timeover!"}, 0, 0},
        {"0x39 refused", [](EscRig& r) { r.world.box.refuseWrite = [](const BYTE* d, DWORD) { return d[0] == 0x39; }; },
         UpdateFile(2), {"Update Error: TX=0x39, RX Error!"}, 0, 0, true},
        {"0x31 refused", [](EscRig& r) { r.world.box.refuseWrite = [](const BYTE* d, DWORD) { return d[0] == 0x31; }; },
         UpdateFile(2), {"Update Error: TX=0x31, TX Timeover!"}, 0, 0, true},
        {"record not acknowledged", [](EscRig& r) { r.world.esc.noAckRecord = 2; }, UpdateFile(2),
         {"45% Update Error: Data receive error!"}, 0, 1, true},
        {"record refused by the link", [](EscRig& r) { r.world.esc.writeFailRecord = 2; }, UpdateFile(2),
         {"45% Update Error: Data transfer error!"}, 0, 1, true},
        {"single record unacknowledged", [](EscRig& r) { r.world.esc.noAckRecord = 1; }, ":00000001FF\n",
         {"1% Update Error: Data receive error!"}, 0, 0, true},
        {"record refused with another reply", [](EscRig& r) { r.world.esc.refuseRecord = 2; }, UpdateFile(2),
         {"45% Update Error: Data receive error!"}, 0, 1, true},
        {"last record refused at 100%", [](EscRig& r) { r.world.esc.refuseRecord = 46; }, ThousandByteFile(),
         {"100% Update Error: Data receive error!"}, 0, 45, true},
        {"empty line after an unacknowledged last record", [](EscRig& r) { r.world.esc.noAckRecord = 46; },
         ThousandByteFile() + "\n", {}, 0, 45},
        {"last record unacknowledged at 100%", [](EscRig& r) { r.world.esc.noAckRecord = 46; }, ThousandByteFile(), {}, 0,
         45},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        EscRig rig;
        ASSERT_TRUE(rig.ready);
        // The fault goes in after Ready, so the polls that readied the road are not disturbed by
        // it.
        c.arrange(rig);
        rig.Update(c.content);
        EXPECT_EQ(rig.host.MessageTexts(), c.messages);
        EXPECT_EQ(rig.dlg().m_nLinkState, c.linkState);
        EXPECT_EQ(rig.dlg().m_bVersionShown, 0);
        EXPECT_EQ(rig.host.TimerPeriod(POLL_TIMER_ID), 500u);
        // A record refused or left unanswered does not count as received. The run stops there, so
        // later records never arrive.
        EXPECT_EQ(rig.world.esc.Received().size(), c.recordsReceived);
        // Once the ESC has entered its bootloader, a failure says how to
        // reach it again.
        if (!c.messages.empty()) {
            // Only the first message's details are checked. The bootloader hint must appear
            // exactly when the ESC was left in its bootloader.
            const std::string& details = rig.host.Messages()[0].details;
            EXPECT_EQ(details.find(HintText(Hint::EscInBootloader, FrontEnd::Window)) != std::string::npos,
                      c.leftInBootloader)
                << details;
            // An ESC that never answered the call is looked for at its cable.
            if (c.messages[0] == "Update Error: TX=CMD_BOOTLOADER, RX Error!") {
                EXPECT_NE(details.find(HintText(Hint::EscSilent, FrontEnd::Window)), std::string::npos) << details;
            }
        }
        // A run that ends with no message box must show the success text instead.
        if (c.messages.empty()) {
            EXPECT_EQ(rig.dlg().m_ctrlProcess.GetText(), "Update Successfull!");
        }
        // Controls come back on after every ending, successful or not.
        for (int id : {IDC_BTN_UPDATE, IDC_RADIO_BOX, IDC_RADIO_ESC, IDC_CHK_REPAIR})
            EXPECT_TRUE(rig.host.Control(id).enabled);
    }
}

// A file known to be bad before the first byte goes out never reaches the
// ESC: it stays in its application, untouched, and the poll goes on.
TEST(EscUpdate, AFileWithABadLineBeforeItsLastRecordIsRefusedBeforeTheEntry) {
    // lowerCaseSecond keeps the second record's first 41 characters and replaces its two checksum
    // digits with lower-case "ff". The 44 characters replaced are the 43-character line plus its
    // newline.
    std::string records = UpdateFile(3);
    std::string lowerCaseSecond = records;
    lowerCaseSecond.replace(lowerCaseSecond.find('\n') + 1, 44, RecordLine(16, 16, 1).substr(0, 41) + "ff\n");
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"invalid line in the middle", lowerCaseSecond},
        {"empty line in the middle", RecordLine(0, 16) + "\n" + RecordLine(16, 16)},
        {"line over 255 characters before the end record", ":" + std::string(300, '0') + "\n:00000001FF\n"},
        {"empty file", ""},
        {"only empty lines", "\n\r\n\n"},
        {"one line over 255 characters", ":" + std::string(300, '0') + "\n"},
        {"no colon anywhere", "00000001FF\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EscRig rig;
        ASSERT_TRUE(rig.ready);
        // Calls are cleared here so the check below sees only this click. No EnableControl call
        // shows the controls were never disabled for a file refused this early.
        rig.host.ClearCalls();
        rig.Update(c.content);
        ASSERT_EQ(rig.host.Messages().size(), 1u);
        EXPECT_EQ(rig.host.Messages()[0].text, "Update Error: Update file format error!");
        EXPECT_EQ(rig.host.Messages()[0].flags, MB_OK);
        EXPECT_TRUE(rig.Frames().empty()) << "nothing reaches the box or the ESC";
        EXPECT_EQ(rig.world.esc.GetMode(), sim::SimEsc::Mode::Application);
        EXPECT_EQ(rig.dlg().m_nLinkState, 2);
        // The version flag stays at 1 and the link at 2: an early refusal leaves the poll's state
        // as it was.
        EXPECT_EQ(rig.dlg().m_bVersionShown, 1);
        EXPECT_EQ(rig.host.TimerPeriod(POLL_TIMER_ID), 500u);
        for (const auto& call : rig.host.Calls()) EXPECT_EQ(call.rfind("EnableControl", 0), std::string::npos) << call;
    }
}

// onPump captures the progress text at each pump. The 46 readings, one per record, trace the
// formula from 1% at zero bytes up to 100%.
TEST(EscUpdate, PercentagesOfAThousandByteFile) {
    std::string content = ThousandByteFile();
    EscRig rig;
    std::vector<std::string> shown;
    rig.host.onPump = [&] { shown.push_back(rig.dlg().m_ctrlProcess.GetText()); };
    rig.Update(content);
    ASSERT_EQ(shown.size(), 46u);
    EXPECT_EQ(shown.front(), "1%");
    EXPECT_EQ(shown[44], "98%");   // 972 * 100 / 1000 + 1
    EXPECT_EQ(shown[45], "100%");  // 994 * 100 / 1000 + 1
    EXPECT_EQ(rig.dlg().m_ctrlProcess.GetText(), "Update Successfull!");
}

// A folder must give Read File Error, because an empty read would otherwise count as a file and
// the run would succeed without sending anything.
TEST(EscUpdate, FileAndHandleProblemsBeforeTheRecords) {
    // A missing file, and a folder, which would otherwise read as empty
    // and end in a success that sent nothing.
    TempDir folder;
    for (const std::string& path : {std::string("/nonexistent/kalvi/fw.qx"), folder.path()}) {
        SCOPED_TRACE(path);
        EscRig rig;
        rig.host.fileAnswer = path;
        rig.host.Click(IDC_BTN_UPDATE);
        EXPECT_EQ(rig.host.MessageTexts(), std::vector<std::string>{"Read File Error!"});
        EXPECT_NE(rig.dlg().m_ctrlProcess.GetText(), "Update Successfull!");
    }
    EscRig rig;
    rig.host.fileAnswer = "/nonexistent/kalvi/fw.qx";
    rig.host.Click(IDC_BTN_UPDATE);
    ASSERT_EQ(rig.host.Messages().size(), 1u);
    EXPECT_EQ(rig.host.Messages()[0].text, "Read File Error!");
    // The error icon sets this box apart from the file-format refusal, which uses plain MB_OK.
    EXPECT_EQ(rig.host.Messages()[0].flags, MB_OK | MB_ICONERROR);
    EXPECT_EQ(rig.dlg().m_nLinkState, 2) << "ending R keeps the state";
    EXPECT_EQ(rig.host.TimerPeriod(POLL_TIMER_ID), 500u);
    EXPECT_TRUE(rig.Frames().empty());

    // Cancelling the file dialog stops nothing.
    rig.host.fileAnswer.reset();
    rig.host.SetTimer(POLL_TIMER_ID, 1000);
    rig.host.Click(IDC_BTN_UPDATE);
    EXPECT_EQ(rig.host.TimerPeriod(POLL_TIMER_ID), 1000u);
    EXPECT_EQ(rig.dlg().m_ctrlProcess.GetText(), "");
}

// Each guard stops the click before the file dialog opens, so fileDialogs stays 0 even though
// "/dev/null" is offered. The caption differs in case between the no-handle guard and the others,
// and the details give the hint for that situation.
TEST(EscUpdate, UpdateButtonGuards) {
    struct Case {
        const char* name;
        std::function<void(EscRig&)> arrange;
        std::string message;
        const char* caption;
        std::string details;  // what to do next
    } cases[] = {
        {"no handle", [](EscRig& r) { r.dlg().m_hDevice = INVALID_HANDLE_VALUE; }, "error handle", "kalvi",
         HintText(Hint::NoBox, FrontEnd::Window)},
        {"not connected", [](EscRig& r) { r.dlg().m_bUsbConnected = 0; }, "USB Connection Error!", "Kalvi", ""},
        {"ESC not ready", [](EscRig& r) { r.dlg().m_nLinkState = 0; }, "Device Connection Error!", "Kalvi",
         HintText(Hint::EscInBootloader, FrontEnd::Window)},
        {"ESC not ready in repair mode",
         [](EscRig& r) {
             // With repair ticked, an ESC that is not ready gets the hint for a silent ESC in
             // repair mode instead of the bootloader hint.
             r.host.Click(IDC_CHK_REPAIR);
             r.dlg().m_nLinkState = 0;
         },
         "Device Connection Error!", "Kalvi", HintText(Hint::EscRepairSilent, FrontEnd::Window)},
        {"program box not ready",
         [](EscRig& r) {
             // With the box radio selected, the same not-ready state is blamed on the program box.
             r.host.Click(IDC_RADIO_BOX);
             r.dlg().m_nLinkState = 0;
         },
         "Device Connection Error!", "Kalvi", HintText(Hint::BoxNotReady, FrontEnd::Window)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EscRig rig;
        c.arrange(rig);
        rig.host.fileAnswer = "/dev/null";
        rig.host.Click(IDC_BTN_UPDATE);
        ASSERT_EQ(rig.host.Messages().size(), 1u);
        EXPECT_EQ(rig.host.Messages()[0].text, c.message);
        EXPECT_EQ(rig.host.Messages()[0].caption, c.caption);
        EXPECT_EQ(rig.host.Messages()[0].details, c.details);
        EXPECT_EQ(rig.host.fileDialogs, 0);
    }
}

// Repair mode starts the ESC in its bootloader, and all records still arrive.
TEST(EscUpdate, RepairModeReachesTheEscInItsBootloader) {
    EscRig rig(true);
    ASSERT_TRUE(rig.ready);
    rig.Update(UpdateFile(3));
    EXPECT_TRUE(rig.host.Messages().empty());
    EXPECT_EQ(rig.Received(), RecordsOf(UpdateFile(3)));
}

// Close is clicked at every pump during the transfer. The window must survive until the run ends,
// and all 6 records, 5 plus the end record, must still arrive.
TEST(EscUpdate, ClosingDuringTheTransferWaitsForItsEnd) {
    EscRig rig;
    bool destroyedInside = false;
    rig.host.onPump = [&] {
        rig.host.Click(IDC_BTN_CLOSE);
        destroyedInside = destroyedInside || rig.host.Destroyed();
    };
    rig.Update(UpdateFile(5));
    EXPECT_FALSE(destroyedInside);
    EXPECT_TRUE(rig.host.Destroyed());
    EXPECT_EQ(rig.world.esc.Received().size(), 6u);
}

// Replaces the chosen file on disk once the ESC has been asked into its
// bootloader (at the write of 0x31).
void ChangeFileAtStep3(EscRig& rig, std::function<void(const std::string& path)> change) {
    // refuseWrite is used only as a hook on each write. It always returns false, so it never
    // refuses anything. It catches the moment 0x31 goes out to change the file.
    rig.world.box.refuseWrite = [&rig, change](const BYTE* d, DWORD) {
        // rig.file is set by Update before the click, so the check only matters for runs started
        // another way.
        if (d[0] == 0x31 && rig.file) change(rig.file->path());
        return false;
    };
}

// Whatever happens to the file after the entry sequence, the ESC must receive exactly the 121
// records checked at the start. So the run sends what it read and checked before the entry, not
// the file as it stands later.
TEST(EscUpdate, WhatWasCheckedIsWhatIsSentHoweverTheFileChanges) {
    const std::string chosen = UpdateFile(120);
    std::string badLine100 = chosen;
    {
        std::size_t at = 0;
        for (int i = 0; i < 99; ++i) at = badLine100.find('\n', at) + 1;
        badLine100[at + 5] = 'x';
    }
    auto write = [](const std::string& content) {
        return [content](const std::string& path) {
            // Opening in "wb" truncates the file, so the new content replaces the old rather than
            // being appended to it.
            std::FILE* f = std::fopen(path.c_str(), "wb");
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        };
    };
    const struct {
        const char* name;
        std::function<void(const std::string&)> change;
    } cases[] = {
        {"another file swapped in", write(UpdateFile(3))},
        {"a bad line 100 swapped in", write(badLine100)},
        {"truncated", write(chosen.substr(0, chosen.size() / 2))},
        {"emptied", write("")},
        {"removed", [](const std::string& path) { std::remove(path.c_str()); }},
#ifndef _WIN32
        {"replaced by a named pipe",
         [](const std::string& path) {
             std::remove(path.c_str());
             // A failed ASSERT here returns only from this lambda, not from the test. The test
             // then goes on with the file missing.
             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
         }},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EscRig rig;
        ASSERT_TRUE(rig.ready);
        ChangeFileAtStep3(rig, c.change);
        rig.Update(chosen);
        EXPECT_TRUE(rig.host.Messages().empty()) << rig.host.MessageTexts().front();
        EXPECT_EQ(rig.dlg().m_ctrlProcess.GetText(), "Update Successfull!");
        EXPECT_EQ(rig.Received(), RecordsOf(chosen));
    }
}

// One record plus MAX_WHOLE_FILE_BYTES newlines goes past the limit by the record's length. The
// refusal is a read error, not a format error, and it comes before any frame.
TEST(EscUpdate, AFileLargerThanAnyUpdateFileIsRefusedBeforeTheEntry) {
    EscRig rig;
    std::string huge = UpdateFile(1);
    huge += std::string(MAX_WHOLE_FILE_BYTES, '\n');
    rig.Update(huge);
    ASSERT_EQ(rig.host.Messages().size(), 1u);
    EXPECT_EQ(rig.host.Messages()[0].text, "Read File Error!");
    EXPECT_NE(rig.host.Messages()[0].details.find("larger than 16 MiB"), std::string::npos)
        << rig.host.Messages()[0].details;
    EXPECT_TRUE(rig.Frames().empty());
}

// A line of an Intel HEX file changed after its checksum was made.
std::string Damaged(std::string content, int line, const std::function<void(std::string&)>& change) {
    std::size_t at = 0;
    for (int i = 1; i < line; ++i) at = content.find('\n', at) + 1;
    const std::size_t end = content.find('\n', at);
    std::string text = content.substr(at, end - at);
    change(text);
    return content.replace(at, end - at, text);
}

TEST(EscUpdate, ADamagedIntelHexFileIsRefusedBeforeTheEntry) {
    const std::string file = UpdateFile(1000);  // 1,001 lines
    // The first n records (the end record counts) with their checksum made 00.
    auto everyOther = [](std::string content, int n) {
        for (int line = 1; line <= n; ++line) content = Damaged(content, line, [](std::string& l) {
            l.replace(l.size() - 2, 2, "00");
        });
        return content;
    };
    auto lastOnes = [](std::string content, int n) {
        for (int line = 102 - n; line <= 101; ++line) content = Damaged(content, line, [](std::string& l) {
            l.replace(l.size() - 2, 2, "00");
        });
        return content;
    };
    auto repeated = [](const std::string& line, int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += line;
        return text;
    };
    // lastPair overwrites a line's last two characters, its checksum, with the given pair.
    auto lastPair = [](const char* pair) { return [pair](std::string& l) { l.replace(l.size() - 2, 2, pair); }; };
    const struct {
        const char* name;
        std::string content;
        std::string details;  // how the details start
    } cases[] = {
        {"checksum wrong on line 995", Damaged(file, 995, lastPair("00")), "Line 995: the checksum is 00"},
        {"a data byte changed on line 3", Damaged(file, 3, [](std::string& l) { l[12] = l[12] == '0' ? '1' : '0'; }),
         "Line 3: the checksum is"},
        {"count field wrong", Damaged(file, 7, [](std::string& l) { l.replace(1, 2, "0F"); }),
         "Line 7: the count field says 15 data bytes"},
        {"51 of 100 checksums wrong", everyOther(UpdateFile(100), 51), "Line 1: the checksum is 00"},
        {"the last 51 checksums wrong", lastOnes(UpdateFile(100), 51), "Line 51: the checksum is 00"},
        {"every checksum wrong", everyOther(UpdateFile(100), 101), "Line 1: the checksum is 00"},
        {"200 lines of :FF", repeated(":FF\n", 200), "Line 1: the record holds 1 byte"},
        {"a colon alone", ":", "Line 1: the record holds 0 bytes"},
        {"records of another form", ":0102\n:A1B2C3\n:00000001FF\n:DEADBEEF00\n", "Line 1: the record holds 2 bytes"},
        {"a lower-case record after the end record", UpdateFile(2) + ":00000001ff\n",
         "Line 4: column 1 holds ':' after the end-of-file record on line 3"},
        {"text after the end record", UpdateFile(2) + "\n\x1A(c) 2024\n",
         "Line 5: column 2 holds '(' after the end-of-file record on line 3"},
        {"truncated: no end record", file.substr(0, file.rfind(":00000001FF")), "Line 1000: the file ends without"},
        {"truncated in a line", file.substr(0, file.size() / 2), "Line 501: the line ends in the middle of a byte"},
        {"a record after the end record", UpdateFile(2) + RecordLine(0x40, 16),
         "Line 4: a record after the end-of-file record on line 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EscRig rig;
        ASSERT_TRUE(rig.ready);
        rig.Update(c.content);
        ASSERT_EQ(rig.host.Messages().size(), 1u);
        EXPECT_EQ(rig.host.Messages()[0].text, "Update Error: Update file format error!");
        // rfind with position 0 checks that the details begin with the expected text.
        EXPECT_EQ(rig.host.Messages()[0].details.rfind(c.details, 0), 0u) << rig.host.Messages()[0].details;
        EXPECT_TRUE(rig.Frames().empty()) << "nothing reaches the box or the ESC";
        EXPECT_EQ(rig.world.esc.GetMode(), sim::SimEsc::Mode::Application);
        EXPECT_EQ(rig.dlg().m_nLinkState, 2);
    }
}

TEST(EscUpdate, OnlyTheLastRecordMayGoUnansweredAt100Percent) {
    // The checks below confirm that unanswered records 993 and 1000 still fail even though the
    // progress already reads 100%. Only the end record, record 1001, may go unanswered and still
    // count as success. The link drops to 0 in all three cases.
    const std::string file = UpdateFile(1000);  // 1,001 records, every one past 992 shows 100%
    const struct {
        int noAck;
        std::vector<std::string> messages;
        int linkState;
    } cases[] = {
        {993, {"100% Update Error: Data receive error!"}, 0},
        {1000, {"100% Update Error: Data receive error!"}, 0},
        {1001, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.noAck);
        EscRig rig;
        rig.world.esc.noAckRecord = c.noAck;
        rig.Update(file);
        EXPECT_EQ(rig.host.MessageTexts(), c.messages);
        EXPECT_EQ(rig.dlg().m_nLinkState, c.linkState);
        // The unanswered record and everything after it are never counted as received.
        EXPECT_EQ(rig.world.esc.Received().size(), static_cast<std::size_t>(c.noAck - 1));
        EXPECT_EQ(rig.dlg().m_ctrlProcess.GetText() == "Update Successfull!", c.messages.empty());
    }
}

// What editors and DOS copies leave after the end record is never sent,
// and the run that sent every record ends as the success it is. Record
// types past 05 are the ESC's own and go as they stand.
TEST(EscUpdate, WhatFollowsTheEndRecordIsNeverSent) {
    const std::string whole = UpdateFile(2);
    std::string withOwnType = whole;
    // This record's type byte is 10, past 05, so it must be sent unchanged and counted like any
    // other record.
    withOwnType.insert(0, ":03000010AABBCCBC\n");
    const struct {
        const char* name;
        std::string content;
        std::string sent;  // the records the ESC takes
        int noAck = 0;
    } cases[] = {
        {"blank lines", whole + "\n\n\r\n", whole},
        {"a DOS end-of-file mark", whole + "\x1A", whole},
        {"NUL bytes", whole + std::string(64, '\0'), whole},
        {"blanks, tabs and both marks", whole + "  \t\r\n\x1A\0\n" + std::string(400, ' '), whole},
        {"a mark on the end record's own line", whole.substr(0, whole.size() - 1) + "\x1A", whole},
        {"a CR at the very end", whole.substr(0, whole.size() - 1) + "\r", whole},
        {"the end record unanswered at 100%, then blank lines", ThousandByteFile() + "\n\n", ThousandByteFile(), 46},
        {"a record of the ESC's own type", withOwnType, withOwnType},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EscRig rig;
        rig.world.esc.noAckRecord = c.noAck;
        rig.Update(c.content);
        EXPECT_TRUE(rig.host.Messages().empty()) << rig.host.MessageTexts().front();
        EXPECT_EQ(rig.dlg().m_ctrlProcess.GetText(), "Update Successfull!");
        Bytes expected = RecordsOf(c.sent);
        // With the end record unanswered, the expected stream loses its last 6 bytes, the end
        // record's colon and five bytes.
        EXPECT_EQ(rig.Received(), c.noAck ? Bytes(expected.begin(), expected.end() - 6) : expected);
        // One record is started per line of sent, so extra starts would mean something after the
        // end record was sent.
        EXPECT_EQ(rig.world.esc.RecordsStarted(), std::count(c.sent.begin(), c.sent.end(), '\n'))
            << "nothing after the end record";
    }
}

// Each box image must be refused before the entry with the program-box message. The details must
// describe the image as BoxImageCases says.
TEST(EscUpdate, AProgramBoxImageIsRefusedOnTheEscRoad) {
    for (const BoxImageCase& c : BoxImageCases()) {
        SCOPED_TRACE(c.name);
        EscRig rig;
        rig.Update(c.text);
        ASSERT_EQ(rig.host.Messages().size(), 1u);
        EXPECT_EQ(rig.host.Messages()[0].text.rfind("This file is a program box image, not an ESC update file.", 0), 0u);
        EXPECT_NE(rig.host.Messages()[0].details.find(c.described), std::string::npos) << rig.host.Messages()[0].details;
        EXPECT_TRUE(rig.Frames().empty());
        EXPECT_EQ(rig.world.esc.GetMode(), sim::SimEsc::Mode::Application);
    }
}

// check says what the update does, whatever the file is called: it sends
// what the update sends, refuses what it refuses, for the same reason.
TEST(EscUpdate, CheckAgreesWithTheUpdate) {
    const std::string whole = UpdateFile(3);
    const struct {
        const char* name;
        std::string content;
        const char* suffix;
    } cases[] = {
        {"an update file named .hex", whole, ".hex"},
        {"an update file with a DOS end-of-file mark", whole + "\x1A", ".qx"},
        {"blank lines only", "\n\r\n\n", ".qx"},
        {"lower-case digits only", ":00000001ff\n", ".qx"},
        {"CR-only line ends", ":0400000001020304F2\r:00000001FF\r", ".qx"},
        {"a damaged record", Damaged(whole, 2, [](std::string& l) { l[12] = l[12] == '0' ? '1' : '0'; }), ".hex"},
        {"a box image named .qx", BoxImageCases()[1].text, ".qx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.content, c.suffix);
        const bool updateFileName = std::string(c.suffix) == ".qx";
        const CapturedOutput checked = CaptureOutput(
            [&](std::FILE* out, std::FILE* err) { return cli::CheckFile(file.path(), updateFileName, out, err, true); });
        const nlohmann::json report = nlohmann::json::parse(checked.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << checked.out;
        const nlohmann::json& road = report["roads"]["esc_update"];

        EscRig rig;
        rig.host.fileAnswer = file.path();
        rig.host.Click(IDC_BTN_UPDATE);
        const bool sent = rig.dlg().m_ctrlProcess.GetText() == "Update Successfull!";
        // The default is the opposite of what the update did, so a report with no "sends" key
        // fails the check.
        EXPECT_EQ(road.value("sends", !sent), sent) << report.dump();
        if (sent) {
            EXPECT_EQ(rig.Received(), RecordsOf(whole));
            EXPECT_EQ(checked.rc, 0);
            continue;
        }
        EXPECT_TRUE(rig.Frames().empty());
        ASSERT_EQ(rig.host.Messages().size(), 1u);
        if (rig.host.Messages()[0].text == "Update Error: Update file format error!") {
            // For a format refusal, the window's details must be the check's reason made into a
            // sentence, so both give the same cause.
            EXPECT_EQ(rig.host.Messages()[0].details, AsSentence(road.value("reason", ""))) << report.dump();
            // A file no road takes gets the report its name asks for.
            EXPECT_EQ(report.value("kind", ""), updateFileName ? "update" : "hex");
        }
    }
}

// Two boxes attached: the ESC road writes only to the box whose ESC the
// poll found ready, whatever the other box does.
struct TwoBoxRig : EscRig {
    // A second box with its own ESC is plugged in after the first road is ready. Device changes
    // are delivered so the dialog sees it. Writes are cleared so later counts start at the run.
    TwoBoxRig() {
        host.pumpAll = true;
        second.esc = &secondEsc;
        sim::SimDeviceDesc desc;
        desc.peer = &second;
        secondDevice = world.library.Plug(desc);
        host.DeliverDeviceChanges();
        world.library.ClearWrites();
    }
    std::size_t WritesTo(int device) const {
        std::size_t n = 0;
        // Each write adds 1 when its device matches and 0 when it does not.
        for (const auto& w : world.library.Writes()) n += w.device == device;
        return n;
    }
    sim::SimEsc secondEsc;
    sim::SimProgramBox second;
    int secondDevice = -1;
};

// Each scene changes the attached boxes during a run. Writes must go only to the box whose ESC the
// poll found ready, even when another box is present.
TEST(EscUpdate, TheRunWritesOnlyToTheBoxFoundReady) {
    const std::string file = UpdateFile(20);
    {
        SCOPED_TRACE("the selected box pulled during the file dialog");
        TwoBoxRig rig;
        ASSERT_EQ(rig.dlg().m_nLinkState, 2);
        rig.host.onFileDialog = [&] {
            // The box is pulled while the dialog is open, so the run must stop at the connection
            // check. Nothing is written to either box.
            rig.world.library.Unplug(rig.world.boxDevice);
            rig.host.DeliverDeviceChanges();
        };
        rig.Update(file);
        EXPECT_EQ(rig.host.MessageTexts(), std::vector<std::string>{"Device Connection Error!"});
        EXPECT_TRUE(rig.world.library.IsOpen(rig.secondDevice)) << "the other box is found, but not written to";
        EXPECT_TRUE(rig.world.library.Writes().empty());
        EXPECT_TRUE(rig.secondEsc.Received().empty());
        EXPECT_NE(rig.dlg().m_ctrlProcess.GetText(), "Update Successfull!");
    }
    {
        SCOPED_TRACE("a second box plugged in during the records");
        EscRig rig;
        rig.host.pumpAll = true;
        sim::SimEsc otherEsc;
        sim::SimProgramBox other;
        other.esc = &otherEsc;
        int pumps = 0, otherDevice = -1;
        rig.host.onPump = [&] {
            // The second box is plugged at the fifth pump without delivering device changes. Every
            // record still reaches the first ESC.
            if (++pumps != 5) return;
            sim::SimDeviceDesc desc;
            desc.peer = &other;
            otherDevice = rig.world.library.Plug(desc);
        };
        rig.Update(file);
        EXPECT_TRUE(rig.host.Messages().empty());
        EXPECT_EQ(rig.Received(), RecordsOf(file));
        EXPECT_TRUE(otherEsc.Received().empty());
        for (const auto& w : rig.world.library.Writes()) EXPECT_NE(w.device, otherDevice);
    }
    {
        SCOPED_TRACE("the box re-plugged during the records");
        EscRig rig;
        rig.host.pumpAll = true;
        int pumps = 0;
        rig.host.onPump = [&] {
            if (++pumps != 5) return;
            // A replug at the fifth pump fails the transfer at record 5. With 20 records and the
            // end record, the file is 446 bytes, so the progress reads 4*22*100/446+1 = 20%, and 4
            // records were received.
            rig.world.library.Replug(rig.world.boxDevice);
            rig.host.DeliverDeviceChanges();
        };
        rig.Update(file);
        EXPECT_EQ(rig.host.MessageTexts(), std::vector<std::string>{"20% Update Error: Data transfer error!"});
        EXPECT_NE(rig.host.Messages()[0].details.find("unplugged or replaced"), std::string::npos);
        EXPECT_EQ(rig.world.esc.Received().size(), 4u) << "nothing after the swap";
    }
}


// Closing during an update, one rule for every window, on both roads: asked
// before the first write, the run stops there, having written and told
// nothing; asked while writing, the run goes to its end and the window shows
// how it ended before it goes, unless a message box of the run told it
// already (what the progress shows then is only how far the run got).
TEST(CloseDuringAnUpdate, StopsBeforeWritingAndShowsAnOutcomeNotYetTold) {
    // A road gives the radio and link state to reach, the file and its success text, a fault that
    // makes the run fail partway, and a test that nothing was written.
    struct Road {
        const char* what;
        int radio, linkState;
        std::string content, suffix, success;
        std::function<void(Rig&)> fail;
        std::function<bool(Rig&)> nothingWritten;
    };
    const Road roads[] = {
        {"program box", IDC_RADIO_BOX, 1, HexBuilder().Pages({10, 11, 12, 13, 124}).Identity(124, 0x86, 1, 1).Eof().text,
         ".hex", "Successfully Loaded Image", [](Rig& r) { r.world.box.crcFaultPage = 12; },
         [](Rig& r) { return r.world.box.PagesWritten().empty() && !r.world.box.KeysSet(); }},
        {"ESC", IDC_RADIO_ESC, 2, UpdateFile(8), ".qx", "Update Successfull!", [](Rig& r) { r.world.esc.noAckRecord = 5; },
         [](Rig& r) { return r.world.esc.Received().empty() && r.world.esc.RecordsStarted() == 0; }},
    };
    enum When { BeforeWriting, WhileWriting, WhileWritingAFailingRun };
    const std::pair<When, const char*> whens[] = {
        {BeforeWriting, "before writing"}, {WhileWriting, "while writing"}, {WhileWritingAFailingRun, "failing run"}};
    for (const Road& road : roads)
        for (const auto& [when, name] : whens) {
            SCOPED_TRACE(std::string(road.what) + ", " + name);
            TempFile file(road.content, road.suffix);
            // The road ready, the file chosen, and the fault in place.
            auto prepare = [&](Rig& r) {
                r.Init();
                if (!r.Ready(road.radio, road.linkState)) return false;
                if (when == WhileWritingAFailingRun) road.fail(r);
                r.host.fileAnswer = file.path();
                r.host.ClearMessages();
                return true;
            };
            // What the same run tells without a close.
            std::vector<std::string> toldAnyway;
            {
                // The same run without a close gives the messages a closing run must match. For a
                // run that succeeds, that is no message at all.
                Rig quiet;
                ASSERT_TRUE(prepare(quiet));
                quiet.host.Click(IDC_BTN_UPDATE);
                toldAnyway = quiet.host.MessageTexts();
            }
            Rig rig;
            ASSERT_TRUE(prepare(rig));
            bool noticeAtOnce = false;
            auto close = [&] {
                // Only the first click counts. noticeAtOnce records whether that click showed the
                // closing notice while the run was still going, before the window went away.
                if (rig.dlg().IsClosePending() || rig.host.Destroyed()) return;
                rig.host.Click(IDC_BTN_CLOSE);
                noticeAtOnce = rig.host.ShowsClosingNotice() && !rig.host.Destroyed() && rig.dlg().IsUpdateRunning();
            };
            // Before writing, the close comes from inside the file dialog. Otherwise it waits for
            // the first pump after the writing flag is set.
            if (when == BeforeWriting) rig.host.onFileDialog = close;
            else rig.host.onPump = [&] {
                if (rig.dlg().WritingFlag()->load() != 0) close();
            };
            rig.host.Click(IDC_BTN_UPDATE);
            EXPECT_TRUE(noticeAtOnce);
            EXPECT_TRUE(rig.host.Destroyed());
            EXPECT_FALSE(rig.host.ShowsClosingNotice());
            // The poll timer must be stopped once the window is gone.
            EXPECT_EQ(rig.host.TimerPeriod(POLL_TIMER_ID), 0u);
            if (when == BeforeWriting) {
                EXPECT_TRUE(road.nothingWritten(rig));
                EXPECT_TRUE(rig.host.Messages().empty());
            } else if (when == WhileWriting) {
                ASSERT_TRUE(toldAnyway.empty());
                // A successful run that was closed while writing reports its success in a message
                // box before the window goes.
                EXPECT_EQ(rig.host.MessageTexts(), std::vector<std::string>{road.success});
            } else {
                ASSERT_FALSE(toldAnyway.empty());
                ASSERT_FALSE(rig.dlg().m_ctrlProcess.GetText().empty());
                // A failing run has already told its outcome in its own message box, so no further
                // message is added. The progress text keeps how far the run got.
                EXPECT_EQ(rig.host.MessageTexts(), toldAnyway);
            }
        }
}

}  // namespace
}  // namespace kalvi::test
