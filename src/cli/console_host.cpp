#include "cli/console_host.h"

#ifndef _WIN32
#include <poll.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <iostream>

#include "app/catalogue.h"
#include "app/kalvi_dialog.h"
#include "cli/console_text.h"
#include "cli/progress_line.h"
#include "cli/run_log.h"
#include "cli/terminal.h"

namespace kalvi::cli {

namespace {

// Runs shorter than this end before an estimate would help.
constexpr auto kEstimateAfter = std::chrono::seconds(3);

// The progress text that is only the percentage again ("8%").
bool IsPercentText(const std::string& text) {
    if (text.size() < 2 || text.back() != '%') return false;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

}  // namespace

ConsoleHost::ConsoleHost(std::string appTitle, Answer answer, std::FILE* err)
    : HeadlessHost(std::move(appTitle)), m_answer(answer), m_err(err) {
    SetTerminalWidth(TerminalColumns(err));
    SetFrontEndKind(FrontEnd::CommandLine);
}

void ConsoleHost::SetTerminalWidth(int columns) {
    m_columns = columns;
    m_layout = LayOutProgress(columns);
}

void ConsoleHost::FinishProgress() { EndProgress("\n"); }

void ConsoleHost::ClearProgress() { EndProgress("\r\033[K"); }

void ConsoleHost::EndProgress(const char* ending) {
    if (!m_progressShown) return;
    std::fputs(ending, m_err);
    std::fflush(m_err);
    m_progressShown = false;
    m_lastProgress.clear();
}

void ConsoleHost::ShareConsole(ConsoleBoard* board, std::string boxId) {
    m_board = board;
    m_boxId = std::move(boxId);
    m_boardRow = board->AddBox(m_boxId);
}

int ConsoleHost::AnswerMessageBox(const sim::ShownMessage& message) {
    if (m_board == nullptr) return ShowMessage(message);
    // A question is asked whole, and answered, before another box speaks.
    int answer = IDOK;
    m_board->Aside([&] { answer = ShowMessage(message); });
    return answer;
}

int ConsoleHost::ShowMessage(const sim::ShownMessage& message) {
    FinishProgress();
    // Every message under the program's name, whatever the window's
    // caption would be; with several boxes, the box's ID after it.
    const bool question = (message.flags & MB_TYPEMASK) == MB_YESNO;
    const Tone tone = question ? Tone::Plain
                      : (message.flags & MB_ICONMASK) == MB_ICONWARNING ? Tone::Warning
                                                                        : Tone::Error;
    Tell(m_err, tone, m_board != nullptr ? m_boxId + ": " + message.text : message.text, message.details);
    if (!question) return IDOK;
    int answer = IDNO;
    switch (m_answer) {
        case Answer::Yes:
            Note(Tr("(answered yes)"));
            answer = IDYES;
            break;
        case Answer::No: Note(Tr("(answered no)")); break;
        case Answer::Ask: answer = Ask(); break;
    }
    if (answer == IDNO) m_declined = true;
    return answer;
}

bool ConsoleHost::WaitForAnswer() {
#ifndef _WIN32
    // In short steps: a Ctrl-C that lands just before a blocking read would
    // leave it waiting for a line that never comes.
    // A line already read ahead into the stream's buffer needs no wait.
    while (!StopRequested() && std::cin.rdbuf()->in_avail() <= 0) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 100) != 0) break;
    }
#endif
    return !StopRequested();
}

void ConsoleHost::Note(const char* text) {
    std::fprintf(m_err, "%s\n", text);
    std::fflush(m_err);
    LogText(text);
}

int ConsoleHost::Ask() {
    if (!IsTerminal(stdin)) {
        Note(Tr("(no terminal to ask: answered no; --yes answers yes)"));
        return IDNO;
    }
    for (;;) {
        std::fprintf(m_err, "[y/n] ");
        std::fflush(m_err);
        std::string reply;
        if (!WaitForAnswer()) return IDNO;
        if (!std::getline(std::cin, reply)) {
            if (StopRequested()) return IDNO;
            std::fputc('\n', m_err);
            Note(Tr("(no answer: taken as no)"));
            return IDNO;
        }
        LogText("[y/n] " + reply);
        if (StopRequested()) return IDNO;
        while (!reply.empty() && (reply.back() == ' ' || reply.back() == '\r')) reply.pop_back();
        while (!reply.empty() && reply.front() == ' ') reply.erase(0, 1);
        for (char& c : reply) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The translation's own words count too ("是", "否").
        if (reply == "y" || reply == "yes" || reply == Tr("yes")) return IDYES;
        if (reply == "n" || reply == "no" || reply == Tr("no")) return IDNO;
        Note(Tr("Please answer y (yes) or n (no)."));
    }
}

bool ConsoleHost::AnswerFileDialog(const FileDialogSpec&, std::string* path) {
    if (m_file.empty()) return false;
    *path = m_file;
    m_file.clear();
    return true;
}

void ConsoleHost::OnRepaint() {
    CKalviforQXupdateonlyDlg* dialog = Dialog();
    // Only an update's progress is worth a line on the terminal. Quiet,
    // it still goes into the log.
    if ((m_quiet && !RunLogOpen()) || !dialog || !dialog->IsUpdateRunning()) {
        if (dialog && !dialog->IsUpdateRunning()) m_started = false;
        return;
    }
    const CProcessCtrlEx& progress = dialog->m_ctrlProcess;
    if (progress.GetPos() == 0 && progress.GetText().empty()) return;
    const int span = progress.GetUpper() - progress.GetLower();
    int percent = span > 0 ? (progress.GetPos() - progress.GetLower()) * 100 / span : 0;
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    if (!m_started) {
        m_started = true;
        m_start = std::chrono::steady_clock::now();
        m_lastTenth = -1;
    }
    const std::string& text = progress.GetText();
    const std::string step = IsPercentText(text) ? std::string() : text;
    if (m_board != nullptr) {
        m_board->Progress(m_boardRow, percent, step);
        return;
    }

    // A file or a pipe keeps every line: one at each tenth of the way, no
    // carriage returns; so does the log.
    const int tenth = percent / 10;
    const bool newTenth = tenth != m_lastTenth;
    m_lastTenth = tenth;
    char line[64];
    std::snprintf(line, sizeof line, "%s: %d%%", AppTitle().c_str(), tenth * 10);
    if (newTenth) LogText(line);
    if (m_quiet) return;
    if (m_columns > 0) {
        ShowOnTerminal(percent, step);
    } else if (newTenth) {
        std::fprintf(m_err, "%s\n", line);
        std::fflush(m_err);
    }
}

void ConsoleHost::ShowOnTerminal(int percent, const std::string& step) {
    std::string slot = step;
    const auto elapsed = std::chrono::steady_clock::now() - m_start;
    if (slot.empty() && percent > 0 && percent < 100 && elapsed >= kEstimateAfter) {
        const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
        slot = EstimateText(seconds * (100 - percent) / percent + 1);
    }
    const std::string line = ProgressLine(m_layout, percent, slot);
    if (line == m_lastProgress) return;
    m_lastProgress = line;
    std::fprintf(m_err, "\r%s\033[K", line.c_str());
    std::fflush(m_err);
    m_progressShown = true;
}

}  // namespace kalvi::cli
