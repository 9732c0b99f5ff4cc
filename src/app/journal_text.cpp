#include "app/journal_text.h"
#include "app/catalogue.h"
#include "app/journal_message.h"

#include <cstdio>

namespace kalvi {

namespace {

std::string Hex(const char* format, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string ShownTime(const std::string& time) {
    // "2024-05-01T12:34:56Z" -> "2024-05-01 12:34:56 UTC"
    if (time.size() == 20 && time[10] == 'T' && time[19] == 'Z') return time.substr(0, 10) + " " + time.substr(11, 8) + " UTC";
    return time;
}

// An empty version shows as "?", so a record with only an after version reads "? -> 1.2".
std::string OrUnknown(const std::string& version) { return version.empty() ? "?" : EscapedForDisplay(version); }

// The journal keeps its own words; the reader sees them in the language in
// use.
std::string Shown(const std::string& word) {
    // An empty word is returned without being looked up in the catalogue.
    return word.empty() ? word : EscapedForDisplay(Tr(word.c_str()));
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // The caller must pass at least one byte; EscapedForDisplay only calls this while its text is
    // non-empty.
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // Tightening the second byte's range rejects overlong forms: E0 9F 80 returns 0, while E0 A0
    // 80 is accepted.
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    // C0 and C1 could only start overlong two-byte forms, so they fall to the final else and
    // return 0, as do 80 to BF and F5 to FF.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The size is checked first so that a sequence cut short returns 0 before byte(1) could read
    // past the end.
    if (bytes.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}


std::string EscapedForDisplay(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t n; !text.empty(); text.remove_prefix(n)) {
        n = Utf8SequenceLength(text);
        const auto lead = static_cast<unsigned char>(text[0]);
        // Only the lead byte is escaped, so a broken sequence costs one byte and the next byte is
        // examined afresh; a tab, 0x09, becomes \x09.
        if (n == 0 || lead < 0x20 || lead == 0x7F) {
            out += Hex("\\x%02X", lead);
            n = 1;
        } else if (n == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) {
            out += Hex("\\u%04X", static_cast<unsigned char>(text[1]));
        } else {
            out.append(text.substr(0, n));
        }
    }
    return out;
}

std::string JournalRecordText(const JournalRecord& record) {
    std::string text = EscapedForDisplay(ShownTime(record.time)) + "  " + Shown(record.target) + "  " +
                       Shown(record.result) + "\n";
    if (!record.device.empty()) text += Format(Tr("  program box: %s\n"), {EscapedForDisplay(record.device)});
    const std::string path = EscapedForDisplay(record.path);
    // A record of 184320 bytes gets "(184320 bytes)"; without a size, only the path is shown.
    text += record.size ? Format(Tr("  file: %s (%s bytes)\n"), {path, std::to_string(*record.size)})
                        : Format(Tr("  file: %s\n"), {path});
    if (!record.sha256.empty()) text += "  sha256: " + EscapedForDisplay(record.sha256) + "\n";
    if (!record.versionBefore.empty() || !record.versionAfter.empty() || !record.fileVersion.empty()) {
        std::string version = OrUnknown(record.versionBefore);
        if (!record.versionAfter.empty()) version += " -> " + EscapedForDisplay(record.versionAfter);
        text += record.fileVersion.empty()
                    ? Format(Tr("  version: %s\n"), {version})
                    : Format(Tr("  version: %s (the file's %s)\n"), {version, EscapedForDisplay(record.fileVersion)});
    }
    if (!record.message.empty()) {
        std::string message = ShownJournalMessage(record.message);
        // Line ends are flattened before escaping, so the message stays on one line of the record
        // instead of showing \x0A.
        for (char& c : message)
            if (c == '\n') c = ' ';
        text += Format(Tr("  message: %s\n"), {EscapedForDisplay(message)});
    }
    return text;
}

std::string JournalReadingText(const JournalReading& reading, const std::string& path) {
    // A problem hides every record, even those that were read.
    if (!reading.problem.empty()) return Format(Tr("The update journal could not be read: %s\n"), {reading.problem});
    std::string text;
    if (reading.records.empty())
        text = path.empty() ? std::string(Tr("No update journal is kept here.\n"))
                            : Format(Tr("No update has been recorded yet (%s).\n"), {path});
    for (std::size_t i = 0; i < reading.records.size(); ++i) {
        if (i != 0) text += "\n";
        text += JournalRecordText(reading.records[i]);
    }
    if (reading.older)
        text += Format(Tr("\n(the journal is larger than %s MiB: only its newest entries were read)\n"),
                       {std::to_string(JOURNAL_LARGEST_READ >> 20)});
    if (reading.skipped != 0)
        text += Format(Tr(reading.skipped == 1 ? N_("\n(%s damaged line of %s passed over)\n")
                                               : N_("\n(%s damaged lines of %s passed over)\n")),
                       {std::to_string(reading.skipped), path});
    return text;
}

}  // namespace kalvi
