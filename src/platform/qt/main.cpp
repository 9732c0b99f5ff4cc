// kalvi: the window. One dialog on the controller; the process ends with it.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <QFileInfo>
#include <QStyleFactory>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/kalvi_dialog.h"
#include "platform/qt/qt_host.h"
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

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The session bus library that Qt's X11 platform loads keeps one buffer
// until the process ends and never frees it; that is not the program's
// leak, and it would fail every sanitizer run of the window.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

int main(int argc, char** argv) {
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

    CLI::App cli{"kalvi: update a program box and its ESC over USB."};
    bool simulate = false, escInBootloader = false;
    std::string deviceCode = "0x86", boxVersion = "1.0", latency = "0";
    sim::SimOptions simOptions;
    cli.add_flag("--simulate", simulate, "Use a simulated program box with an ESC instead of USB");
    cli.add_option("--sim-device-code", deviceCode, "Simulated box: device code of its chip (default 0x86)");
    cli.add_option("--sim-box-version", boxVersion, "Simulated box: firmware version M.m (default 1.0)");
    cli.add_option("--sim-latency", latency,
                   "Simulated box and ESC: every reply arrives MS milliseconds after its frame (0-1000, default 0)")
        ->type_name("MS");
    cli.add_option("--sim-fault", simOptions.faults,
                   "Simulated fault: box-silent, box-crc:PAGE, box-unplug:PAGE, box-locked:N, esc-silent, "
                   "esc-no-ack:N, esc-write-fail:N (repeatable)");
    cli.add_flag("--sim-esc-in-bootloader", escInBootloader,
                 "Simulated ESC: already sits in its bootloader (try REPAIR MODE)");
    try {
        cli.parse(static_cast<int>(argvRest.size()), argvRest.data());
    } catch (const CLI::CallForHelp& e) {
        return cli.exit(e);
    } catch (const CLI::ParseError& e) {
        cli.exit(e);
        return kExitUsage;
    }
    if (!sim::ParseDeviceCode(deviceCode, &simOptions.deviceCode)) {
        std::fprintf(stderr, "--sim-device-code: '%s' is not a byte (e.g. 0x86)\n", deviceCode.c_str());
        return kExitUsage;
    }
    if (!sim::ParseBoxVersion(boxVersion, &simOptions.boxVersionMajor, &simOptions.boxVersionMinor)) {
        std::fprintf(stderr, "--sim-box-version: '%s' is not M.m with parts 0-255\n", boxVersion.c_str());
        return kExitUsage;
    }
    if (!sim::ParseSimLatency(latency, &simOptions.latencyMs)) {
        std::fprintf(stderr, "--sim-latency: '%s' is not a whole number of milliseconds 0-1000\n", latency.c_str());
        return kExitUsage;
    }
    for (const std::string& fault : simOptions.faults) {
        std::string error;
        if (!sim::ValidateSimFault(fault, &error)) {
            std::fprintf(stderr, "--sim-fault: %s\n", error.c_str());
            return kExitUsage;
        }
    }
    simOptions.escInBootloader = escInBootloader;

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
        dialog->OnInitDialog();
        if (!dialog->IsClosed()) {
            host.Show();
            QApplication::exec();
        }
        library->SetDeviceChangeSink(nullptr);
        host.Attach(nullptr);
    }
    return 0;
}
