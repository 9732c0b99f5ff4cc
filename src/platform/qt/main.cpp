// kalvi: the window. One dialog on the controller; the process ends with it.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <QFileInfo>
#include <QStyleFactory>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/kalvi_dialog.h"
#include "platform/posix/termination_signals.h"
#include "platform/qt/qt_host.h"
#include "kalvi_version.h"
#include "sim/sim_command_line.h"
#include "sim/sim_world.h"
#include "usb/system_library.h"

using namespace kalvi;

namespace {

constexpr int kExitUsage = 2;

// The settings key that the program registers and never reads or writes.
constexpr const char* kSettingsKey = "应用程序向导生成的本地应用程序";

// KALVI_REPORT_FIRST_PAINT=1 prints the wall-clock time of the window's
// first paint, in milliseconds since the epoch, for scripts/bench-window.
void ReportFirstPaint() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::fprintf(stderr, "kalvi: first paint at %lld ms\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
    std::fflush(stderr);
}

// SIGINT, SIGTERM and SIGHUP close the window as CLOSE does (an update
// under way finishes first, as with CLOSE); the USB layer then lets the box
// go, back to its serial driver, as at any exit. When no window is up, or
// at the third signal (the window could not close), the box is handed back
// and the program ends by the signal at once.
std::mutex g_windowMutex;
QApplication* g_app = nullptr;                // while the window runs
CKalviforQXupdateonlyDlg* g_dialog = nullptr;  // read on the main thread only
std::atomic<int> g_terminationSignals{0};

void OnTerminationSignal(int signal) {
    {
        std::lock_guard lock(g_windowMutex);
        if (g_app != nullptr && ++g_terminationSignals < 3) {
            QMetaObject::invokeMethod(
                g_app, [] {
                    if (g_dialog != nullptr) g_dialog->OnBnClickedClose();
                },
                Qt::QueuedConnection);
            return;
        }
    }
    ReleaseSystemUsbDevicesForExit();
    EndBySignal(signal);
}

// Set while the window runs.
class WindowForSignals {
public:
    WindowForSignals(QApplication& app, CKalviforQXupdateonlyDlg& dialog) {
        std::lock_guard lock(g_windowMutex);
        g_app = &app;
        g_dialog = &dialog;
    }
    ~WindowForSignals() {
        std::lock_guard lock(g_windowMutex);
        g_app = nullptr;
        g_dialog = nullptr;
    }
    WindowForSignals(const WindowForSignals&) = delete;
    WindowForSignals& operator=(const WindowForSignals&) = delete;
};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The session bus library that Qt's X11 platform loads keeps one buffer
// until the process ends and never frees it; that is not the program's
// leak, and it would fail every sanitizer run of the window.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

// The options, built the same way before and after Qt has taken its own.
struct CommandLine {
    CLI::App app{"kalvi: update a program box and its ESC over USB.", "kalvi"};
    sim::SimCommandLine sim{app, false};
    CommandLine() { app.set_version_flag("--version", "kalvi " KALVI_VERSION_TEXT, "Show the version and exit"); }
};

int main(int argc, char** argv) {
    // Before any thread starts, so that none of them takes these signals.
    WatchTerminationSignals(OnTerminationSignal);
    // Help and version need no display: answered before Qt looks for one
    // (without a display it would abort).
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--help" || word == "-h") {
            std::fputs(CommandLine().app.help().c_str(), stdout);
            return 0;
        }
        if (word == "--version") {
            std::printf("kalvi %s\n", KALVI_VERSION_TEXT);
            return 0;
        }
    }

    QApplication app(argc, argv);
    // Named after the program file, as message boxes without a caption are.
    const QString title = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    QCoreApplication::setApplicationName(title);
    QCoreApplication::setOrganizationName(QString::fromUtf8(kSettingsKey));
    // The skin is a picture; the few real controls on it look the same on
    // every desktop.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
    QApplication::setQuitOnLastWindowClosed(false);

    // Qt has taken its own arguments out of argv by now.
    const QStringList remaining = QCoreApplication::arguments();
    std::vector<std::string> args;
    for (const QString& a : remaining) args.push_back(a.toStdString());
    std::vector<const char*> argvRest;
    for (const std::string& a : args) argvRest.push_back(a.c_str());

    CommandLine cli;
    try {
        cli.app.parse(static_cast<int>(argvRest.size()), argvRest.data());
    } catch (const CLI::ParseError& e) {
        const int status = cli.app.exit(e);
        return e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success) ? status : kExitUsage;
    }
    bool simulate = false;
    sim::SimOptions simOptions;
    std::string simError;
    if (!cli.sim.Finish(&simulate, &simOptions, &simError)) {
        std::fprintf(stderr, "kalvi: %s\n", simError.c_str());
        return kExitUsage;
    }

    // The simulated box runs on real time here, so that it feels like one.
    std::unique_ptr<sim::RealClock> simClock;
    std::unique_ptr<sim::SimWorld> world;
    std::unique_ptr<VendorUsbLibrary> systemLibrary;
    SteadyTickSource steadyTicks;
    VendorUsbLibrary* library = nullptr;
    TickSource* ticks = nullptr;
    if (simulate) {
        simClock = std::make_unique<sim::RealClock>();
        world = std::make_unique<sim::SimWorld>(simOptions, *simClock);
        library = &world->library;
        ticks = simClock.get();
    } else {
        systemLibrary = CreateSystemUsbLibrary();
        library = systemLibrary.get();
        ticks = &steadyTicks;
    }

    {
        qt::QtHost host(title);
        if (std::getenv("KALVI_REPORT_FIRST_PAINT")) host.SetOnFirstPaint(ReportFirstPaint);
        library->SetDeviceChangeSink(&host);
        // The dialog holds the 64 KiB image and the buffers for the whole run.
        auto dialog = std::make_unique<CKalviforQXupdateonlyDlg>(host, *library, *ticks);
        host.Attach(dialog.get());
        host.SetOnDestroyed([] { QCoreApplication::quit(); });
        WindowForSignals forSignals(app, *dialog);
        dialog->OnInitDialog();
        if (!dialog->IsClosed()) {
            host.Show();
            QApplication::exec();
        }
        library->SetDeviceChangeSink(nullptr);
        host.Attach(nullptr);
    }
    if (world && !simOptions.dumpDir.empty()) {
        std::string error;
        if (!world->Dump(simOptions.dumpDir, &error)) {
            std::fprintf(stderr, "kalvi: --sim-dump: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
