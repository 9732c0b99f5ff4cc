// kalvi-cli.exe asked to end by its console during an update: Ctrl+Break,
// the console window closed, a logoff or a shutdown stop the run at its
// next safe point and say so, as Ctrl-C twice does; the first Ctrl-C only
// warns. For the window closed (and the session ending), Windows ends the
// process once the handler returns: it returns only when the run stopped.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include <io.h>

#include "cli/session.h"
#include "cli/stopping.h"
#include "platform/win32/windows_api.h"
#include "rig.h"

namespace kalvi::cli {
namespace {

std::string UpdateFile(int records) {
    std::string text;
    char line[64];
    for (int i = 0; i < records; ++i) {
        const unsigned address = static_cast<unsigned>(i * 16);
        unsigned sum = 0x10 + (address >> 8) + (address & 0xFF);
        std::string data;
        for (unsigned b = 0; b < 16; ++b) {
            std::snprintf(line, sizeof line, "%02X", b);
            data += line;
            sum += b;
        }
        std::snprintf(line, sizeof line, ":10%04X00%s%02X\r\n", address, data.c_str(), (0x100 - sum % 256) % 256);
        text += line;
    }
    return text + ":00000001FF\r\n";
}

struct Outcome {
    bool finished = false;
    int records = 0;          // started by the ESC
    int writesAfterReturn = 0;  // the run went on writing after the handler returned
    int handlerResult = -1;
    std::string err;
};

// What the program writes to its standard error (fd 2, where the stop's
// messages go from the handler's thread), caught in a file.
class CapturedStderr {
public:
    CapturedStderr() : m_file(std::tmpfile()), m_saved(_dup(2)) {
        std::fflush(stderr);
        _dup2(_fileno(m_file), 2);
    }
    ~CapturedStderr() {
        Restore();
        std::fclose(m_file);
    }
    void Restore() {
        if (m_saved < 0) return;
        std::fflush(stderr);
        _dup2(m_saved, 2);
        _close(m_saved);
        m_saved = -1;
    }
    long long Size() const { return _filelengthi64(_fileno(m_file)); }
    std::string Text() const {
        std::string text;
        std::rewind(m_file);
        for (int c; (c = std::fgetc(m_file)) != EOF;) text += static_cast<char>(c);
        return text;
    }

private:
    std::FILE* m_file;
    int m_saved;
};

// An ESC update of 40 records; at the third record the console's event
// arrives, from a thread of its own as Windows sends it, and the run goes
// on once the handler has said what it does about it.
Outcome UpdateWithEvent(unsigned long event) {
    std::FILE* progress = std::tmpfile();
    SessionOptions options;
    options.simulate = true;
    options.answer = Answer::Yes;
    options.err = progress;
    Outcome run;
    CapturedStderr err;
    {
        Session session(options);
        EXPECT_TRUE(session.WaitForBox(5));
        EXPECT_TRUE(session.SelectAndWait(IDC_RADIO_ESC, 2, 5));
        test::TempFile file(UpdateFile(40), ".qx");
        session.Host().SetFileAnswer(file.path());
        std::thread windows;
        std::atomic<bool> returned{false};
        sim::SimWorld& world = *session.World();
        world.box.refuseWrite = [&](const BYTE*, DWORD) {
            if (returned) ++run.writesAfterReturn;
            if (world.esc.RecordsStarted() == 3 && !windows.joinable()) {
                windows = std::thread([&] {
                    run.handlerResult = OnConsoleControl(event);
                    returned = true;
                });
                for (int waited = 0; err.Size() == 0 && waited < 5000; ++waited) Sleep(1);
            }
            return false;
        };
        run.finished = RunStoppable(session, kStopEsc);
        if (windows.joinable()) windows.join();
        run.records = world.esc.RecordsStarted();
        world.box.refuseWrite = nullptr;
    }
    err.Restore();
    run.err = err.Text();
    std::fclose(progress);
    return run;
}

TEST(ConsoleControl, EveryWayOfEndingStopsTheUpdateAtASafePointAndSaysSo) {
    const struct {
        const char* what;
        unsigned long event;
        bool ending;  // Windows ends the process when the handler returns
    } cases[] = {
        {"Ctrl+Break", CTRL_BREAK_EVENT, false},
        {"console window closed", CTRL_CLOSE_EVENT, true},
        {"logoff", CTRL_LOGOFF_EVENT, true},
        {"shutdown", CTRL_SHUTDOWN_EVENT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome run = UpdateWithEvent(c.event);
        EXPECT_EQ(run.handlerResult, TRUE);
        EXPECT_FALSE(run.finished);
        EXPECT_LT(run.records, 40);
        EXPECT_NE(run.err.find("stopping; the ESC needs a new update"), std::string::npos) << run.err;
        // Nothing more was written once the handler had let Windows end
        // the process.
        if (c.ending) {
            EXPECT_EQ(run.writesAfterReturn, 0);
        }
    }
}

TEST(ConsoleControl, TheFirstCtrlCOnlyWarnsAndOutsideAnUpdateTheProgramEndsAsUsual) {
    const Outcome run = UpdateWithEvent(CTRL_C_EVENT);
    EXPECT_EQ(run.handlerResult, TRUE);
    EXPECT_TRUE(run.finished);
    EXPECT_NE(run.err.find("press Ctrl-C again"), std::string::npos) << run.err;
    // No update: the system's own handling, which ends the program.
    for (unsigned long event : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT})
        EXPECT_EQ(OnConsoleControl(event), FALSE) << event;
}

}  // namespace
}  // namespace kalvi::cli
#endif
