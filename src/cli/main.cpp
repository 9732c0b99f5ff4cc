// kalvi-cli: the console front end on the same controller as the window.
#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>

#include "platform/posix/termination_signals.h"
#endif

#include "box_update/chip_table.h"
#include "app/guidance.h"
#include "cli/check.h"
#include "cli/devices.h"
#include "cli/dry_run.h"
#include "cli/history.h"
#include "cli/json_output.h"
#include "cli/run.h"
#include "cli/session.h"
#include "usb/open_problem.h"
#include "kalvi_version.h"
#include "sim/sim_command_line.h"
#include "usb/system_library.h"

using namespace kalvi;
using namespace kalvi::cli;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitDeclined = 3;
constexpr int kExitStopped = 130;  // as for a process ended by Ctrl-C
constexpr int kReadyTicks = 5;

const char* const kSubcommands = "info, box-update, esc-update, check, devices, history, help";

// --- Ctrl-C during an update --------------------------------------------
//
// Stopping an update half way leaves the device without a working
// firmware, so the first Ctrl-C only says so; a second one stops the run at
// the next page or record, closing the USB device properly on the way out.
// Outside an update Ctrl-C ends the program as usual.
//
// On Linux the program may hold the box with its serial driver detached,
// and a process that dies leaves it so. There SIGINT, SIGTERM and SIGHUP go
// to a thread of their own (OnTerminationSignal): outside an update the
// box is handed back before the program ends by the signal; during one,
// SIGTERM and SIGHUP, sent by no user at the keyboard, stop the run at once
// as a second Ctrl-C does.

std::atomic<int> g_updating{0};
std::atomic<int> g_interrupts{0};
// Before an update has written anything, Ctrl-C stops it at once.
std::atomic<int> g_stopBeforeWriting{0};
std::atomic<const std::atomic<int>*> g_writing{nullptr};
const char* g_warning = "";
const char* g_stopping = "";
const char* g_nothingWritten = "";

struct Stopped {};

void WriteError(const char* text) {
    std::size_t n = 0;
    while (text[n] != '\0') ++n;
#ifdef _WIN32
    (void)!_write(2, text, static_cast<unsigned>(n));
#else
    (void)!write(STDERR_FILENO, text, n);
#endif
}

// Before the update has sent anything that changes a device, a stop costs
// nothing: the first signal asks for it, the run ends at its next look, and
// a second one (a device that does not answer) ends the program.
bool StopBeforeWriting() {
    const std::atomic<int>* writing = g_writing.load();
    if (writing == nullptr || writing->load() != 0) return false;
    if (g_stopBeforeWriting.exchange(1) != 0) {
#ifndef _WIN32
        ReleaseSystemUsbDevicesForExit();
#endif
        std::_Exit(kExitStopped);
    }
    WriteError(g_nothingWritten);
    return true;
}

#ifdef _WIN32
extern "C" void OnInterrupt(int signal) {
    if (!g_updating) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    // Windows resets the handler before calling it.
    std::signal(signal, OnInterrupt);
    if (StopBeforeWriting()) return;
    const int n = ++g_interrupts;
    if (n == 1) WriteError(g_warning);
    else if (n == 2) WriteError(g_stopping);
    else std::_Exit(kExitStopped);  // a third: the device is not answering and the user will not wait
}
#else
void OnTerminationSignal(int signal) {
    if (!g_updating) {
        ReleaseSystemUsbDevicesForExit();
        EndBySignal(signal);
    }
    if (StopBeforeWriting()) return;
    int n = ++g_interrupts;
    if (signal != SIGINT && n == 1) n = ++g_interrupts;
    if (n == 1) {
        WriteError(g_warning);
    } else if (n == 2) {
        WriteError(g_stopping);
    } else {
        // A third: the device is not answering and the user will not wait.
        ReleaseSystemUsbDevicesForExit();
        std::_Exit(kExitStopped);
    }
}
#endif

// Runs an update with Ctrl-C as above. target: "program box" or "ESC".
bool RunStoppable(Session& session, const char* target) {
    static std::string warning, stopping;
    warning = std::string("\n") + session.Host().AppTitle() + ": stopping now leaves the " + target +
              " needing a new update; press Ctrl-C again to stop anyway\n";
    stopping = std::string("\n") + session.Host().AppTitle() + ": stopping; the " + target +
               " needs a new update before it can be used\n";
    static std::string nothingWritten;
    nothingWritten = std::string("\n") + session.Host().AppTitle() + ": stopped; nothing was written to the " +
                     target + "\n";
    g_warning = warning.c_str();
    g_stopping = stopping.c_str();
    g_nothingWritten = nothingWritten.c_str();
    session.Host().SetOnPump([] {
        if (g_interrupts >= 2) throw Stopped{};
    });
    session.Host().SetStopCheck([] { return g_stopBeforeWriting.load() != 0; });
    g_interrupts = 0;
    g_stopBeforeWriting = 0;
    g_writing = session.Dialog().WritingFlag();
    g_updating = 1;
#ifdef _WIN32
    std::signal(SIGINT, OnInterrupt);
#endif
    bool stopped = false;
    try {
        session.Host().Click(IDC_BTN_UPDATE);
    } catch (const Stopped&) {
        stopped = true;
    }
    stopped = stopped || g_stopBeforeWriting.load() != 0;
    g_updating = 0;
    g_writing = nullptr;
#ifdef _WIN32
    std::signal(SIGINT, SIG_DFL);
#endif
    session.Host().SetOnPump(nullptr);
    return !stopped;
}

// --- the subcommands ------------------------------------------------------

const char* Lamp(ConsoleHost& host, int onId) { return host.Control(onId).visible ? "on" : "off"; }

void PrintLamps(ConsoleHost& host) {
    std::printf("lamps: program box %s, ESC %s, USB %s\n", Lamp(host, IDC_LED_BOX_ON), Lamp(host, IDC_LED_ESC_ON),
                Lamp(host, IDC_LED_USB_ON));
}

// Paths are UTF-8 throughout, whatever the system's code page.
std::filesystem::path Utf8Path(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string FullPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(Utf8Path(path), error);
    if (error) return path;
    const std::u8string text = full.u8string();
    return std::string(text.begin(), text.end());
}

std::string NoBoxText(Session& session) {
    // The USB layer says why its last open failed (no permission, another
    // program holds the box): that is what the user has to act on.
    if (session.Dialog().IsBoxWaitingToOpen()) {
        const std::string why = LastOpenProblem(session.Dialog().Link().library);
        if (!why.empty()) return why;
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  session.Dialog().IsBoxWaitingToOpen()
                      ? "the program box (USB %04X:%04X) is attached but could not be opened"
                      : "no program box found (USB %04X:%04X)",
                  0x10C4, 0xEA61);
    return text;
}

int NoBox(Session& session) {
    std::fprintf(stderr, "%s: %s\n  %s\n", session.Host().AppTitle().c_str(), NoBoxText(session).c_str(), kHintNoBox);
    return kExitFailed;
}

bool LampOn(ConsoleHost& host, int onId) { return host.Control(onId).visible; }

int RunInfo(Session& session, bool json) {
    CKalviforQXupdateonlyDlg& dlg = session.Dialog();
    ConsoleHost& host = session.Host();
    InfoFacts facts;
    auto lamps = [&] {
        facts.lampProgramBox = LampOn(host, IDC_LED_BOX_ON);
        facts.lampEsc = LampOn(host, IDC_LED_ESC_ON);
        facts.lampUsb = LampOn(host, IDC_LED_USB_ON);
    };
    auto fail = [&](const std::string& problem, bool showLamps) {
        if (json) {
            // Without a box the window's lamps are dark from its first tick.
            if (showLamps) lamps();
            facts.problem = problem;
            PrintInfoJson(stdout, facts);
        } else {
            std::fprintf(stderr, "%s: %s\n", host.AppTitle().c_str(), problem.c_str());
            if (showLamps) PrintLamps(host);
        }
        return kExitFailed;
    };
    if (!session.WaitForBox(kReadyTicks)) return fail(NoBoxText(session), false);
    if (!session.SelectAndWait(IDC_RADIO_BOX, 1, kReadyTicks)) return fail("the program box did not answer", true);

    facts.boxVersion = dlg.m_strBoxVersion;
    const BootloaderInfo& info = dlg.m_bootInfo;
    facts.bootloader = BootloaderFacts{info.deviceCode, info.verMajor, info.verMinor, dlg.m_nSignaturePage};
    if (!json) {
        std::printf("program box version: %s\n", facts.boxVersion.empty() ? "(none)" : facts.boxVersion.c_str());
        const ChipRow* chip = ChipTable(info.deviceCode);
        std::printf("bootloader: device code 0x%02X (%s), firmware version %d.%d, signature page %d\n",
                    info.deviceCode, chip ? chip->chip : "not recognised", info.verMajor, info.verMinor,
                    dlg.m_nSignaturePage);
    }
    if (session.SelectAndWait(IDC_RADIO_ESC, 2, kReadyTicks)) facts.escVersion = dlg.m_strEscVersion;
    if (json) {
        lamps();
        PrintInfoJson(stdout, facts);
        return kExitOk;
    }
    if (facts.escVersion) std::printf("ESC version: %s\n", facts.escVersion->c_str());
    else std::printf("ESC: not answering\n");
    PrintLamps(host);
    return kExitOk;
}

// How an update ended: the success text on stdout, or the status for what
// stopped it (its messages are on stderr already).
int UpdateResult(Session& session, bool finished, bool ok, const char* success) {
    if (!finished) {
        // The stop's own message has ended the progress line.
        session.Host().ClearProgress();
        return kExitStopped;
    }
    if (ok) {
        session.Host().ClearProgress();
        std::printf("%s\n", success);
        return kExitOk;
    }
    session.Host().FinishProgress();
    return session.Host().Declined() ? kExitDeclined : kExitFailed;
}

int RunBoxUpdate(Session& session, const std::string& file, DryRunPlan* dryRun, bool json) {
    CKalviforQXupdateonlyDlg& dlg = session.Dialog();
    if (!session.WaitForBox(kReadyTicks)) return NoBox(session);
    if (!session.SelectAndWait(IDC_RADIO_BOX, 1, kReadyTicks)) {
        std::fprintf(stderr, "%s: the program box is not ready in its bootloader\n  %s\n",
                     session.Host().AppTitle().c_str(), kHintBoxNotReady);
        return kExitFailed;
    }
    session.Host().SetFileAnswer(FullPath(file));
    dlg.m_pDryRun = dryRun;
    const bool finished = RunStoppable(session, "program box");
    dlg.m_pDryRun = nullptr;
    if (dryRun && finished) return ReportDryRun(session, *dryRun, JOURNAL_TARGET_BOX, FullPath(file), json, stdout);
    const bool ok = dlg.m_ctrlProcess.GetText() == "Successfully Loaded Image";
    return UpdateResult(session, finished, ok, "Successfully Loaded Image");
}

int RunEscUpdate(Session& session, const std::string& file, bool repair, DryRunPlan* dryRun, bool json) {
    CKalviforQXupdateonlyDlg& dlg = session.Dialog();
    if (!session.WaitForBox(kReadyTicks)) return NoBox(session);
    if (repair) session.Host().Click(IDC_CHK_REPAIR);
    if (!session.SelectAndWait(IDC_RADIO_ESC, 2, kReadyTicks)) {
        std::fprintf(stderr, "%s: the ESC is not answering\n  %s\n", session.Host().AppTitle().c_str(),
                     repair ? kHintEscRepairSilent : kHintEscInBootloader);
        return kExitFailed;
    }
    session.Host().ClearMessages();
    session.Host().SetFileAnswer(FullPath(file));
    dlg.m_pDryRun = dryRun;
    const bool finished = RunStoppable(session, "ESC");
    dlg.m_pDryRun = nullptr;
    if (dryRun && finished) return ReportDryRun(session, *dryRun, JOURNAL_TARGET_ESC, FullPath(file), json, stdout);
    // A warning (the journal could not be written) is no failure of the update.
    bool failed = false;
    for (const auto& message : session.Host().Messages())
        failed = failed || (message.flags & MB_ICONMASK) != MB_ICONWARNING;
    const bool ok = dlg.m_ctrlProcess.GetText() == "Update Successfull!" && !failed;
    return UpdateResult(session, finished, ok, "Update Successfull!");
}

bool EndsWith(const std::string& s, const std::string& suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
    return true;
}

void TurnOnUsbTrace() {
#ifdef _WIN32
    _putenv_s("KALVI_USB_DEBUG", "1");
#else
    setenv("KALVI_USB_DEBUG", "1", 1);
#endif
}

bool IsSubcommand(CLI::App& app, const std::string& word) {
    for (const CLI::App* sub : app.get_subcommands({}))
        if (sub->get_name() == word) return true;
    return false;
}

// The first word that is neither an option nor an option's value: what
// the user meant as the subcommand.
std::string FirstCommandWord(CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.rfind("-", 0) != 0) return word;
        if (word.find('=') != std::string::npos) continue;
        const CLI::Option* option = app.get_option_no_throw(word);
        if (option != nullptr && option->get_expected_min() > 0) ++i;  // its value
    }
    return {};
}

}  // namespace

int kalvi::cli::Run(int argc, char** argv) {
#ifndef _WIN32
    WatchTerminationSignals(OnTerminationSignal);
#endif
    CLI::App app{"kalvi-cli: update a program box and its ESC from a terminal.", "kalvi-cli"};
    app.footer(
        "Exit status: 0 success, 1 failure, 2 usage error, 3 a question was answered no (or could not be asked),\n"
        "130 stopped by Ctrl-C (twice, during an update).\n"
        "Progress goes to stderr: a bar on a terminal, a line at every 10% otherwise.");
    app.set_version_flag("--version", "kalvi-cli " KALVI_VERSION_TEXT, "Show the version and exit");
    app.fallthrough();
    app.require_subcommand(1);

    SessionOptions options;
    bool yes = false, no = false, quiet = false, verbose = false;
    auto* yesFlag = app.add_flag("--yes", yes, "Answer yes to every question");
    app.add_flag("--no", no, "Answer no to every question")->excludes(yesFlag);
    app.add_flag("--quiet,-q", quiet, "No progress; messages and results still show");
    app.add_flag("--verbose,-v", verbose,
                 "Print every USB request to the box and why an open failed on stderr (as KALVI_USB_DEBUG=1)");
    sim::SimCommandLine simLine(app, true);

    bool json = false;
    auto* info = app.add_subcommand("info", "Find the program box, show its versions, then the ESC's, and the lamps");
    info->add_flag("--json", json, "One JSON object on stdout instead of text");
    std::string file;
    bool dryRun = false;
    const char* dryRunHelp = "Check everything a real run checks against the attached device, say what it would "
                             "write, and write nothing";
    auto* boxUpdate = app.add_subcommand("box-update", "Flash the program box from an Intel HEX image");
    boxUpdate->add_option("FILE", file, "Intel HEX image (.hex)")->required();
    boxUpdate->add_flag("--dry-run,-n", dryRun, dryRunHelp);
    boxUpdate->add_flag("--json", json, "With --dry-run: one JSON object on stdout instead of text");
    auto* escUpdate = app.add_subcommand("esc-update", "Send an update file (.qx) to the ESC");
    escUpdate->add_option("FILE", file, "Update file (.qx)")->required();
    escUpdate->add_flag("--dry-run,-n", dryRun, dryRunHelp);
    escUpdate->add_flag("--json", json, "With --dry-run: one JSON object on stdout instead of text");
    bool repair = false;
    escUpdate->add_flag("--repair", repair, "Repair mode: the ESC already sits in its bootloader");
    auto* check = app.add_subcommand("check", "Check a .hex image or a .qx update file offline");
    check->add_option("FILE", file, "The file to check (.qx: update file, anything else: Intel HEX)")->required();
    check->add_flag("--json", json, "One JSON object on stdout instead of text");
    auto* devices = app.add_subcommand(
        "devices", "List the attached USB devices of the program box's class and whether Kalvi can open them (exit 0 "
                   "when a program box can be opened): the diagnosis for a bug report");
    devices->add_flag("--json", json, "One JSON object on stdout instead of text");
    std::size_t historyCount = 10;
    auto* history = app.add_subcommand("history", "Show the update journal's last entries, newest first");
    history->add_flag("--json", json, "One JSON object on stdout instead of text");
    history->add_option("-n", historyCount, "How many entries (0: all; default 10)");
    auto* help = app.add_subcommand("help", "Show this help and exit");

    // Taken before parsing: afterwards CLI11 gives the help of whichever
    // subcommand was chosen, "help" included.
    const std::string usage = app.help();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const std::string word = FirstCommandWord(app, argc, argv);
        if (!word.empty() && !IsSubcommand(app, word)) {
            std::fprintf(stderr, "kalvi-cli: unknown subcommand '%s' (one of: %s)\nRun with --help for more information.\n",
                         word.c_str(), kSubcommands);
        } else {
            app.exit(e);
        }
        return kExitUsage;
    }
    if (*help) {
        std::fputs(usage.c_str(), stdout);
        return kExitOk;
    }

    std::string simError;
    if (!simLine.Finish(&options.simulate, &options.sim, &simError)) {
        std::fprintf(stderr, "kalvi-cli: %s\n", simError.c_str());
        return kExitUsage;
    }
    if (!options.sim.dumpDir.empty() && !std::filesystem::is_directory(Utf8Path(options.sim.dumpDir))) {
        std::fprintf(stderr, "kalvi-cli: --sim-dump: '%s' is not a folder\n", options.sim.dumpDir.c_str());
        return kExitUsage;
    }
    if (yes) options.answer = Answer::Yes;
    if (no) options.answer = Answer::No;
    if (repair) options.sim.escInBootloader = true;
    options.simRealClock = options.sim.realClock;
    if (verbose) TurnOnUsbTrace();

    if (*check)
        return EndsWith(file, ".qx") ? CheckUpdateFile(file, stdout, stderr, json)
                                     : CheckHexFile(file, stdout, stderr, json);
    if (*devices) return RunDevices(stdout, stderr, json);
    if (*history) return RunHistory(stdout, stderr, json, historyCount);
    if (json && !dryRun && (*boxUpdate || *escUpdate)) {
        std::fprintf(stderr, "kalvi-cli: --json goes with --dry-run\n");
        return kExitUsage;
    }

    int rc = kExitFailed;
    {
        Session session(options);
        session.Host().SetQuiet(quiet);
        DryRunPlan plan;
        if (*info) rc = RunInfo(session, json);
        else if (*boxUpdate) rc = RunBoxUpdate(session, file, dryRun ? &plan : nullptr, json);
        else if (*escUpdate) rc = RunEscUpdate(session, file, repair, dryRun ? &plan : nullptr, json);
        if (!options.sim.dumpDir.empty() && session.World()) {
            std::string error;
            if (!session.World()->Dump(options.sim.dumpDir, &error)) {
                std::fprintf(stderr, "--sim-dump: %s\n", error.c_str());
                rc = kExitFailed;
            }
        }
    }
    std::fflush(stdout);
    return rc;
}
