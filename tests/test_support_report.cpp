// "Save report...": what the report holds after a failed update, its
// bounds, what came from outside escaped, and a save that fails.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <csignal>
#include <regex>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "app/regular_file.h"
#include "app/support_report.h"
#include "rig.h"
#include "usb/usb_trace.h"

namespace kalvi::test {
namespace {

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Bytes a text file must not carry: control bytes other than the line end.
bool HasControlBytes(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\n') || b == 0x7F;
    });
}

// A window as the front ends start one: the trace's tail kept before the
// USB layer exists, a box ready in its bootloader, an image for it.
struct ReportRig : Rig {
    static sim::SimOptions Kept() {
        KeepUsbTraceTail(REPORT_TRACE_KEPT);
        return {};
    }
    ReportRig() : Rig(Kept()) {
        Init();
        ready = Ready(IDC_RADIO_BOX, 1);
        image = std::make_unique<TempFile>(HexBuilder().Pages({10, 11, 124}).Identity(124, 0x86, 1, 1).Eof().text,
                                           ".hex");
        host.fileAnswer = image->path();
    }
    ~ReportRig() { KeepUsbTraceTail(0); }
    // Saves the report into dir as name; its text, empty when none.
    std::string Save(const std::string& name) {
        host.saveAnswer = dir.PathOf(name);
        dlg().OnSysCommand(IDM_SAVE_REPORT);
        return Slurp(dir.PathOf(name));
    }
    bool ready = false;
    std::unique_ptr<TempFile> image;
    TempDir dir;
};

TEST(SupportReport, AfterAFailedBoxUpdateHoldsTheMessagesTheirDetailsTheTraceAndTheVersions) {
    ReportRig rig;
    ASSERT_TRUE(rig.ready);
    rig.world.box.crcFaultPage = 11;
    rig.host.Click(IDC_BTN_UPDATE);
    ASSERT_EQ(rig.host.MessageTexts(),
              (std::vector<std::string>{"CRC Mismatch on Page 11",
                                        "Failed to Load Image Properly\nPlease Check Settings and Try Again"}));
    const std::string hint = rig.host.Messages()[1].details;
    ASSERT_FALSE(hint.empty());
    rig.host.ClearCalls();

    const std::string report = rig.Save("report.txt");
    ASSERT_FALSE(report.empty());
    // The user picked the file: offered a name with the time, as text.
    ASSERT_EQ(rig.host.suggestedNames.size(), 1u);
    EXPECT_TRUE(std::regex_match(rig.host.suggestedNames[0], std::regex(R"(kalvi-report-\d{8}-\d{6}\.txt)")))
        << rig.host.suggestedNames[0];
    EXPECT_EQ(rig.host.Calls().front().rfind("GetSaveFileName txt kalvi-report-", 0), 0u);
    EXPECT_TRUE(rig.host.Messages().size() == 2) << "a saved report says nothing more";

    const char* parts[] = {
        "program: kalvi 1.0",
        "build: ",
        "USB layer: simulated program box and ESC\n",
        "system: ",
        "language: English\n",
        "program box: open, sim-usb:",
        "target: program box\n",
        "update started: program box\n",
        "  message: CRC Mismatch on Page 11\n",
        // Both lines of a message, the second under the first.
        "  message: Failed to Load Image Properly\n",
        "Please Check Settings and Try Again\n",
        "update ended: the progress shows ",
        "== USB trace of the last update ==",
        "kalvi-usb: link: write 3 to handle ",
        "kalvi-usb: link: read ",
        "== USB trace, latest ==",
    };
    for (const char* part : parts) EXPECT_TRUE(Has(report, part)) << part << "\n" << report;
    // The hint's first line as details, under the message it belongs to.
    const std::string firstHintLine = hint.substr(0, hint.find('\n'));
    const std::size_t failed = report.find("  message: Failed to Load Image Properly");
    const std::size_t details = report.find("    details: " + firstHintLine);
    EXPECT_NE(details, std::string::npos) << report;
    EXPECT_GT(details, failed);
    // In order: the run, its first failing step, then how it ended.
    EXPECT_LT(report.find("update started"), report.find("CRC Mismatch on Page 11"));
    EXPECT_LT(report.find("CRC Mismatch on Page 11"), report.find("update ended"));
    EXPECT_FALSE(HasControlBytes(report));
}

TEST(SupportReport, AskedForDuringAnUpdateItIsSavedWhenTheUpdateHasEnded) {
    ReportRig rig;
    ASSERT_TRUE(rig.ready);
    rig.host.saveAnswer = rig.dir.PathOf("during.txt");
    int pumps = 0;
    int dialogsDuringTheRun = -1;
    rig.host.onPump = [&] {
        if (++pumps == 1) rig.dlg().OnSysCommand(IDM_SAVE_REPORT);
        dialogsDuringTheRun = static_cast<int>(rig.host.suggestedNames.size());
    };
    rig.host.Click(IDC_BTN_UPDATE);
    ASSERT_GT(pumps, 1);
    EXPECT_EQ(dialogsDuringTheRun, 0) << "no save dialog while the box was being written";
    EXPECT_EQ(rig.host.suggestedNames.size(), 1u);
    const std::string report = Slurp(rig.dir.PathOf("during.txt"));
    EXPECT_TRUE(Has(report, "update ended: ")) << report;
    EXPECT_TRUE(Has(report, "update running: no\n")) << report;
}

TEST(SupportReport, CancelledSaveWritesNothing) {
    ReportRig rig;
    rig.host.saveAnswer.reset();
    rig.dlg().OnSysCommand(IDM_SAVE_REPORT);
    EXPECT_EQ(rig.host.suggestedNames.size(), 1u);
    EXPECT_TRUE(FilesIn(rig.dir.path()).empty());
    EXPECT_TRUE(rig.host.Messages().empty());
}

TEST(SupportReport, AFailedSaveSaysSoAndLeavesNoPartialFile) {
    struct Case {
        const char* name;
        std::function<std::string(const TempDir&)> target;  // where the user chose to save
    };
    const Case cases[] = {
        {"folder gone", [](const TempDir& d) { return d.PathOf("gone") + "/report.txt"; }},
        {"a folder of that name", [](const TempDir& d) { return d.Folder("report.txt"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportRig rig;
        const std::string target = c.target(rig.dir);
        const std::vector<std::string> before = FilesIn(rig.dir.path());
        rig.host.saveAnswer = target;
        rig.dlg().OnSysCommand(IDM_SAVE_REPORT);
        ASSERT_EQ(rig.host.Messages().size(), 1u);
        const sim::ShownMessage& said = rig.host.Messages()[0];
        EXPECT_EQ(said.text.rfind("The report could not be saved: ", 0), 0u) << said.text;
        EXPECT_TRUE(Has(said.text, "Choose another folder")) << said.text;
        EXPECT_EQ(said.flags, MB_OK | MB_ICONWARNING);
        EXPECT_TRUE(Has(said.details, target)) << said.details;
        EXPECT_EQ(FilesIn(rig.dir.path()), before);
    }
}

#ifndef _WIN32
// A write that fails half way (the file size limit stands in for a full
// disk): the old report stays whole and no piece of the new one is left.
TEST(SupportReport, AWriteThatFailsHalfWayLeavesTheOldFileWhole) {
    ReportRig rig;
    const std::string target = rig.dir.Write("report.txt", "the report saved before\n");
    rig.host.saveAnswer = target;
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    rig.dlg().OnSysCommand(IDM_SAVE_REPORT);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    ASSERT_EQ(rig.host.Messages().size(), 1u);
    EXPECT_EQ(rig.host.Messages()[0].text.rfind("The report could not be saved: ", 0), 0u);
    EXPECT_EQ(Slurp(target), "the report saved before\n");
    EXPECT_EQ(FilesIn(rig.dir.path()), std::vector<std::string>{"report.txt"});
}
#endif

// (The Windows edition's wide names are tried by its own window tests: the
// test's folder listing here reads names in the system's code page.)
TEST(SupportReport, ReplacesAnOlderFileWholeUnderAnyName) {
    ReportRig rig;
#ifdef _WIN32
    const std::vector<std::string> names = {"report.txt"};
#else
    const std::vector<std::string> names = {"report.txt", "报告 é.txt"};
#endif
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        rig.dir.Write(name, std::string(200000, 'x'));
        const std::string report = rig.Save(name);
        EXPECT_EQ(report.rfind("Kalvi report\n", 0), 0u);
        EXPECT_EQ(report.find('x' + std::string(100, 'x')), std::string::npos) << "nothing of the old file";
    }
    EXPECT_EQ(FilesIn(rig.dir.path()), names);
}

TEST(SupportReport, NotesAndTraceStayBoundedHoweverLongTheWindowRuns) {
    KeepUsbTraceTail(REPORT_TRACE_KEPT);
    ReportNotes notes;
    const std::size_t total = REPORT_NOTES_KEPT + 40;
    for (std::size_t i = 0; i < total; ++i) notes.Note("message", "note " + std::to_string(i));
    notes.Note("message", std::string(REPORT_FIELD_BYTES, 'a') + "é tail", std::string(3 * REPORT_FIELD_BYTES, 'd'));
    notes.RunStarted("program box");
    for (int i = 0; i < 5000; ++i) UsbTraceNote("link: write 1 to handle 1: %02X -> status 0", i & 0xFF);
    notes.RunEnded("Update Success!");
    for (int i = 0; i < 5000; ++i) UsbTraceNote("link: read 1 from handle 1 -> status 0, 1 read: %02X", i & 0xFF);

    EXPECT_EQ(notes.Notes().size(), REPORT_NOTES_KEPT);
    EXPECT_EQ(notes.Notes().back().what, "update ended");
    EXPECT_LE(UsbTraceTail().size(), REPORT_TRACE_KEPT);
    EXPECT_EQ(notes.RunTrace().size(), REPORT_RUN_TRACE_LINES);
    EXPECT_TRUE(notes.RunTraceCut());
    bool cut = false;
    EXPECT_EQ(notes.RecentTrace(&cut).size(), REPORT_RECENT_TRACE_LINES);
    EXPECT_TRUE(cut);
    // The kept lines are the latest, in order.
    const std::vector<UsbTraceLine> tail = UsbTraceTail();
    EXPECT_EQ(tail.back().number, UsbTraceMark());
    for (std::size_t i = 1; i < tail.size(); ++i) EXPECT_EQ(tail[i].number, tail[i - 1].number + 1);

    const std::string report = SupportReportText("2026-12-18T02:40:00Z", {{"program", "kalvi"}}, {}, notes);
    std::string dropped = "(";
    dropped += std::to_string(total + 3 - REPORT_NOTES_KEPT);
    dropped += " earlier notes left out)\n";
    EXPECT_TRUE(Has(report, dropped)) << report.substr(0, 2000);
    EXPECT_TRUE(Has(report, "(older lines left out)\n"));
    EXPECT_FALSE(Has(report, "note 0\n"));
    EXPECT_TRUE(Has(report, "note " + std::to_string(total - 1) + "\n"));
    EXPECT_FALSE(Has(report, "é tail")) << "a long field is cut";
    // Whatever happened, at most this many bytes.
    const std::size_t bound = 8192 + REPORT_NOTES_KEPT * (2 * (REPORT_FIELD_BYTES + 64) + 200) +
                              (REPORT_RUN_TRACE_LINES + REPORT_RECENT_TRACE_LINES) * 530;
    EXPECT_LT(report.size(), bound);
    KeepUsbTraceTail(0);
}

TEST(SupportReport, WhatCameFromOutsideHasItsControlBytesEscaped) {
    KeepUsbTraceTail(REPORT_TRACE_KEPT);
    // A device string, a file name in a message, a system's text and a
    // trace line, each with bytes that would steer a terminal or an editor.
    ReportNotes notes;
    notes.Note("message", "Error Getting Data From Hex File", "file: /tmp/a\x1b[2J\rb.hex\x7f");
    notes.RunStarted("ESC");
    UsbTraceNote("device string \"%s\"", "box\x1b]0;title\x07");
    notes.RunEnded("\x9b" "31m");
    const ReportFacts devices = {{"program box", "open, usb\x1b[31m:1-1"}};
    const ReportFacts program = {{"system", "Linux\t6.1\x85"}};
    const std::string report = SupportReportText("2026-12-18T02:40:00Z", program, devices, notes);
    const char* escaped[] = {
        "file: /tmp/a\\x1B[2J\\x0Db.hex\\x7F",
        "box\\x1B]0;title\\x07",
        "open, usb\\x1B[31m:1-1",
        "Linux\\x096.1\\x85",
        "update ended: \\x9B31m",
    };
    for (const char* part : escaped) EXPECT_TRUE(Has(report, part)) << part << "\n" << report;
    EXPECT_FALSE(HasControlBytes(report)) << report;
    KeepUsbTraceTail(0);
}

TEST(SupportReport, TheWindowSSystemMenuOffersItFirst) {
    ReportRig rig;
    const auto& calls = rig.host.Calls();
    const auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    const auto report = at(std::string("AppendSystemMenuItem 48 ") + IDS_SAVE_REPORT);
    ASSERT_LT(report, static_cast<std::ptrdiff_t>(calls.size()));
    EXPECT_EQ(report + 1, at(std::string("AppendSystemMenuItem 64 ") + IDS_PROGRAM_BOX));
    EXPECT_EQ(report + 2, at(std::string("AppendSystemMenuItem 32 ") + IDS_HISTORY));
    EXPECT_EQ(report - 1, at("AppendSystemMenuSeparator"));
}

}  // namespace
}  // namespace kalvi::test
