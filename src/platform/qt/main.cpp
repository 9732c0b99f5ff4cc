// kalvi: the window. One dialog on the controller; the process ends with it.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QStyleFactory>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/kalvi_dialog.h"
#include "app/painting_waits.h"
#include "platform/posix/termination_signals.h"
#include "platform/qt/qt_host.h"
#include "kalvi_version.h"
#include "sim/sim_command_line.h"
#include "sim/usb_world.h"
#include "usb/system_library.h"
#include "usb/usb_trace.h"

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

// Qt ends the process with a long message of its own when it finds no
// display. While it starts, its messages are held back: a fatal one becomes
// one line that says what to do and exit status 1; the others are passed on
// once it has started.
struct HeldMessage {
    QtMsgType type;
    QString text;
};
std::vector<HeldMessage>* g_heldMessages = nullptr;

void HoldStartupMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg) {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if ((display == nullptr || *display == 0) && (wayland == nullptr || *wayland == 0))
            std::fprintf(stderr, "kalvi: %s\n",
                         Tr("no display to show the window on (DISPLAY is not set); start it from a desktop "
                            "session, or use kalvi-cli"));
        else
            std::fprintf(stderr, "kalvi: %s\n",
                         Format(Tr("cannot show the window on display %s; use kalvi-cli without one"),
                                {display != nullptr && *display != 0 ? display : wayland})
                             .c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (g_heldMessages) g_heldMessages->push_back({type, text});
}

std::unique_ptr<QApplication> StartQt(int& argc, char** argv) {
    std::vector<HeldMessage> held;
    g_heldMessages = &held;
    const QtMessageHandler previous = qInstallMessageHandler(HoldStartupMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    g_heldMessages = nullptr;
    for (const HeldMessage& m : held) {
        if (m.type == QtDebugMsg) qDebug("%s", qUtf8Printable(m.text));
        else if (m.type == QtInfoMsg) qInfo("%s", qUtf8Printable(m.text));
        else if (m.type == QtWarningMsg) qWarning("%s", qUtf8Printable(m.text));
        else qCritical("%s", qUtf8Printable(m.text));
    }
    return app;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The session bus library that Qt's X11 platform loads keeps one buffer
// until the process ends and never frees it; that is not the program's
// leak, and it would fail every sanitizer run of the window.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

// The options of the window.
struct CommandLine {
    CLI::App app{Tr("kalvi: update a program box and its ESC over USB."), "kalvi"};
    sim::SimCommandLine sim{app, false};
    CommandLine() {
        app.set_version_flag("--version", "kalvi " KALVI_VERSION_TEXT, Tr("Show the version and exit"));
        app.set_help_flag("-h,--help", Tr("Print this help message and exit"));
    }
};

int main(int argc, char** argv) {
    // Before any thread starts, so that none of them takes these signals.
    WatchTerminationSignals(OnTerminationSignal);
    // The command line is judged before Qt starts: help, version and usage
    // errors need no display. Qt takes no arguments of its own here; its
    // environment variables (QT_QPA_PLATFORM, QT_SCALE_FACTOR, ...) apply.
    UseLanguage(UserLanguage());
    CommandLine cli;
    try {
        cli.app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return cli.app.exit(e);
        std::fprintf(stderr, "kalvi: %s\n", Format(Tr("%s (see kalvi --help)"), {e.what()}).c_str());
        return kExitUsage;
    }
    bool simulate = false;
    sim::SimOptions simOptions;
    std::string simError;
    if (!cli.sim.Finish(&simulate, &simOptions, &simError)) {
        std::fprintf(stderr, "kalvi: %s\n", simError.c_str());
        return kExitUsage;
    }

    int qtArgc = 1;
    const std::unique_ptr<QApplication> app = StartQt(qtArgc, argv);
    // Named after the program file, as message boxes without a caption are.
    const QString title = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    QCoreApplication::setApplicationName(title);
    QCoreApplication::setOrganizationName(QString::fromUtf8(kSettingsKey));
    // The skin is a picture; the few real controls on it look the same on
    // every desktop.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt's own texts (the buttons of message boxes, the file dialog) in the
    // language of ours, where Qt's translations are installed.
    QTranslator qtTexts;
    if (!LanguageInUse().empty() &&
        qtTexts.load(QLocale(QString::fromStdString(LanguageInUse())), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);

    // The latest USB transfers, for "Save report...".
    KeepUsbTraceTail(REPORT_TRACE_KEPT);
    // The simulated box runs on real time here, so that it feels like one.
    sim::UsbWorld usb(simulate, simOptions, sim::SimClockKind::Real);
    VendorUsbLibrary* library = &usb.Library();

    {
        qt::QtHost host(title);
        if (std::getenv("KALVI_REPORT_FIRST_PAINT")) host.SetOnFirstPaint(ReportFirstPaint);
        // The window is drawn while the controller waits.
        PaintingTicks paintingTicks(usb.Ticks(), [&host] { host.PaintOnly(); });
        library->SetDeviceChangeSink(&host);
        // The dialog holds the 64 KiB image and the buffers for the whole run.
        auto dialog = std::make_unique<CKalviforQXupdateonlyDlg>(host, *library, paintingTicks);
        dialog->Link().readsWaitOnTicks = true;
        host.Attach(dialog.get());
        host.SetOnDestroyed([] { QCoreApplication::quit(); });
        WindowForSignals forSignals(*app, *dialog);
        dialog->OnInitDialog();
        if (!dialog->IsClosed()) {
            host.Show();
            QApplication::exec();
        }
        library->SetDeviceChangeSink(nullptr);
        host.Attach(nullptr);
    }
    if (std::string error; !usb.DumpAsAsked(&error)) {
        std::fprintf(stderr, "kalvi: --sim-dump: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
