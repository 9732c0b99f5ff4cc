#include "cli/stopping.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "cli/console_text.h"
#include "cli/run_log.h"
#include "app/resource_ids.h"

#ifdef _WIN32
#include <io.h>

#include "platform/win32/windows_api.h"
// The console's FormatMessage, not the system's.
#undef FormatMessage
#else
#include <csignal>

#include <unistd.h>

#include "platform/posix/termination_signals.h"
#include "usb/system_library.h"
#endif

namespace kalvi::cli {

namespace {

std::atomic<int> g_updating{0};
std::atomic<int> g_interrupts{0};
// Before an update has written anything, a stop is taken at once.
std::atomic<int> g_stopBeforeWriting{0};
// The writing flags of the runs under way, side by side; null slots after
// the last.
constexpr std::size_t kMaxRuns = 64;
std::atomic<const std::atomic<int>*> g_writing[kMaxRuns] = {};
const char* g_warning = "";
const char* g_stopping = "";
const char* g_nothingWritten = "";

// Only from the thread that takes the requests, never from a signal
// handler: it may wait for the log.
void WriteError(const char* text) {
    std::size_t n = 0;
    while (text[n] != '\0') ++n;
#ifdef _WIN32
    (void)!_write(2, text, static_cast<unsigned>(n));
#else
    (void)!write(STDERR_FILENO, text, n);
#endif
    LogText(text);
}

[[noreturn]] void EndNow() {
#ifndef _WIN32
    ReleaseSystemUsbDevicesForExit();
#endif
    std::_Exit(kExitStopped);
}

// Before the update has sent anything that changes a device, a stop costs
// nothing: the first request asks for it, the run ends at its next look, and
// a second one (a device that does not answer) ends the program.
bool StopBeforeWriting() {
    if (g_writing[0].load() == nullptr) return false;
    for (const auto& slot : g_writing) {
        const std::atomic<int>* writing = slot.load();
        if (writing == nullptr) break;
        if (writing->load() != 0) return false;
    }
    if (g_stopBeforeWriting.exchange(1) != 0) EndNow();
    WriteError(g_nothingWritten);
    return true;
}

// A request to end during an update. fromKeyboard: Ctrl-C, whose first
// only warns; anything else stops the run at its next safe point.
void StopRequested(bool fromKeyboard) {
    if (StopBeforeWriting()) return;
    int n = ++g_interrupts;
    if (!fromKeyboard && n == 1) n = ++g_interrupts;
    if (n == 1) WriteError(g_warning);
    else if (n == 2) WriteError(g_stopping);
    else EndNow();  // a third: the device is not answering and the user will not wait
}

#ifdef _WIN32
// Windows ends the process about five seconds after the console window
// was closed, whatever its handler does: the run is waited for a little
// less.
constexpr ::DWORD kStopWaitMs = 4000;
constexpr ::DWORD kStopLookMs = 10;
#else
// On Linux the program may hold the box with its serial driver detached,
// and a process that dies leaves it so: outside an update the box is handed
// back before the program ends by the signal.
void OnTerminationSignal(int signal) {
    if (!g_updating) {
        ReleaseSystemUsbDevicesForExit();
        EndBySignal(signal);
    }
    StopRequested(signal == SIGINT);
}
#endif

}  // namespace

#ifdef _WIN32
int __stdcall OnConsoleControl(unsigned long event) {
    bool ending = false;  // the process ends when this returns
    switch (event) {
        case CTRL_C_EVENT: break;
        case CTRL_BREAK_EVENT: break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: ending = true; break;
        default: return FALSE;
    }
    // Outside an update the program ends as usual.
    if (!g_updating) return FALSE;
    StopRequested(event == CTRL_C_EVENT);
    if (ending) {
        for (::DWORD waited = 0; g_updating && waited < kStopWaitMs; waited += kStopLookMs) Sleep(kStopLookMs);
    }
    return TRUE;
}
#endif

void WatchStopRequests() {
#ifdef _WIN32
    // Windows calls the handler on a thread of its own, as the POSIX
    // signals are taken on one.
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    WatchTerminationSignals(OnTerminationSignal);
#endif
}

bool RunStoppable(Session& session, const StopTexts& texts) {
    Session* one = &session;
    return RunStoppableSideBySide({&one, 1}, texts)[0];
}

std::vector<bool> RunStoppableSideBySide(std::span<Session* const> sessions, const StopTexts& texts) {
    // Laid out now: the requests' thread only writes them.
    const TextStyle style = StyleOf(stderr);
    static std::string warning, stopping, nothingWritten;
    // On a line of its own, after whatever the progress line shows.
    auto line = [&](Tone tone, const char* text) {
        std::string laid(1, '\n');
        laid += FormatMessage(style, tone, Tr(text));
        return laid;
    };
    warning = line(Tone::Warning, texts.warning);
    stopping = line(Tone::Error, texts.stopping);
    nothingWritten = line(Tone::Plain, texts.nothingWritten);
    g_warning = warning.c_str();
    g_stopping = stopping.c_str();
    g_nothingWritten = nothingWritten.c_str();
    g_interrupts = 0;
    g_stopBeforeWriting = 0;
    // Runs beyond the slots still stop at a second request; only the first
    // request's choice between "nothing written" and the warning misses them.
    for (std::size_t i = 0; i < sessions.size() && i < kMaxRuns; ++i)
        g_writing[i] = sessions[i]->Dialog().WritingFlag();
    for (Session* session : sessions) {
        session->Host().SetStopWhileWritingCheck([] { return g_interrupts.load() >= 2; });
        session->Host().SetStopCheck([] { return g_stopBeforeWriting.load() != 0; });
        session->Dialog().SetStopTexts(texts.nothingWritten, texts.stopping);
    }
    g_updating = 1;
    auto run = [&](std::size_t i) { sessions[i]->Host().Click(IDC_BTN_UPDATE); };
    if (sessions.size() == 1) {
        run(0);
    } else {
        // Each box on its own thread: one box's silence or failure never
        // holds up another.
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < sessions.size(); ++i) threads.emplace_back(run, i);
        for (std::thread& thread : threads) thread.join();
    }
    std::vector<bool> finished;
    for (Session* session : sessions)
        finished.push_back(!(session->Dialog().StoppedWhileWriting() || g_stopBeforeWriting.load() != 0));
    for (auto& slot : g_writing) slot = nullptr;
    for (Session* session : sessions) session->Host().SetStopWhileWritingCheck(nullptr);
    g_updating = 0;
    return finished;
}

}  // namespace kalvi::cli
