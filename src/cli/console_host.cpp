#include "cli/console_host.h"

#include <unistd.h>

#include <iostream>

#include "app/kalvi_dialog.h"

namespace kalvi::cli {

namespace {
constexpr int kBarWidth = 30;
}

void ConsoleHost::FinishProgress() {
    if (!m_progressShown) return;
    std::fputc('\n', m_err);
    std::fflush(m_err);
    m_progressShown = false;
    m_lastProgress.clear();
}

int ConsoleHost::AnswerMessageBox(const sim::ShownMessage& message) {
    FinishProgress();
    std::fprintf(m_err, "%s: %s\n", message.caption.c_str(), message.text.c_str());
    std::fflush(m_err);
    if ((message.flags & MB_TYPEMASK) != MB_YESNO) return IDOK;
    switch (m_answer) {
        case Answer::Yes: std::fprintf(m_err, "(answered yes)\n"); return IDYES;
        case Answer::No: std::fprintf(m_err, "(answered no)\n"); return IDNO;
        case Answer::Ask: break;
    }
    if (!isatty(STDIN_FILENO)) {
        std::fprintf(m_err, "(no terminal to ask: answered no)\n");
        return IDNO;
    }
    std::fprintf(m_err, "[y/N] ");
    std::fflush(m_err);
    std::string reply;
    if (!std::getline(std::cin, reply)) return IDNO;
    return (!reply.empty() && (reply[0] == 'y' || reply[0] == 'Y')) ? IDYES : IDNO;
}

bool ConsoleHost::AnswerFileDialog(const FileDialogSpec&, std::string* path) {
    if (m_file.empty()) return false;
    *path = m_file;
    m_file.clear();
    return true;
}

void ConsoleHost::OnRepaint() {
    CKalviforQXupdateonlyDlg* dialog = Dialog();
    // Only an update's progress is worth a line on the terminal.
    if (!dialog || !dialog->IsUpdateRunning()) return;
    const CProcessCtrlEx& progress = dialog->m_ctrlProcess;
    if (progress.GetPos() == 0 && progress.GetText().empty()) return;
    int filled = progress.GetUpper() > progress.GetLower()
                     ? (progress.GetPos() - progress.GetLower()) * kBarWidth / (progress.GetUpper() - progress.GetLower())
                     : 0;
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : ' ';
    bar[kBarWidth] = '\0';
    char text[160];
    std::snprintf(text, sizeof text, "[%s] %3d%%  %s", bar, progress.GetPos(), progress.GetText().c_str());
    std::string line = text;
    if (line == m_lastProgress) return;
    m_lastProgress = line;
    std::fprintf(m_err, "\r%-70s", line.c_str());
    std::fflush(m_err);
    m_progressShown = true;
}

}  // namespace kalvi::cli
