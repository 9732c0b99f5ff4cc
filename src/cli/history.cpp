/*
 * Reads the latest records of the update journal and reports them either as text from
 * JournalReadingText or as one ordered JSON object holding the journal path, the entries and the
 * count of skipped lines. A read problem is reported on err with exit status 1, and nothing is
 * written to out.
 */
#include "cli/history.h"

#include <nlohmann/json.hpp>

#include "app/catalogue.h"
#include "app/journal.h"
#include "app/journal_text.h"
#include "cli/console_text.h"
#include "cli/json_output.h"

namespace kalvi::cli {

int RunHistory(std::FILE* out, std::FILE* err, bool json, std::size_t last) {
    using Json = nlohmann::ordered_json;
    const std::string path = JournalPath();
    // With no journal path there is no file to read, so a default reading is reported instead.
    const JournalReading reading = path.empty() ? JournalReading{} : ReadJournal(path, last);
    if (!reading.problem.empty()) {
        Tell(err, Tone::Error, Format(Tr("the update journal could not be read: %s"), {reading.problem}));
        return 1;
    }
    if (!json) {
        std::fputs(JournalReadingText(reading, path).c_str(), out);
        std::fflush(out);
        return 0;
    }
    Json report;
    // Without a path the field is null rather than an empty string.
    report["journal"] = path.empty() ? Json() : Json(path);
    report["entries"] = Json::array();
    // Each entry as the journal keeps it: the same fields, the same names.
    for (const JournalRecord& record : reading.records)
        report["entries"].push_back(Json::parse(JournalLine(record), nullptr, false));
    report["skipped_lines"] = reading.skipped;
    WriteJson(out, report);
    return 0;
}

}  // namespace kalvi::cli
