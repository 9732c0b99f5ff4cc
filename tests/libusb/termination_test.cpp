// Both programs asked to end by a signal while they hold the box: it must
// go back to its serial driver, as the kernel does not bind a driver again
// to an interface a dead process had claimed.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "layer_fixture.h"

namespace kalvi {
namespace {

struct Termination {
    const char* name;
    bool window;  // the window, else kalvi-cli outside an update
    int signal;
};

void PrintTo(const Termination& t, std::ostream* out) { *out << t.name; }

const Termination TERMINATIONS[] = {
    {"CliSigterm", false, SIGTERM},
    {"CliSigint", false, SIGINT},
    {"CliSighup", false, SIGHUP},
#ifdef KALVI_WINDOW_PATH
    {"WindowSigterm", true, SIGTERM},
    {"WindowSigint", true, SIGINT},
    {"WindowSighup", true, SIGHUP},
#endif
};

class Terminated : public ::testing::TestWithParam<Termination> {
protected:
    UsbTestbed bed;
    EmulatedDevice& box = bed.Plug(testing::ProgramBoxSetup("1-1", 2));
};

// Runs the program on the emulated bus (it inherits the test bed) with
// its output thrown away.
pid_t Start(bool window) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    if (const char* to = getenv("KALVI_TERMINATION_STDERR")) dup2(open(to, O_WRONLY | O_CREAT | O_TRUNC, 0644), 2); else dup2(null, 2);
#ifdef KALVI_WINDOW_PATH
    if (window) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(KALVI_WINDOW_PATH, KALVI_WINDOW_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
#endif
    (void)window;
    // The box never answers the probe: info waits for it, holding the box.
    execl(KALVI_CLI_PATH, KALVI_CLI_PATH, "info", static_cast<char*>(nullptr));
    _exit(127);
}

// The status of pid once it ends, or -1 if it does not within the guard.
int WaitForEnd(pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + HANG_GUARD;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0) return -1;
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

TEST_P(Terminated, ASignalHandsTheBoxBackToItsSerialDriver) {
    const Termination& t = GetParam();
    const pid_t pid = Start(t.window);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(box.WaitUntil([&] { return box.ClaimedLocked(); }, HANG_GUARD));
    kill(pid, t.signal);
    const int status = WaitForEnd(pid);
    ASSERT_NE(status, -1) << "still running";
    if (t.window) {
        // Closed as CLOSE closes it.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
        // Ended by the signal, as whoever sent it expects.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), t.signal);
    }
    EXPECT_TRUE(box.WaitUntil([&] { return !box.ClaimedLocked(); }));
    EXPECT_EQ(box.Driver(), "cp210x");
    const std::vector<std::string> log = box.DriverLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.back(), "attach cp210x");
}

INSTANTIATE_TEST_SUITE_P(Programs, Terminated, ::testing::ValuesIn(TERMINATIONS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kalvi
