/*
 * Keeps a bounded record of what the window told the user and of the USB trace around updates, and
 * lays the support report out from it. ReportNotes holds a rolling list of notes and two trace
 * marks: RunStarted records where the trace stood, RunEnded copies the run's lines and moves the
 * end mark, and RecentTrace reads what followed that mark. SupportReportText then writes a header,
 * the program and device facts, the notes, the last run's trace when there is one, and the latest
 * trace.
 */
#include "app/support_report.h"

#include "app/calendar_time.h"
#include "app/catalogue.h"
#include "app/journal.h"
#include "app/journal_text.h"

namespace kalvi {

namespace {

// At most the field's bound, cut on a character's boundary.
std::string Clipped(const std::string& text) {
    if (text.size() <= REPORT_FIELD_BYTES) return text;
    std::size_t end = REPORT_FIELD_BYTES;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end) + " [...]";
}

std::string ShownTime(const std::string& time) {
    // "2024-05-01T12:34:56Z" -> "2024-05-01 12:34:56 UTC"
    if (time.size() == 20 && time[10] == 'T' && time[19] == 'Z') return time.substr(0, 10) + " " + time.substr(11, 8) + " UTC";
    // Any other time shape is shown unchanged.
    return time;
}

// "label: text", each line of text escaped, the others under the first.
std::string Labelled(const std::string& label, const std::string& text) { return FactsText({{label, text}}); }

void Heading(std::string& out, const std::string& title) { out += "\n== " + title + " ==\n"; }

void Trace(std::string& out, const std::vector<UsbTraceLine>& lines, bool cut) {
    if (cut) out += Tr("(older lines left out)\n");
    for (const UsbTraceLine& line : lines) out += line.time + " " + EscapedForDisplay(line.text) + "\n";
    if (lines.empty()) out += Tr("(none)\n");
}

}  // namespace

void ReportNotes::Note(const std::string& what, const std::string& text, const std::string& details) {
    // With 60 notes held, the oldest goes and is counted, so the report can say how many were left
    // out.
    if (m_notes.size() == REPORT_NOTES_KEPT) {
        m_notes.pop_front();
        ++m_dropped;
    }
    // Text and details are clipped when stored, so each note's size is bounded.
    m_notes.push_back({JournalTimeNow(), what, Clipped(text), Clipped(details)});
}

void ReportNotes::RunStarted(const std::string& what) {
    // The run's first trace line will be numbered one past this mark.
    m_runMark = UsbTraceMark();
    Note(Tr("update started"), what);
}

void ReportNotes::RunEnded(const std::string& outcome) {
    std::vector<UsbTraceLine> lines = UsbTraceTail(m_runMark);
    // Lines already gone from the tail count as cut too.
    m_runTraceCut = !lines.empty() ? lines.front().number != m_runMark + 1 : UsbTraceMark() != m_runMark;
    if (lines.size() > REPORT_RUN_TRACE_LINES) {
        // Keeps the newest 300: a run of 350 lines drops its oldest 50 and is marked cut.
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(REPORT_RUN_TRACE_LINES));
        m_runTraceCut = true;
    }
    m_runTrace = std::move(lines);
    // RecentTrace starts after this mark, so the latest section never repeats the run's lines.
    m_runEndMark = UsbTraceMark();
    Note(Tr("update ended"), outcome);
}

std::vector<UsbTraceLine> ReportNotes::RecentTrace(bool* cut) const {
    std::vector<UsbTraceLine> lines = UsbTraceTail(m_runEndMark);
    *cut = !lines.empty() && lines.front().number != m_runEndMark + 1;
    if (lines.size() > REPORT_RECENT_TRACE_LINES) {
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(REPORT_RECENT_TRACE_LINES));
        *cut = true;
    }
    return lines;
}

std::string SupportReportText(const std::string& written, const ReportFacts& program, const ReportFacts& devices,
                              const ReportNotes& notes) {
    std::string out = Tr("Kalvi report") + std::string("\n");
    out += Labelled(Tr("written"), ShownTime(written));

    Heading(out, Tr("Program"));
    out += FactsText(program);

    Heading(out, Tr("Devices, as last polled"));
    out += FactsText(devices);

    Heading(out, Tr("What the window said, oldest first"));
    if (notes.NotesDropped() != 0)
        out += Format(Tr("(%s earlier notes left out)\n"), {std::to_string(notes.NotesDropped())});
    for (const ReportNote& note : notes.Notes()) {
        out += Labelled(ShownTime(note.time) + "  " + note.what, note.text);
        if (!note.details.empty()) out += Labelled("    " + std::string(Tr("details")), note.details);
    }
    if (notes.Notes().empty()) out += Tr("(none)\n");

    // The last update's section appears only once a run has left lines or lost some; the latest
    // trace is always written, "(none)" when empty.
    if (!notes.RunTrace().empty() || notes.RunTraceCut()) {
        Heading(out, Tr("USB trace of the last update"));
        Trace(out, notes.RunTrace(), notes.RunTraceCut());
    }
    bool cut = false;
    const std::vector<UsbTraceLine> recent = notes.RecentTrace(&cut);
    Heading(out, Tr("USB trace, latest"));
    Trace(out, recent, cut);
    return out;
}

std::string SuggestedReportName(std::time_t when) {
    const std::tm local = LocalCalendar(when);
    char name[64];
    // Local time; the name is 32 bytes for a four-digit year, well inside the 64-byte buffer.
    std::strftime(name, sizeof name, "kalvi-report-%Y%m%d-%H%M%S.txt", &local);
    return name;
}

}  // namespace kalvi
