// kalvi-cli asked to end half way through an update: the run stops at its
// next page or record, and the dialog it ran in is left as after any
// other ending, ready for the next run. Each case runs in a process of its
// own, which takes the termination signals for good.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "cli/session.h"
#include "cli/stopping.h"
#include "rig.h"

namespace kalvi::cli {
namespace {

using test::HexBuilder;
using test::TempFile;

struct StopCase {
    const char* name;
    int radio;
    int readyState;
    const StopTexts* texts;
    std::string file;
    const char* suffix;
    // How far a run has gone (pages written, records started). The program
    // is asked to end at a write made when it has gone stopAt; the page or
    // record that write belongs to is finished, nothing after it.
    std::function<std::size_t(sim::SimWorld&)> progress;
    std::size_t stopAt;
    std::size_t stoppedAt;
    const char* success;
    bool repairAfter;  // the ESC left in its bootloader is reached in REPAIR MODE
};

long long SizeOfFd(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// Stops an update of c half way with SIGTERM, then updates again in the
// same dialog; ends the process with 0 when the dialog was whole between
// the two and the second run succeeded, else 1 with what was wrong on
// stderr.
[[noreturn]] void StopHalfWayThenUpdateAgain(const StopCase& c) {
    WatchStopRequests();
    // The stop's message goes to fd 2 from the thread that takes the
    // signal: once it is there, the stop has been asked for.
    std::fflush(stderr);
    const int savedErr = dup(2);
    std::FILE* stopMessages = std::tmpfile();
    dup2(fileno(stopMessages), 2);
    std::FILE* progress = std::tmpfile();

    std::string wrong;
    auto expect = [&](bool ok, const char* what) {
        if (!ok) wrong += std::string(what) + "\n";
    };
    {
        SessionOptions options;
        options.simulate = true;
        options.answer = Answer::Yes;
        options.err = progress;
        Session session(options);
        sim::SimWorld& world = *session.World();
        CKalviforQXupdateonlyDlg& dlg = session.Dialog();
        TempFile file(c.file, c.suffix);
        expect(session.WaitForBox(kReadyTicks) && session.SelectAndWait(c.radio, c.readyState, kReadyTicks),
               "not ready for the first run");
        session.Host().SetFileAnswer(file.path());
        bool asked = false;
        world.box.refuseWrite = [&](const BYTE*, DWORD) {
            if (!asked && c.progress(world) == c.stopAt) {
                asked = true;
                kill(getpid(), SIGTERM);
                for (int i = 0; i < 5000 && SizeOfFd(2) <= 0; ++i) usleep(1000);
            }
            return false;
        };
        expect(!RunStoppable(session, *c.texts), "the first run was not stopped");
        world.box.refuseWrite = nullptr;
        expect(asked, "the run ended before it was half way");
        expect(c.progress(world) == c.stoppedAt, "the run went on past its next page or record");

        expect(!dlg.IsUpdateRunning(), "the dialog still counts the stopped run as running");
        expect(!dlg.IsChangingDevice(), "the dialog still says a device is being changed");
        for (int id : {IDC_BTN_UPDATE, IDC_RADIO_BOX, IDC_RADIO_ESC, IDC_CHK_REPAIR})
            if (!session.Host().Control(id).enabled) wrong += "control " + std::to_string(id) + " was left disabled\n";
        expect(session.Host().TimerPeriod(POLL_TIMER_ID) != 0, "the poll timer was left stopped");

        if (c.repairAfter) session.Host().Click(IDC_CHK_REPAIR);
        expect(session.SelectAndWait(c.radio, c.readyState, kReadyTicks), "not ready for the second run");
        session.Host().SetFileAnswer(file.path());
        expect(RunStoppable(session, *c.texts), "the second run was stopped");
        expect(dlg.m_ctrlProcess.GetText() == c.success, "the second run did not succeed");
    }
    std::fflush(stderr);
    dup2(savedErr, 2);
    std::fputs(wrong.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(wrong.empty() ? 0 : 1);
}

TEST(Stopping, AnUpdateStoppedHalfWayLeavesItsDialogReadyForTheNext) {
    const StopCase cases[] = {
        {"program box", IDC_RADIO_BOX, 1, &kStopBox,
         HexBuilder().Pages({10, 11, 12, 13, 14, 15, 16, 17, 124}).Identity(124, 0x86, 2, 0).Eof().text, ".hex",
         // The write that finds 3 pages written is the next page's first.
         [](sim::SimWorld& w) { return w.box.PagesWritten().size(); }, 3, 4, "Successfully Loaded Image", false},
        {"ESC", IDC_RADIO_ESC, 2, &kStopEsc, HexBuilder().Data(0, std::vector<BYTE>(16 * 20, 0x5A)).Eof().text, ".qx",
         [](sim::SimWorld& w) { return static_cast<std::size_t>(w.esc.RecordsStarted()); }, 3, 3,
         "Update Successfull!", true},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(StopHalfWayThenUpdateAgain(c), testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace kalvi::cli
#endif
