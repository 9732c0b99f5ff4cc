/*
 * Writes kalvi-cli's answers as indented JSON and builds the info object from InfoFacts. InfoJson
 * turns the facts into fields. PrintInfoJson writes that object through WriteJson, while the
 * several-box path collects InfoJson objects itself.
 */
#include "cli/json_output.h"

#include <nlohmann/json.hpp>

#include "box_update/chip_table.h"

namespace kalvi::cli {

void WriteJson(std::FILE* out, const nlohmann::ordered_json& value) {
    // Paths and file contents are bytes, not necessarily UTF-8; a report
    // with a replacement character beats no report at all.
    const std::string text = value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // The trailing newline and the flush put the whole object on the stream at once.
    std::fprintf(out, "%s\n", text.c_str());
    std::fflush(out);
}

void PrintInfoJson(std::FILE* out, const InfoFacts& facts) { WriteJson(out, InfoJson(facts)); }

nlohmann::ordered_json InfoJson(const InfoFacts& facts) {
    using Json = nlohmann::ordered_json;
    Json info;
    info["ok"] = facts.problem.empty();
    if (!facts.problem.empty()) info["reason"] = facts.problem;
    // A hint is written only together with a problem.
    if (!facts.problem.empty() && !facts.hint.empty()) info["hint"] = facts.hint;
    // An empty box version becomes null.
    info["program_box_version"] = facts.boxVersion.empty() ? Json() : Json(facts.boxVersion);
    if (facts.bootloader) {
        const BootloaderFacts& boot = *facts.bootloader;
        // ChipTable gives null for an unknown device code. Chip and flash_kb are then null, while
        // device_code still shows the raw number.
        const ChipRow* chip = ChipTable(boot.deviceCode);
        // firmware_version joins the two bytes as numbers: major 1 and minor 5 give "1.5".
        info["bootloader"] = {
            {"device_code", boot.deviceCode},
            {"chip", chip ? Json(chip->chip) : Json()},
            {"flash_kb", chip ? Json(chip->flashKb) : Json()},
            {"firmware_version", std::to_string(boot.verMajor) + "." + std::to_string(boot.verMinor)},
            {"signature_page", boot.signaturePage},
        };
    } else {
        // With no bootloader answer the key stays, as null, so the object keeps the same fields.
        info["bootloader"] = nullptr;
    }
    info["esc_version"] = facts.escVersion ? Json(*facts.escVersion) : Json();
    info["lamps"] = {{"program_box", facts.lampProgramBox}, {"esc", facts.lampEsc}, {"usb", facts.lampUsb}};
    return info;
}

}  // namespace kalvi::cli
