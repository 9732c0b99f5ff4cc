#include "cli/chips.h"

#include <nlohmann/json.hpp>

#include "box_update/chip_table.h"
#include "cli/json_output.h"

namespace kalvi::cli {

int RunChips(std::FILE* out, bool json) {
    if (!json) {
        for (const ChipRow& row : ChipRows())
            std::fprintf(out, "device code 0x%02X: %s, %d KB flash, last page %d (the validation signature's)\n",
                         row.deviceCode, row.chip, row.flashKb, row.signaturePage);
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
