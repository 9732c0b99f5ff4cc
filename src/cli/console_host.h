// The console front end's window host: message boxes become lines on
// stderr, questions are asked on the terminal (or answered by a flag), the
// file dialog answers with the file named on the command line, and the
// progress control becomes a bar on a terminal, or a plain line at every
// tenth of the way when stderr is a file or a pipe.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "cli/console_board.h"
#include "cli/progress_line.h"
#include "sim/headless_host.h"

namespace kalvi::cli {

enum class Answer { Ask, Yes, No };

class ConsoleHost : public sim::HeadlessHost {
public:
    ConsoleHost(std::string appTitle, Answer answer, std::FILE* err = stderr);

    // The next file dialog confirms this path; without one it is cancelled.
    void SetFileAnswer(std::string path) { m_file = std::move(path); }
    // No progress at all; messages still show.
    void SetQuiet(bool quiet) { m_quiet = quiet; }
    // Draws the bar for a terminal this many columns wide, or plain lines
    // (0); by default as stderr is.
    void SetTerminalWidth(int columns);
    // Ends the progress line, if one is showing, keeping it.
    void FinishProgress();
    // Takes the progress line off the terminal, for the result to stand
    // alone.
    void ClearProgress();
    // One of several boxes updated side by side: its messages, named by
    // its ID, and its progress go through the board they share.
    void ShareConsole(ConsoleBoard* board, std::string boxId);
    // A yes/no question was answered no.
    bool Declined() const { return m_declined; }
    // Tells whether the user asked to stop (Ctrl-C); a question waiting for
    // an answer then ends as no, without a word.
    void SetStopCheck(std::function<bool()> stopRequested) { m_stopRequested = std::move(stopRequested); }
    bool StopRequested() override { return m_stopRequested && m_stopRequested(); }
    // Tells whether the user insists on stopping an update that is writing
    // (a second Ctrl-C): the run then ends at its next page or record.
    void SetStopWhileWritingCheck(std::function<bool()> stopRequested) {
        m_stopWhileWriting = std::move(stopRequested);
    }
    bool StopWhileWritingRequested() override { return m_stopWhileWriting && m_stopWhileWriting(); }

    // A terminal names its box with --device: a list to choose from (the
    // window's "Program box...") gets the headless answer, none chosen.

protected:
    int AnswerMessageBox(const sim::ShownMessage& message) override;
    bool AnswerFileDialog(const FileDialogSpec& spec, std::string* path) override;
    void OnRepaint() override;

private:
    int ShowMessage(const sim::ShownMessage& message);
    int Ask();
    // A line of its own on the terminal and in the log.
    void Note(const char* text);
    // Until a line can be read; false when the user asked to stop first.
    bool WaitForAnswer();
    // Leaves the progress line with ending after it.
    void EndProgress(const char* ending);
    void ShowOnTerminal(int percent, const std::string& step);

    Answer m_answer;
    std::FILE* m_err;
    std::string m_file;
    bool m_quiet = false;
    int m_columns = 0;
    ProgressLayout m_layout;  // for m_columns, once: the bar never moves
    std::function<bool()> m_stopRequested;
    std::function<bool()> m_stopWhileWriting;
    bool m_declined = false;
    ConsoleBoard* m_board = nullptr;
    std::string m_boxId;
    int m_boardRow = -1;
    // Progress of the update under way.
    std::string m_lastProgress;
    bool m_progressShown = false;
    int m_lastTenth = -1;
    bool m_started = false;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace kalvi::cli
