#include "cli/dry_run.h"

#include <nlohmann/json.hpp>

#include "app/journal.h"
#include "box_update/chip_table.h"
#include "cli/json_output.h"

namespace kalvi::cli {

namespace {

using Json = nlohmann::ordered_json;

std::string Version(BYTE major, BYTE minor) {
    if (major == 0xFF && minor == 0xFF) return "none";
    return std::to_string(major) + "." + std::to_string(minor);
}

std::string Seconds(unsigned ms) {
    if (ms < 1000) return std::to_string(ms) + " ms";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

// The refusal's message as the run showed it: the last OK box.
std::string LastMessage(Session& session) {
    const auto& messages = session.Host().Messages();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if ((it->flags & MB_TYPEMASK) == MB_OK && (it->flags & MB_ICONMASK) != MB_ICONWARNING) return it->text;
    return {};
}

void PrintBoxText(const DryRunPlan& plan, std::FILE* out) {
    const ChipRow* chip = ChipTable(plan.box.deviceCode);
    std::fprintf(out, "dry run: nothing was written to the program box\n");
    std::fprintf(out, "program box: device code 0x%02X (%s), firmware version %s, signature page %d\n",
                 plan.box.deviceCode, chip ? chip->chip : "not recognised",
                 Version(plan.box.verMajor, plan.box.verMinor).c_str(), plan.signaturePage);
    std::fprintf(out, "image: firmware version %s\n", Version(plan.imageVerMajor, plan.imageVerMinor).c_str());
    std::fprintf(out, "a real run would write %zu page%s (%s), then the validation signature:\n", plan.pages.size(),
                 plan.pages.size() == 1 ? "" : "s", PageRanges(plan.pages).c_str());
    std::fprintf(out, "  %u bootloader commands, %llu bytes\n", plan.commands,
                 static_cast<unsigned long long>(plan.frameBytes));
    std::fprintf(out, "time: at most %s, when every reply wait runs out; a box that answers at once takes far less\n",
                 Seconds(plan.longestMs).c_str());
}

void PrintEscText(const DryRunPlan& plan, std::FILE* out) {
    std::fprintf(out, "dry run: nothing was sent to the ESC\n");
    std::fprintf(out, "ESC version: %s\n", plan.escVersion.empty() ? "(not read: repair mode)" : plan.escVersion.c_str());
    std::fprintf(out, "a real run would send the entry sequence, then %lu record%s (%lu bytes)\n",
                 static_cast<unsigned long>(plan.records), plan.records == 1 ? "" : "s",
                 static_cast<unsigned long>(plan.recordBytes));
    std::fprintf(out, "time: at least %s (the protocol's %u ms before every record), plus the ESC's answers\n",
                 Seconds(plan.pausesMs).c_str(), static_cast<unsigned>(ESC_RECORD_PAUSE_MS));
}

}  // namespace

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
        i = j + 1;
    }
    return text;
}

int ReportDryRun(Session& session, const DryRunPlan& plan, const std::string& target, const std::string& path,
                 bool json, std::FILE* out) {
    const bool box = target == JOURNAL_TARGET_BOX;
    const bool declined = !plan.question.empty() && !plan.answeredYes;
    const int rc = plan.wouldWrite ? 0 : declined ? 3 : 1;
    if (!json) {
        if (!plan.question.empty())
            std::fprintf(out, "a real run asks first, and on %s %s\n", plan.answeredYes ? "yes" : "no",
                         plan.answeredYes ? "goes ahead" : "stops without writing");
        if (plan.wouldWrite) box ? PrintBoxText(plan, out) : PrintEscText(plan, out);
        else if (rc == 1) std::fprintf(out, "dry run: a real run would be refused; nothing was %s\n", box ? "written" : "sent");
        std::fflush(out);
        return rc;
    }
    Json report;
    report["ok"] = rc == 0;
    report["dry_run"] = true;
    report["target"] = target;
    report["file"] = path;
    report["would_write"] = plan.wouldWrite;
    if (rc == 1) report["reason"] = LastMessage(session);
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
        report["bytes"] = plan.frameBytes;
        report["longest_ms"] = plan.longestMs;
    } else if (plan.wouldWrite) {
        report["esc_version"] = plan.escVersion.empty() ? Json() : Json(plan.escVersion);
        report["records"] = plan.records;
        report["bytes"] = plan.recordBytes;
        report["pause_ms"] = plan.pausesMs;
    }
    WriteJson(out, report);
    return rc;
}

}  // namespace kalvi::cli
