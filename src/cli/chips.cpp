/*
 * Lists the chip table rows in table order, either as one translated text line per row or as a
 * JSON object whose "chips" array uses the same keys as the check report. Both forms return 0.
 */
#include "cli/chips.h"

#include <nlohmann/json.hpp>

#include "app/catalogue.h"
#include "box_update/chip_table.h"
#include "cli/json_output.h"

namespace kalvi::cli {

int RunChips(std::FILE* out, bool json) {
    if (!json) {
        for (const ChipRow& row : ChipRows())
        {
            // Eight bytes hold "0x", the byte's two hex digits and the terminator.
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", row.deviceCode);
            std::fputs(Format(Tr("device code %s: %s, %s KB flash, last page %s (the validation signature's)\n"),
                              {code, row.chip, std::to_string(row.flashKb), std::to_string(row.signaturePage)})
                           .c_str(),
                       out);
        }
        return 0;
    }
    nlohmann::ordered_json report;
    report["ok"] = true;
    report["chips"] = nlohmann::ordered_json::array();
    for (const ChipRow& row : ChipRows())
        report["chips"].push_back({{"device_code", row.deviceCode},
                                   {"chip", row.chip},
                                   {"flash_kb", row.flashKb},
                                   {"signature_page", row.signaturePage}});
    WriteJson(out, report);
    return 0;
}

}  // namespace kalvi::cli
