// kalvi-cli: the console front end on the same controller as the window.
#include <CLI/CLI.hpp>
#include <climits>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "box_update/chip_table.h"
#include "cli/check.h"
#include "cli/session.h"

using namespace kalvi;
using namespace kalvi::cli;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kReadyTicks = 5;

const char* Lamp(ConsoleHost& host, int onId) { return host.Control(onId).visible ? "on" : "off"; }

void PrintLamps(ConsoleHost& host) {
    std::printf("lamps: program box %s, ESC %s, USB %s\n", Lamp(host, IDC_LED_BOX_ON), Lamp(host, IDC_LED_ESC_ON),
                Lamp(host, IDC_LED_USB_ON));
}

std::string FullPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? path : full.string();
}

int NoBox(Session& session) {
    if (session.Dialog().IsBoxWaitingToOpen())
        std::fprintf(stderr, "%s: the program box (USB %04X:%04X) is attached but could not be opened\n",
                     session.Host().AppTitle().c_str(), 0x10C4, 0xEA61);
    else
        std::fprintf(stderr, "%s: no program box found (USB %04X:%04X)\n", session.Host().AppTitle().c_str(), 0x10C4,
                     0xEA61);
    return kExitFailed;
}

int RunInfo(Session& session) {
    CKalviforQXupdateonlyDlg& dlg = session.Dialog();
    if (!session.WaitForBox(kReadyTicks)) return NoBox(session);
    if (!session.SelectAndWait(IDC_RADIO_BOX, 1, kReadyTicks)) {
        std::fprintf(stderr, "%s: the program box did not answer\n", session.Host().AppTitle().c_str());
        PrintLamps(session.Host());
        return kExitFailed;
    }
    std::printf("program box version: %s\n", dlg.m_strBoxVersion.empty() ? "(none)" : dlg.m_strBoxVersion.c_str());
    const BootloaderInfo& info = dlg.m_bootInfo;
    const ChipRow* chip = ChipTable(info.deviceCode);
    std::printf("bootloader: device code 0x%02X (%s), firmware version %d.%d, signature page %d\n", info.deviceCode,
                chip ? chip->chip : "not recognised", info.verMajor, info.verMinor, dlg.m_nSignaturePage);
    if (session.SelectAndWait(IDC_RADIO_ESC, 2, kReadyTicks))
        std::printf("ESC version: %s\n", dlg.m_strEscVersion.c_str());
    else
        std::printf("ESC: not answering\n");
    PrintLamps(session.Host());
    return kExitOk;
}

int RunBoxUpdate(Session& session, const std::string& file) {
    CKalviforQXupdateonlyDlg& dlg = session.Dialog();
    if (!session.WaitForBox(kReadyTicks)) return NoBox(session);
    if (!session.SelectAndWait(IDC_RADIO_BOX, 1, kReadyTicks)) {
        std::fprintf(stderr, "%s: the program box is not ready in its bootloader\n", session.Host().AppTitle().c_str());
        return kExitFailed;
    }
    session.Host().SetFileAnswer(FullPath(file));
    session.Host().Click(IDC_BTN_UPDATE);
    session.Host().FinishProgress();
    bool ok = dlg.m_ctrlProcess.GetText() == "Successfully Loaded Image";
    if (ok) std::printf("Successfully Loaded Image\n");
    return ok ? kExitOk : kExitFailed;
}

int RunEscUpdate(Session& session, const std::string& file, bool repair) {
    CKalviforQXupdateonlyDlg& dlg = session.Dialog();
    if (!session.WaitForBox(kReadyTicks)) return NoBox(session);
    if (repair) session.Host().Click(IDC_CHK_REPAIR);
    if (!session.SelectAndWait(IDC_RADIO_ESC, 2, kReadyTicks)) {
        std::fprintf(stderr, "%s: the ESC is not answering\n", session.Host().AppTitle().c_str());
        return kExitFailed;
    }
    session.Host().ClearMessages();
    session.Host().SetFileAnswer(FullPath(file));
    session.Host().Click(IDC_BTN_UPDATE);
    session.Host().FinishProgress();
    bool ok = dlg.m_ctrlProcess.GetText() == "Update Successfull!" && session.Host().Messages().empty();
    if (ok) std::printf("Update Successfull!\n");
    return ok ? kExitOk : kExitFailed;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kalvi-cli: update a program box and its ESC from a terminal.\n"
                 "Exit status: 0 success, 1 failure, 2 usage error."};
    app.fallthrough();
    app.require_subcommand(1);

    SessionOptions options;
    std::string deviceCode = "0x86", boxVersion = "1.0", latency = "0", dumpDir;
    bool yes = false, no = false;
    app.add_flag("--simulate", options.simulate, "Use a simulated program box with an ESC instead of USB");
    auto* yesFlag = app.add_flag("--yes", yes, "Answer yes to every question");
    app.add_flag("--no", no, "Answer no to every question")->excludes(yesFlag);
    app.add_option("--sim-device-code", deviceCode, "Simulated box: device code of its chip (default 0x86)");
    app.add_option("--sim-box-version", boxVersion, "Simulated box: firmware version M.m (default 1.0)");
    app.add_option("--sim-latency", latency,
                   "Simulated box and ESC: every reply arrives MS milliseconds after its frame (0-1000, default 0)")
        ->type_name("MS");
    app.add_option("--sim-fault", options.sim.faults,
                   "Simulated fault (repeatable): box-silent (the bootloader falls silent once an update begins), "
                   "box-crc:PAGE (wrong CRC for PAGE), box-unplug:PAGE (pulled out after PAGE), esc-silent (the ESC "
                   "falls silent when asked into its bootloader), esc-no-ack:N, esc-write-fail:N (record N, from 1), "
                   "box-locked:N (the first N opens of the box fail for want of permission). "
                   "The simulated ESC takes records shaped as Intel HEX records (count + 6 bytes) whose checksum holds");
    std::string simClock = "virtual";
    app.add_option("--sim-clock", simClock,
                   "Simulated box and ESC: 'virtual' (default: every wait is instant) or 'real' (waits take their "
                   "time, as with a real box)")
        ->check(CLI::IsMember({"virtual", "real"}))
        ->type_name("CLOCK");
    app.add_option("--sim-dump", dumpDir,
                   "Simulated box: after the run write DIR/box-flash.bin and DIR/esc-received.bin")
        ->check(CLI::ExistingDirectory);

    auto* info = app.add_subcommand("info", "Find the program box, show its versions, then the ESC's, and the lamps");
    std::string file;
    auto* boxUpdate = app.add_subcommand("box-update", "Flash the program box from an Intel HEX image");
    boxUpdate->add_option("FILE", file, "Intel HEX image (.hex)")->required();
    auto* escUpdate = app.add_subcommand("esc-update", "Send an update file (.qx) to the ESC");
    escUpdate->add_option("FILE", file, "Update file (.qx)")->required();
    bool repair = false;
    escUpdate->add_flag("--repair", repair, "Repair mode: the ESC already sits in its bootloader");
    auto* check = app.add_subcommand("check", "Check a .hex image or a .qx update file offline");
    check->add_option("FILE", file, "The file to check (.qx: update file, anything else: Intel HEX)")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }

    if (!sim::ParseDeviceCode(deviceCode, &options.sim.deviceCode)) {
        std::fprintf(stderr, "--sim-device-code: '%s' is not a byte (e.g. 0x86)\n", deviceCode.c_str());
        return kExitUsage;
    }
    if (!sim::ParseBoxVersion(boxVersion, &options.sim.boxVersionMajor, &options.sim.boxVersionMinor)) {
        std::fprintf(stderr, "--sim-box-version: '%s' is not M.m with parts 0-255\n", boxVersion.c_str());
        return kExitUsage;
    }
    if (!sim::ParseSimLatency(latency, &options.sim.latencyMs)) {
        std::fprintf(stderr, "--sim-latency: '%s' is not a whole number of milliseconds 0-1000\n", latency.c_str());
        return kExitUsage;
    }
    for (const std::string& fault : options.sim.faults) {
        std::string error;
        if (!sim::ValidateSimFault(fault, &error)) {
            std::fprintf(stderr, "--sim-fault: %s\n", error.c_str());
            return kExitUsage;
        }
    }
    if (yes) options.answer = Answer::Yes;
    if (no) options.answer = Answer::No;
    if (repair) options.sim.escInBootloader = true;
    options.simRealClock = simClock == "real";

    if (*check) return EndsWith(file, ".qx") ? CheckUpdateFile(file, stdout, stderr) : CheckHexFile(file, stdout, stderr);

    int rc = kExitFailed;
    {
        Session session(options);
        if (*info) rc = RunInfo(session);
        else if (*boxUpdate) rc = RunBoxUpdate(session, file);
        else if (*escUpdate) rc = RunEscUpdate(session, file, repair);
        if (!dumpDir.empty() && session.World()) {
            std::string error;
            if (!session.World()->Dump(dumpDir, &error)) {
                std::fprintf(stderr, "--sim-dump: %s\n", error.c_str());
                rc = kExitFailed;
            }
        }
    }
    std::fflush(stdout);
    return rc;
}
