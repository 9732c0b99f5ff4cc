// kalvi.exe: the window. One dialog on the controller; the process ends
// with it.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/kalvi_dialog.h"
#include "app/catalogue.h"
#include "app/painting_waits.h"
#include "kalvi_version.h"
#include "sim/sim_command_line.h"
#include "sim/usb_world.h"
#include "usb/usb_trace.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_host.h"
#include "platform/win32/windows_api.h"

namespace sim = kalvi::sim;
namespace win32 = kalvi::win32;

namespace {

constexpr int kExitUsage = 2;

// The settings key that the program registers and never reads or writes:
// there are no settings, so nothing goes to the registry.
[[maybe_unused]] constexpr const char* kSettingsKey = "应用程序向导生成的本地应用程序";

// The command line as UTF-8, program name first.
std::vector<std::string> Arguments() {
    std::vector<std::string> args;
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) args.push_back(win32::Narrow(wide[i]));
        LocalFree(wide);
    }
    if (args.empty()) args.emplace_back("kalvi");
    return args;
}

// The program file's name without folder and extension: the caption of
// message boxes that name none.
std::string ProgramBaseName() {
    std::wstring path(32768, L'\0');
    const ::DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<::DWORD>(path.size()));
    path.resize(n);
    const std::size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos && dot > 0) name.resize(dot);
    return name.empty() ? "kalvi" : win32::Narrow(name);
}

bool HasStream(::DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h != nullptr && h != kInvalidSystemHandle;
}

// A window program has no console of its own: help and usage errors go to
// the console it was started from, or to a message box when there is none.
void Tell(const std::string& text, bool error, const std::string& title) {
    if (text.empty()) return;
    const ::DWORD which = error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    std::FILE* stream = error ? stderr : stdout;
    if (!HasStream(which)) {
        if (!AttachConsole(ATTACH_PARENT_PROCESS) || !std::freopen("CONOUT$", "w", stream)) {
            MessageBoxW(nullptr, win32::Widen(text).c_str(), win32::Widen(title).c_str(),
                        error ? kalvi::MB_ICONERROR : 0u);
            return;
        }
    }
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    INITCOMMONCONTROLSEX controls{sizeof controls, 0xFF};
    InitCommonControlsEx(&controls);
    // Restart only: after a crash or a system update the restart manager
    // starts the program again, with no command line of its own.
    RegisterApplicationRestart(nullptr, 0);

    const std::string title = ProgramBaseName();
    const std::vector<std::string> args = Arguments();
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());

    kalvi::UseLanguage(kalvi::UserLanguage());
    CLI::App cli{kalvi::Tr("kalvi: update a program box and its ESC over USB."), title};
    cli.set_version_flag("--version", title + " " KALVI_VERSION_TEXT, kalvi::Tr("Show the version and exit"));
    cli.set_help_flag("-h,--help", kalvi::Tr("Print this help message and exit"));
    sim::SimCommandLine simLine(cli, false);
    try {
        cli.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        const int status = cli.exit(e, out, err);
        Tell(out.str(), false, title);
        Tell(err.str(), true, title);
        return e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success) ? status : kExitUsage;
    }
    bool simulate = false;
    sim::SimOptions simOptions;
    std::string simError;
    if (!simLine.Finish(&simulate, &simOptions, &simError)) {
        Tell(title + ": " + simError + "\n", true, title);
        return kExitUsage;
    }

    // The latest USB transfers, for "Save report...".
    kalvi::KeepUsbTraceTail(kalvi::REPORT_TRACE_KEPT);
    // The simulated box runs on real time here, so that it feels like one.
    sim::UsbWorld usb(simulate, simOptions, sim::SimClockKind::Real);
    kalvi::VendorUsbLibrary* library = &usb.Library();

    {
        win32::Win32Host host(title);
        if (std::getenv("KALVI_REPORT_PROGRESS") && HasStream(STD_ERROR_HANDLE)) host.SetProgressReport(stderr);
        // The window is drawn while the controller waits.
        kalvi::PaintingTicks paintingTicks(usb.Ticks(), [&host] { host.PaintOnly(); });
        library->SetDeviceChangeSink(&host);
        // The dialog holds the 64 KiB image and the buffers for the whole run.
        auto dialog = std::make_unique<kalvi::CKalviforQXupdateonlyDlg>(host, *library, paintingTicks);
        dialog->Link().readsWaitOnTicks = true;
        host.Attach(dialog.get());
        host.SetOnDestroyed([] { PostQuitMessage(0); });
        dialog->OnInitDialog();
        if (!dialog->IsClosed() && host.Window()) {
            host.Show();
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                if (host.PreTranslate(&message)) continue;
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        library->SetDeviceChangeSink(nullptr);
        host.Attach(nullptr);
    }
    if (std::string error; !usb.DumpAsAsked(&error)) {
        Tell(title + ": --sim-dump: " + error + "\n", true, title);
        return 1;
    }
    return 0;
}
