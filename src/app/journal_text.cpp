#include "app/journal_text.h"
#include "app/catalogue.h"


namespace kalvi {

namespace {

std::string ShownTime(const std::string& time) {
    // "2024-05-01T12:34:56Z" -> "2024-05-01 12:34:56 UTC"
    if (time.size() == 20 && time[10] == 'T' && time[19] == 'Z') return time.substr(0, 10) + " " + time.substr(11, 8) + " UTC";
    return time;
}

std::string OrUnknown(const std::string& version) { return version.empty() ? "?" : version; }

// The journal keeps its own words; the reader sees them in the language in
// use.
std::string Shown(const std::string& word) { return word.empty() ? word : std::string(Tr(word.c_str())); }

}  // namespace

std::string JournalRecordText(const JournalRecord& record) {
    std::string text = ShownTime(record.time) + "  " + Shown(record.target) + "  " + Shown(record.result) + "\n";
    text += record.size ? Format(Tr("  file: %s (%s bytes)\n"), {record.path, std::to_string(*record.size)})
                        : Format(Tr("  file: %s\n"), {record.path});
    if (!record.sha256.empty()) text += "  sha256: " + record.sha256 + "\n";
    if (!record.versionBefore.empty() || !record.versionAfter.empty() || !record.fileVersion.empty()) {
        std::string version = OrUnknown(record.versionBefore);
        if (!record.versionAfter.empty()) version += " -> " + record.versionAfter;
        text += record.fileVersion.empty()
                    ? Format(Tr("  version: %s\n"), {version})
                    : Format(Tr("  version: %s (the file's %s)\n"), {version, record.fileVersion});
    }
    if (!record.message.empty()) {
        std::string message = record.message;
        for (char& c : message)
            if (c == '\n') c = ' ';
        text += Format(Tr("  message: %s\n"), {message});
    }
    return text;
}

std::string JournalReadingText(const JournalReading& reading, const std::string& path) {
    if (!reading.problem.empty()) return Format(Tr("The update journal could not be read: %s\n"), {reading.problem});
    std::string text;
    if (reading.records.empty())
        text = path.empty() ? std::string(Tr("No update journal is kept here.\n"))
                            : Format(Tr("No update has been recorded yet (%s).\n"), {path});
    for (std::size_t i = 0; i < reading.records.size(); ++i) {
        if (i != 0) text += "\n";
        text += JournalRecordText(reading.records[i]);
    }
    if (reading.skipped != 0)
        text += Format(Tr(reading.skipped == 1 ? N_("\n(%s damaged line of %s passed over)\n")
                                               : N_("\n(%s damaged lines of %s passed over)\n")),
                       {std::to_string(reading.skipped), path});
    return text;
}

}  // namespace kalvi
