#include "app/journal_text.h"


namespace kalvi {

namespace {

std::string ShownTime(const std::string& time) {
    // "2024-05-01T12:34:56Z" -> "2024-05-01 12:34:56 UTC"
    if (time.size() == 20 && time[10] == 'T' && time[19] == 'Z') return time.substr(0, 10) + " " + time.substr(11, 8) + " UTC";
    return time;
}

std::string OrUnknown(const std::string& version) { return version.empty() ? "?" : version; }

}  // namespace

std::string JournalRecordText(const JournalRecord& record) {
    std::string text = ShownTime(record.time) + "  " + record.target + "  " + record.result + "\n";
    text += "  file: " + record.path;
    if (record.size) text += " (" + std::to_string(*record.size) + " bytes)";
    text += "\n";
    if (!record.sha256.empty()) text += "  sha256: " + record.sha256 + "\n";
    if (!record.versionBefore.empty() || !record.versionAfter.empty() || !record.fileVersion.empty()) {
        text += "  version: " + OrUnknown(record.versionBefore);
        if (!record.versionAfter.empty()) text += " -> " + record.versionAfter;
        if (!record.fileVersion.empty()) text += " (the file's " + record.fileVersion + ")";
        text += "\n";
    }
    if (!record.message.empty()) {
        std::string message = record.message;
        for (char& c : message)
            if (c == '\n') c = ' ';
        text += "  message: " + message + "\n";
    }
    return text;
}

std::string JournalReadingText(const JournalReading& reading, const std::string& path) {
    if (!reading.problem.empty()) return "The update journal could not be read: " + reading.problem + "\n";
    std::string text;
    if (reading.records.empty())
        text = path.empty() ? "No update journal is kept here.\n" : "No update has been recorded yet (" + path + ").\n";
    for (std::size_t i = 0; i < reading.records.size(); ++i) {
        if (i != 0) text += "\n";
        text += JournalRecordText(reading.records[i]);
    }
    if (reading.skipped != 0)
        text += "\n(" + std::to_string(reading.skipped) + " damaged line" + (reading.skipped == 1 ? "" : "s") +
                " of " + path + " passed over)\n";
    return text;
}

}  // namespace kalvi
