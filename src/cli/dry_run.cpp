/*
 * Turns a DryRunPlan, which an update procedure fills in place of writing, into what the user
 * sees: translated text, or one JSON object through WriteJson. ReportDryRun settles the exit
 * status first. In text mode it then hands a box plan or an ESC plan to its printer; in JSON mode
 * it writes the same facts with untranslated values. A refusal's reason is read back from the
 * message boxes the session recorded. Page lists fold into ranges through PageRanges.
 */
#include "cli/dry_run.h"

#include <nlohmann/json.hpp>

#include "app/catalogue.h"
#include "app/journal.h"
#include "box_update/chip_table.h"
#include "cli/json_output.h"

namespace kalvi::cli {

namespace {

using Json = nlohmann::ordered_json;

// Both bytes 0xFF read as "none"; any other pair prints in decimal, so 2 and 5 give "2.5". This
// untranslated form goes into the JSON.
std::string Version(BYTE major, BYTE minor) {
    if (major == 0xFF && minor == 0xFF) return "none";
    return std::to_string(major) + "." + std::to_string(minor);
}

// The JSON answer keeps "none"; the text reads in the user's language.
std::string ShownVersion(BYTE major, BYTE minor) {
    return major == 0xFF && minor == 0xFF ? std::string(Tr("none")) : Version(major, minor);
}

// Below a second the time stays in whole milliseconds (950 gives "950 ms"). From 1000 up it shows
// one decimal of seconds, rounded by printf: 1500 gives "1.5 s" and 1049 gives "1.0 s".
std::string Seconds(unsigned ms) {
    if (ms < 1000) return std::to_string(ms) + " ms";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

// The refusal's message as the run showed it: the last OK box.
std::string LastMessage(Session& session) {
    // Walks the messages newest first and takes the first plain OK box whose icon is not a
    // warning, so a warning recorded after the refusal is passed over. The result is empty when no
    // message matches.
    const auto& messages = session.Host().Messages();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if ((it->flags & MB_TYPEMASK) == MB_OK && (it->flags & MB_ICONMASK) != MB_ICONWARNING) return it->text;
    return {};
}

void PrintBoxText(const DryRunPlan& plan, std::FILE* out) {
    // ChipTable returns null for a device code it does not know; the text then says "not
    // recognised" where the chip's name would stand.
    const ChipRow* chip = ChipTable(plan.box.deviceCode);
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", plan.box.deviceCode);
    std::string text = Tr("dry run: nothing was written to the program box\n");
    text += Format(Tr("program box: device code %s (%s), firmware version %s, signature page %s\n"),
                   {code, chip ? chip->chip : Tr("not recognised"), ShownVersion(plan.box.verMajor, plan.box.verMinor),
                    std::to_string(plan.signaturePage)});
    text += Format(Tr("image: firmware version %s\n"), {ShownVersion(plan.imageVerMajor, plan.imageVerMinor)});
    // Both forms are marked with N_ so that both get translated; the singular is chosen only for
    // exactly one page.
    text += Format(Tr(plan.pages.size() == 1 ? N_("a real run would write %s page (%s), then the validation signature:\n")
                                             : N_("a real run would write %s pages (%s), then the validation signature:\n")),
                   {std::to_string(plan.pages.size()), PageRanges(plan.pages)});
    text += Format(Tr("  %s bootloader commands, %s bytes\n"),
                   {std::to_string(plan.commands), std::to_string(plan.frameBytes)});
    text += Format(Tr("time: at most %s, when every reply wait runs out; a box that answers at once takes far less\n"),
                   {Seconds(plan.longestMs)});
    std::fputs(text.c_str(), out);
}

void PrintEscText(const DryRunPlan& plan, std::FILE* out) {
    std::string text = Tr("dry run: nothing was sent to the ESC\n");
    // An empty escVersion means the version was not read, which the text puts down to repair mode.
    text += Format(Tr("ESC version: %s\n"),
                   {plan.escVersion.empty() ? std::string(Tr("(not read: repair mode)")) : plan.escVersion});
    // Repair mode gets one of two sentences, chosen by whether the ESC answered its firmware's
    // check during the dry run.
    if (plan.repair)
        text += Tr(plan.escRunning
                       ? N_("repair mode: the ESC answers its firmware's check, so it is running; a real run first "
                            "calls it into its bootloader (0xD6), which the dry run does not\n")
                       : N_("repair mode: the ESC does not answer its firmware's check; a real run calls it into its "
                            "bootloader (0xD6) and goes ahead only if it answers, which the dry run does not\n"));
    text += Format(Tr(plan.records == 1 ? N_("a real run would send the entry sequence, then %s record (%s bytes)\n")
                                        : N_("a real run would send the entry sequence, then %s records (%s bytes)\n")),
                   {std::to_string(plan.records), std::to_string(plan.recordBytes)});
    text += Format(Tr("time: at least %s (the protocol's %s ms before every record), plus the ESC's answers\n"),
                   {Seconds(plan.pausesMs), std::to_string(ESC_RECORD_PAUSE_MS)});
    std::fputs(text.c_str(), out);
}

}  // namespace

// Folds runs of consecutive pages: {10, 11, 12, 21, 123} first takes i=0 up to j=2 for "10-12",
// then ", 21", then ", 123". An empty list gives "".
std::string PageRanges(const std::vector<int>& pages) {
    std::string text;
    for (std::size_t i = 0; i < pages.size();) {
        std::size_t j = i;
        while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
        if (!text.empty()) text += ", ";
        text += std::to_string(pages[i]);
        // In two steps: GCC 12 takes "-" + a temporary for an overlapping
        // copy (-Wrestrict) in an optimised build.
        if (j > i) {
            text += '-';
            text += std::to_string(pages[j]);
        }
        // Resumes just past the run, so each page is printed once.
        i = j + 1;
    }
    return text;
}

int ReportDryRun(Session& session, const DryRunPlan& plan, const std::string& target, const std::string& path,
                 bool json, std::FILE* out) {
    const bool box = target == JOURNAL_TARGET_BOX;
    const bool declined = !plan.question.empty() && !plan.answeredYes;
    // wouldWrite takes precedence over everything else. Otherwise a question answered no gives 3,
    // and any other case (a refusal) gives 1. For example, a plan with a question, answeredYes
    // false and wouldWrite false gives 3.
    const int rc = plan.wouldWrite ? 0 : declined ? 3 : 1;
    if (!json) {
        if (!plan.question.empty())
            std::fputs(Tr(plan.answeredYes ? N_("a real run asks first, and on yes goes ahead\n")
                                           : N_("a real run asks first, and on no stops without writing\n")),
                       out);
        // A declined run (rc 3) prints only the question line above; the refusal line below is for
        // rc 1 alone.
        if (plan.wouldWrite) box ? PrintBoxText(plan, out) : PrintEscText(plan, out);
        else if (rc == 1)
            std::fputs(Tr(box ? N_("dry run: a real run would be refused; nothing was written\n")
                              : N_("dry run: a real run would be refused; nothing was sent\n")),
                       out);
        std::fflush(out);
        return rc;
    }
    Json report;
    report["ok"] = rc == 0;
    report["dry_run"] = true;
    report["target"] = target;
    report["file"] = path;
    report["would_write"] = plan.wouldWrite;
    // Only a refused run carries a reason; it is empty when the session recorded no matching OK
    // box.
    if (rc == 1) report["reason"] = LastMessage(session);
    // question and answer are JSON null when the run would not ask at all.
    report["question"] = plan.question.empty() ? Json() : Json(plan.question);
    report["answer"] = plan.question.empty() ? Json() : Json(plan.answeredYes ? "yes" : "no");
    if (plan.wouldWrite && box) {
        const ChipRow* chip = ChipTable(plan.box.deviceCode);
        report["program_box"] = {
            {"device_code", plan.box.deviceCode},
            {"chip", chip ? Json(chip->chip) : Json()},
            {"firmware_version", Version(plan.box.verMajor, plan.box.verMinor)},
            {"signature_page", plan.signaturePage},
        };
        report["image_version"] = Version(plan.imageVerMajor, plan.imageVerMinor);
        report["pages"] = plan.pages;
        report["commands"] = plan.commands;
        // "bytes" holds frameBytes for a box and recordBytes for an ESC, so readers must check
        // "target" before reading it.
        report["bytes"] = plan.frameBytes;
        report["longest_ms"] = plan.longestMs;
    } else if (plan.wouldWrite) {
        report["esc_version"] = plan.escVersion.empty() ? Json() : Json(plan.escVersion);
        report["repair"] = plan.repair;
        // esc_running is present only in repair mode, where it was actually checked.
        if (plan.repair) report["esc_running"] = plan.escRunning;
        report["records"] = plan.records;
        report["bytes"] = plan.recordBytes;
        report["pause_ms"] = plan.pausesMs;
    }
    WriteJson(out, report);
    return rc;
}

}  // namespace kalvi::cli
