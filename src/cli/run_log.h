// kalvi-cli --log FILE: one run written down for a bug report. The file
// gets, after a first line with the version, the time and the command
// line, every message, the result, the progress at each tenth of the way,
// the USB trace and the exit status: what the terminal showed, without its
// colours and line breaks, and what only a trace shows. Runs are appended,
// so a log is never lost to the next run.
#pragma once

#include <string>
#include <string_view>

namespace kalvi::cli {

// Opens path for appending (creating it) and writes the run's first line.
// False with *why when it cannot be written.
bool OpenRunLog(const std::string& path, std::string_view version, std::string_view commandLine,
                std::string* why);
bool RunLogOpen();
// Each line of text, with escape sequences and carriage returns left out.
// From any thread; does nothing without a log.
void LogText(std::string_view text);
// The run's last line, with its exit status; closes the log.
void CloseRunLog(int status);

}  // namespace kalvi::cli
