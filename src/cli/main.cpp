// kalvi-cli: the console front end on the same controller as the window.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/guidance.h"
#include "box_update/chip_table.h"
#include "cli/check.h"
#include "cli/chips.h"
#include "cli/console_stream.h"
#include "cli/console_text.h"
#include "cli/devices.h"
#include "cli/dry_run.h"
#include "cli/fleet.h"
#include "cli/help_format.h"
#include "cli/history.h"
#include "app/catalogue.h"
#include "cli/json_output.h"
#include "cli/parser_words.h"
#include "cli/run.h"
#include "cli/run_log.h"
#include "cli/session.h"
#include "cli/stopping.h"
#include "cli/terminal.h"
#include "usb/open_problem.h"
#include "app/program_facts.h"
#include "kalvi_version.h"
#include "sim/sim_command_line.h"
#include "usb/system_library.h"
#include "usb/usb_trace.h"

using namespace kalvi;
using namespace kalvi::cli;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitDeclined = 3;

constexpr const char* kRunForHelp = N_("Run with --help for more information.");

// --- the subcommands ------------------------------------------------------

const char* Lamp(ConsoleHost& host, int onId) { return host.Control(onId).visible ? Tr("on") : Tr("off"); }

void PrintLamps(ConsoleHost& host, std::FILE* out) {
    std::fprintf(out, "%s\n",
                 Format(Tr("lamps: program box %s, ESC %s, USB %s"),
                        {Lamp(host, IDC_LED_BOX_ON), Lamp(host, IDC_LED_ESC_ON), Lamp(host, IDC_LED_USB_ON)})
                     .c_str());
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
    return Format(Tr(session.Dialog().IsBoxWaitingToOpen()
                         ? N_("the program box (USB %s) is attached but could not be opened")
                         : N_("no program box found (USB %s)")),
                  {"10C4:EA61"});
}

bool Shown(ConsoleHost& host, const std::string& text) {
    for (const auto& message : host.Messages())
        if (message.text == text) return true;
    return false;
}

// A box that is attached but cannot be opened gets a few seconds (a
// permission granted meanwhile, another program letting go). The poll says
// why as soon as it finds it; that it is waited for is said once, after it.
bool WaitForBox(Session& session) {
    bool noted = false;
    return session.WaitForBox(kReadyTicks, [&] {
        const std::string why = LastOpenProblem(session.Dialog().Link().library);
        if (noted || !session.Dialog().IsBoxWaitingToOpen() || why.empty() || !Shown(session.Host(), why)) return;
        noted = true;
        Tell(stderr, Tone::Plain,
             Format(Tr("waiting up to %s seconds for the program box to become available"), {std::to_string(kReadyTicks)}));
    });
}

// Why no box could be used, said once, and what to do about it.
void TellNoBox(Session& session, bool json, InfoFacts* facts) {
    const bool unopened = session.Dialog().IsBoxWaitingToOpen();
    std::string text = NoBoxText(session);
    const std::string hint = HintText(unopened ? Hint::BoxUnopened : Hint::NoBox, FrontEnd::CommandLine);
    if (json) {
        facts->problem = text;
        facts->hint = hint;
        return;
    }
    if (unopened && Shown(session.Host(), text)) text = Tr("the program box still cannot be opened; gave up waiting");
    Tell(stderr, Tone::Error, text, hint);
}

int NoBox(Session& session) {
    TellNoBox(session, false, nullptr);
    return kExitFailed;
}

bool LampOn(ConsoleHost& host, int onId) { return host.Control(onId).visible; }

// collected: with several boxes, each box's JSON object goes there instead
// of out.
int RunInfo(Session& session, bool json, std::FILE* out, nlohmann::ordered_json* collected = nullptr) {
    CKalviforQXupdateonlyDlg& dlg = session.Dialog();
    ConsoleHost& host = session.Host();
    InfoFacts facts;
    auto lamps = [&] {
        facts.lampProgramBox = LampOn(host, IDC_LED_BOX_ON);
        facts.lampEsc = LampOn(host, IDC_LED_ESC_ON);
        facts.lampUsb = LampOn(host, IDC_LED_USB_ON);
    };
    auto fail = [&](const std::string& problem, bool showLamps, Hint hint) {
        if (json) {
            // Without a box the window's lamps are dark from its first tick.
            if (showLamps) lamps();
            facts.problem = problem;
            facts.hint = HintText(hint, FrontEnd::CommandLine);
            if (collected != nullptr) collected->push_back(InfoJson(facts));
            else PrintInfoJson(out, facts);
        } else {
            Tell(stderr, Tone::Error, problem, HintText(hint, FrontEnd::CommandLine));
            if (showLamps) PrintLamps(host, out);
        }
        return kExitFailed;
    };
    if (!WaitForBox(session)) {
        if (!json) return NoBox(session);
        TellNoBox(session, true, &facts);
        PrintInfoJson(out, facts);
        return kExitFailed;
    }
    if (!session.SelectAndWait(IDC_RADIO_BOX, 1, kReadyTicks))
        return fail(Tr("the program box did not answer"), true, Hint::BoxNotReady);
    // The poll asks the bootloader for its record on every tick; one that
    // never answers has told nothing, and its zeros are no device code.
    for (int i = 1; i < kReadyTicks && !dlg.m_bBootInfoRead && dlg.m_nLinkState == 1; ++i) session.Tick();
    if (!dlg.m_bBootInfoRead)
        return fail(Tr("the program box's bootloader did not answer the request for its device code and firmware "
                       "version"),
                    true, Hint::BoxSilent);

    facts.boxVersion = dlg.m_strBoxVersion;
    const BootloaderInfo& info = dlg.m_bootInfo;
    facts.bootloader = BootloaderFacts{info.deviceCode, info.verMajor, info.verMinor, dlg.m_nSignaturePage};
    if (!json) {
        std::fprintf(out, "%s\n",
                     Format(Tr("program box version: %s"),
                            {facts.boxVersion.empty() ? std::string(Tr("(none)")) : facts.boxVersion})
                         .c_str());
        const ChipRow* chip = ChipTable(info.deviceCode);
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", info.deviceCode);
        std::fprintf(out, "%s\n",
                     Format(Tr("bootloader: device code %s (%s), firmware version %s.%s, signature page %s"),
                            {code, chip ? chip->chip : Tr("not recognised"), std::to_string(info.verMajor),
                             std::to_string(info.verMinor), std::to_string(dlg.m_nSignaturePage)})
                         .c_str());
        // What was found so far shows while the ESC is looked for.
        std::fflush(out);
    }
    if (session.SelectAndWait(IDC_RADIO_ESC, 2, kReadyTicks)) facts.escVersion = dlg.m_strEscVersion;
    if (json) {
        lamps();
        if (collected != nullptr) collected->push_back(InfoJson(facts));
        else PrintInfoJson(out, facts);
        return kExitOk;
    }
    if (facts.escVersion) std::fputs(Format(Tr("ESC version: %s\n"), {*facts.escVersion}).c_str(), out);
    else std::fputs(Tr("ESC: not answering\n"), out);
    PrintLamps(host, out);
    // An ESC left in its bootloader answers only the repair road.
    if (!facts.escVersion) {
        std::fflush(out);
        Tell(stderr, Tone::Plain, HintText(Hint::EscInBootloader, FrontEnd::CommandLine));
    }
    return kExitOk;
}

// How an update ended: the success text on stdout, or the status for what
// stopped it (its messages are on stderr already). afterStop: how to
// finish the device that a stop half way leaves without firmware.
int UpdateResult(Session& session, bool finished, bool ok, const char* success, Hint afterStop, std::FILE* out) {
    if (!finished) {
        // The stop's own message has ended the progress line.
        session.Host().ClearProgress();
        if (session.Dialog().WritingFlag()->load() != 0)
            Tell(stderr, Tone::Plain, HintText(afterStop, FrontEnd::CommandLine));
        return kExitStopped;
    }
    if (ok) {
        session.Host().ClearProgress();
        Say(out, StyleOf(stdout), Tone::Success, Tr(success));
        return kExitOk;
    }
    session.Host().FinishProgress();
    if (!session.Host().Declined()) return kExitFailed;
    Tell(stderr, Tone::Plain, HintText(Hint::BoxDeclined, FrontEnd::CommandLine));
    return kExitDeclined;
}

// The dialog's dry-run plan for as long as a run lasts, however it ends.
struct DryRunScope {
    DryRunScope(CKalviforQXupdateonlyDlg& dlg, DryRunPlan* plan) : dialog(dlg) { dialog.m_pDryRun = plan; }
    ~DryRunScope() { dialog.m_pDryRun = nullptr; }
    DryRunScope(const DryRunScope&) = delete;
    DryRunScope& operator=(const DryRunScope&) = delete;
    CKalviforQXupdateonlyDlg& dialog;
};

int RunBoxUpdate(Session& session, const std::string& file, DryRunPlan* dryRun, bool json, std::FILE* out) {
    CKalviforQXupdateonlyDlg& dlg = session.Dialog();
    // Dry from the first tick: the poll that finds the box ready is part of
    // the run.
    const DryRunScope dry{dlg, dryRun};
    if (!WaitForBox(session)) return NoBox(session);
    if (!session.SelectAndWait(IDC_RADIO_BOX, 1, kReadyTicks)) {
        Tell(stderr, Tone::Error, Tr("the program box is not ready in its bootloader"),
             HintText(Hint::BoxNotReady, FrontEnd::CommandLine));
        return kExitFailed;
    }
    session.Host().SetFileAnswer(FullPath(file));
    const bool finished = RunStoppable(session, kStopBox);
    if (dryRun && finished) return ReportDryRun(session, *dryRun, JOURNAL_TARGET_BOX, FullPath(file), json, out);
    const bool ok = dlg.m_ctrlProcess.GetText() == Tr("Successfully Loaded Image");
    return UpdateResult(session, finished, ok, N_("Successfully Loaded Image"), Hint::BoxInBootloader, out);
}

int RunEscUpdate(Session& session, const std::string& file, bool repair, DryRunPlan* dryRun, bool json,
                 std::FILE* out) {
    CKalviforQXupdateonlyDlg& dlg = session.Dialog();
    // Dry from the first tick: in REPAIR MODE the poll that finds the ESC
    // ready would otherwise call it into its bootloader.
    const DryRunScope dry{dlg, dryRun};
    if (!WaitForBox(session)) return NoBox(session);
    if (repair) session.Host().Click(IDC_CHK_REPAIR);
    if (!session.SelectAndWait(IDC_RADIO_ESC, 2, kReadyTicks)) {
        Tell(stderr, Tone::Error, Tr("the ESC is not answering"),
             HintText(repair ? Hint::EscRepairSilent : Hint::EscInBootloader, FrontEnd::CommandLine));
        return kExitFailed;
    }
    session.Host().ClearMessages();
    session.Host().SetFileAnswer(FullPath(file));
    const bool finished = RunStoppable(session, kStopEsc);
    if (dryRun && finished) return ReportDryRun(session, *dryRun, JOURNAL_TARGET_ESC, FullPath(file), json, out);
    // A warning (the journal could not be written) is no failure of the update.
    bool failed = false;
    for (const auto& message : session.Host().Messages())
        failed = failed || (message.flags & MB_ICONMASK) != MB_ICONWARNING;
    const bool ok = dlg.m_ctrlProcess.GetText() == Tr("Update Successfull!") && !failed;
    return UpdateResult(session, finished, ok, N_("Update Successfull!"), Hint::EscInBootloader, out);
}

enum class Command { Info, Boxes, BoxUpdate, EscUpdate };

struct CommandArgs {
    std::string file;
    bool repair = false;
    bool dryRun = false;
    bool json = false;
    bool quiet = false;
    bool traceShown = false;
};

// A command that talks to program boxes: which box (or boxes) it takes,
// and the command on each.
int RunOnBoxes(UsbSetup& usb, SessionOptions options, const std::string& device, bool all, Command command,
               const CommandArgs& args, std::FILE* out) {
    if (command == Command::Boxes) return RunBoxes(usb, options, args.json, out);
    std::vector<std::string> ids;
    if (!FindChosenBox(usb, device, &ids)) return kExitFailed;
    const bool update = command == Command::BoxUpdate || command == Command::EscUpdate;
    if (all) {
        AllRun run;
        run.esc = command == Command::EscUpdate;
        run.repair = args.repair;
        run.quiet = args.quiet;
        run.plainProgress = args.traceShown;
        return RunAll(usb, options, ids, FullPath(args.file), run, out);
    }
    if (device.empty() && ids.size() > 1 && update) {
        // A script must never write the wrong box.
        std::string listed;
        for (const std::string& id : ids) listed += (listed.empty() ? "" : ", ") + id;
        Tell(stderr, Tone::Error,
             Format(Tr("%s program boxes are attached (%s): nothing was written"), {std::to_string(ids.size()), listed}),
             Tr("Name one with --device ID, or update every one with --all."));
        return kExitUsage;
    }
    // Without a choice and with one box (or none), the first found, as
    // ever; with several, info shows them all.
    std::vector<std::string> chosen{device};
    if (device.empty() && ids.size() > 1) chosen = ids;
    nlohmann::ordered_json collected = nlohmann::ordered_json::array();
    int rc = kExitOk;
    for (const std::string& id : chosen) {
        options.device = id;
        Session session(options, usb);
        session.Host().SetQuiet(args.quiet);
        // On a terminal the progress bar gives way to lines, which the
        // trace's lines would otherwise cut through.
        if (args.traceShown) session.Host().SetTerminalWidth(0);
        DryRunPlan plan;
        DryRunPlan* dry = args.dryRun ? &plan : nullptr;
        if (command == Command::Info && chosen.size() > 1) {
            if (!args.json) std::fprintf(out, "%s\n", Format(Tr("program box %s:"), {id}).c_str());
            const int boxRc = RunInfo(session, args.json, out, args.json ? &collected : nullptr);
            if (args.json) collected.back()["id"] = id;
            rc = std::max(rc, boxRc);
        } else if (command == Command::Info) {
            rc = RunInfo(session, args.json, out);
        } else if (command == Command::BoxUpdate) {
            rc = RunBoxUpdate(session, args.file, dry, args.json, out);
        } else {
            rc = RunEscUpdate(session, args.file, args.repair, dry, args.json, out);
        }
    }
    if (command == Command::Info && chosen.size() > 1 && args.json) WriteJson(out, {{"boxes", collected}});
    return rc;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
    return true;
}

// The USB trace, on stderr for --verbose (or KALVI_USB_DEBUG) and in the
// log. Before the USB layer is made: it looks for KALVI_USB_DEBUG then.
void RouteUsbTrace(bool shown) {
    if (!shown && !RunLogOpen()) return;
    SetUsbTraceSink([shown](std::string_view line) {
        if (shown) std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        LogText(line);
    });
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

std::string SubcommandNames(CLI::App& app) {
    std::string names;
    for (const CLI::App* sub : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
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

// The command line as a shell would take it back, for the log.
std::string CommandLineText(int argc, char** argv) {
    std::string text = "kalvi-cli";
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        text += ' ';
        if (!word.empty() && word.find_first_of(" \t\n'\"\\$`*?[]{}()<>|&;#~") == std::string::npos) {
            text += word;
            continue;
        }
        text += '\'';
        for (const char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
        text += '\'';
    }
    return text;
}

}  // namespace

int kalvi::cli::Run(int argc, char** argv) {
    WatchStopRequests();
    // A terminal whose locale cannot show UTF-8 gets the English words
    // rather than bytes it shows as garbage.
    UseLanguage(LocaleIsUtf8() ? UserLanguage() : std::string());
    CLI::App app{Tr("kalvi-cli: update a program box and its ESC from a terminal."), "kalvi-cli"};
    // Before the subcommands, which take both from the app as they are made.
    app.formatter(std::make_shared<HelpFormatter>(TerminalColumns(stdout)));
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return FormatMessage(StyleOf(stderr), Tone::Error, ParserWords(e.what()), Tr(kRunForHelp));
    });
    app.footer(
        // xgettext:no-c-format
        Tr("Exit status: 0 success, 1 failure, 2 usage error, 3 a question was answered no (or could not be asked), "
           "130 stopped by Ctrl-C (twice, during an update).\n"
           "Progress goes to stderr: a bar on a terminal, a line at every 10% otherwise."));
    app.set_version_flag("--version", "kalvi-cli " KALVI_VERSION_TEXT, Tr("Show the version and exit"));
    app.set_help_flag("-h,--help", Tr("Print this help message and exit"));
    app.fallthrough();
    app.require_subcommand(1);

    SessionOptions options;
    bool yes = false, no = false, quiet = false, verbose = false;
    app.add_flag("--yes", yes, Tr("Answer yes to every question"));
    app.add_flag("--no", no, Tr("Answer no to every question"));
    app.add_flag("--quiet,-q", quiet, Tr("No progress; messages and results still show"));
    app.add_flag("--verbose,-v", verbose,
                 Tr("Trace the USB exchange on stderr: every request to the box and why an open failed, or with "
                    "--simulate every simulated transfer (as KALVI_USB_DEBUG=1)"));
    std::string logPath;
    app.add_option("--log", logPath,
                   Tr("Also write the whole run to FILE for a bug report: messages, results, progress at each tenth "
                   "and the USB trace (added to the end of FILE)"))
        ->type_name("FILE");
    std::string device;
    app.add_option("--device", device,
                   Tr("Use the program box with this ID and no other (see 'kalvi-cli boxes'); needed for an update "
                      "when several boxes are attached"))
        ->type_name("ID");
    sim::SimCommandLine simLine(app, true);

    bool json = false;
    auto* info = app.add_subcommand("info", Tr("Find the program box, show its versions, then the ESC's, and the lamps"));
    info->add_flag("--json", json, Tr("One JSON object on stdout instead of text"));
    std::string file;
    bool dryRun = false;
    const char* dryRunHelp = Tr("Check everything a real run checks against the attached device, say what it would "
                                "write, and write nothing");
    auto* boxUpdate = app.add_subcommand("box-update", Tr("Flash the program box from an Intel HEX image"));
    boxUpdate->add_option("FILE", file, Tr("Intel HEX image (.hex)"))->required();
    boxUpdate->add_flag("--dry-run,-n", dryRun, dryRunHelp);
    boxUpdate->add_flag("--json", json, Tr("With --dry-run: one JSON object on stdout instead of text"));
    auto* escUpdate = app.add_subcommand("esc-update", Tr("Send an update file (.qx) to the ESC"));
    escUpdate->add_option("FILE", file, Tr("Update file (.qx)"))->required();
    escUpdate->add_flag("--dry-run,-n", dryRun, dryRunHelp);
    escUpdate->add_flag("--json", json, Tr("With --dry-run: one JSON object on stdout instead of text"));
    bool repair = false;
    escUpdate->add_flag("--repair", repair, Tr("Repair mode: the ESC already sits in its bootloader"));
    bool all = false;
    const char* allHelp = Tr("Update every attached program box side by side, each on its own link, from the file read "
                             "once; exit 0 only when every one succeeded");
    boxUpdate->add_flag("--all", all, allHelp);
    escUpdate->add_flag("--all", all, allHelp);
    auto* boxes = app.add_subcommand(
        "boxes", Tr("List the attached program boxes: their IDs (for --device), firmware versions and whether Kalvi can "
                    "open them"));
    boxes->add_flag("--json", json, Tr("One JSON object on stdout instead of text"));
    auto* check = app.add_subcommand("check", Tr("Check a .hex image or a .qx update file offline"));
    check->add_option("FILE", file, Tr("The file to check (.qx: update file, anything else: Intel HEX)"))->required();
    check->add_flag("--json", json, Tr("One JSON object on stdout instead of text"));
    auto* devices = app.add_subcommand(
        "devices", Tr("List the attached USB devices of the program box's class and whether Kalvi can open them (exit 0 "
                   "when a program box can be opened): the diagnosis for a bug report"));
    devices->add_flag("--json", json, Tr("One JSON object on stdout instead of text"));
    std::size_t historyCount = 10;
    auto* history = app.add_subcommand("history", Tr("Show the update journal's last entries, newest first"));
    history->add_flag("--json", json, Tr("One JSON object on stdout instead of text"));
    history->add_option("-n", historyCount, Tr("How many entries (0: all; default 10)"));
    auto* chips = app.add_subcommand(
        "chips", Tr("List the chips a program box can be built on: device codes, chips, flash sizes, last pages"));
    chips->add_flag("--json", json, Tr("One JSON object on stdout instead of text"));
    auto* help = app.add_subcommand("help", Tr("Show this help and exit"));
    for (CLI::App* sub : app.get_subcommands({})) sub->group(Tr("Subcommands"));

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
            Tell(stderr, Tone::Error,
                 Format(Tr("unknown subcommand '%s' (one of: %s)"), {word, SubcommandNames(app)}), Tr(kRunForHelp));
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
        Tell(stderr, Tone::Error, simError, Tr(kRunForHelp));
        return kExitUsage;
    }
    if (!options.sim.dumpDir.empty() && !std::filesystem::is_directory(Utf8Path(options.sim.dumpDir))) {
        Tell(stderr, Tone::Error, Format(Tr("--sim-dump: '%s' is not a folder"), {options.sim.dumpDir}));
        return kExitUsage;
    }
    // What scripts read stays the same in every language.
    if (json) UseLanguage("");
    if (yes && no) {
        Tell(stderr, Tone::Error, Tr("--yes and --no exclude each other"), Tr(kRunForHelp));
        return kExitUsage;
    }
    if (all && (dryRun || !device.empty())) {
        Tell(stderr, Tone::Error,
             dryRun ? Tr("--all and --dry-run exclude each other") : Tr("--all and --device exclude each other"),
             Tr(kRunForHelp));
        return kExitUsage;
    }
    if (json && !dryRun && (*boxUpdate || *escUpdate)) {
        Tell(stderr, Tone::Error, Tr("--json goes with --dry-run"), Tr(kRunForHelp));
        return kExitUsage;
    }
    if (!logPath.empty()) {
        std::string why;
        if (!OpenRunLog(logPath, KALVI_VERSION_TEXT, CommandLineText(argc, argv), &why)) {
            Tell(stderr, Tone::Error, Format(Tr("--log: '%s' cannot be written: %s"), {logPath, why}));
            return kExitUsage;
        }
        // What the window's report begins with too.
        LogText(FactsText(ProgramFacts("kalvi-cli", nullptr)));
    }
    if (yes) options.answer = Answer::Yes;
    if (no) options.answer = Answer::No;
    if (repair) options.sim.escInBootloader = true;
    options.simRealClock = options.sim.realClock;
    const bool traceShown = verbose || UsbTraceRequestedByEnvironment();
    RouteUsbTrace(traceShown);

    // Results on stdout, made to fit a terminal; JSON as it is.
    std::FILE* out = OpenConsoleStream(stdout, json ? 0 : TerminalColumns(stdout));
    int rc = kExitFailed;
    if (*check) {
        rc = CheckFile(file, EndsWith(file, ".qx"), out, stderr, json);
    } else if (*devices) {
        // The diagnosis is of the system's USB, which no simulation shows.
        if (options.simulate)
            Tell(stderr, Tone::Warning, Tr("devices looks at the real USB devices only; --simulate changes nothing here"));
        rc = RunDevices(out, stderr, json);
    } else if (*history) {
        rc = RunHistory(out, stderr, json, historyCount);
    } else if (*chips) {
        rc = RunChips(out, json);
    } else {
        UsbSetup usb(options);
        LogText(FactsText(UsbLayerFact(usb.Library())));
        rc = RunOnBoxes(usb, options, device, all, *info ? Command::Info : *boxes ? Command::Boxes
                                                                 : *boxUpdate ? Command::BoxUpdate
                                                                              : Command::EscUpdate,
                        CommandArgs{file, repair, dryRun, json, quiet, traceShown}, out);
        if (std::string error; !usb.DumpAsAsked(&error)) {
            TellFormat(stderr, Tone::Error, "--sim-dump: %s", error.c_str());
            rc = kExitFailed;
        }
    }
    CloseConsoleStream(out, stdout);
    std::fflush(stdout);
    SetUsbTraceSink({});
    CloseRunLog(rc);
    return rc;
}
