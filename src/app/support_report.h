// The window's report for a support person ("Save report..." in the system
// menu): what the program is and runs on, the devices as last polled, what
// the last runs told the user with its details and times, and the latest
// USB transfers. Everything in it is bounded: a fixed number of notes and
// trace lines, each of a bounded length, whatever how long the window ran.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "app/program_facts.h"
#include "usb/usb_trace.h"

namespace kalvi {

// Lines of the USB trace a window keeps (usb_trace.h's tail).
inline constexpr std::size_t REPORT_TRACE_KEPT = 400;
// Of those, the most that the report keeps of an update's end, and of the
// latest traffic after it.
inline constexpr std::size_t REPORT_RUN_TRACE_LINES = 300;
inline constexpr std::size_t REPORT_RECENT_TRACE_LINES = 100;
// Notes (message boxes, starts and ends of updates) kept, newest last.
inline constexpr std::size_t REPORT_NOTES_KEPT = 60;
// The most bytes of one note's text or details.
inline constexpr std::size_t REPORT_FIELD_BYTES = 4096;

struct ReportNote {
    std::string time;     // UTC, as the journal writes it
    std::string what;     // a heading ("message", "update started"...), in the language in use
    std::string text;     // as the user saw it
    std::string details;  // empty: none
};

// What a window remembers for its report while it runs.
class ReportNotes {
public:
    void Note(const std::string& what, const std::string& text, const std::string& details = {});
    // An update begins: its trace is read from here on.
    void RunStarted(const std::string& what);
    // It ended: the end of its trace is kept until the next one ends.
    void RunEnded(const std::string& outcome);

    const std::deque<ReportNote>& Notes() const { return m_notes; }
    std::size_t NotesDropped() const { return m_dropped; }
    const std::vector<UsbTraceLine>& RunTrace() const { return m_runTrace; }
    bool RunTraceCut() const { return m_runTraceCut; }
    // The traffic since the last update ended (or since the start), at
    // most REPORT_RECENT_TRACE_LINES; cut: older lines were left out.
    std::vector<UsbTraceLine> RecentTrace(bool* cut) const;

private:
    std::deque<ReportNote> m_notes;
    std::size_t m_dropped = 0;
    std::uint64_t m_runMark = 0;
    std::uint64_t m_runEndMark = 0;
    std::vector<UsbTraceLine> m_runTrace;
    bool m_runTraceCut = false;
};

using ReportFacts = Facts;

// The report's text: UTF-8 with LF line ends, everything that came from
// outside (file names, device strings, the system's texts) with its
// control bytes escaped.
std::string SupportReportText(const std::string& written, const ReportFacts& program, const ReportFacts& devices,
                              const ReportNotes& notes);

// "kalvi-report-YYYYMMDD-HHMMSS.txt" for a local time.
std::string SuggestedReportName(std::time_t when);

}  // namespace kalvi
