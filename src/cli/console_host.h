// The console front end's window host: message boxes become lines on
// stderr, questions are asked on the terminal (or answered by a flag), the
// file dialog answers with the file named on the command line, and the
// progress control is drawn as a bar on stderr.
#pragma once

#include <cstdio>
#include <string>

#include "sim/headless_host.h"

namespace kalvi::cli {

enum class Answer { Ask, Yes, No };

class ConsoleHost : public sim::HeadlessHost {
public:
    ConsoleHost(std::string appTitle, Answer answer, std::FILE* err = stderr)
        : HeadlessHost(std::move(appTitle)), m_answer(answer), m_err(err) {}

    // The next file dialog confirms this path; without one it is cancelled.
    void SetFileAnswer(std::string path) { m_file = std::move(path); }
    // Ends the progress line, if one is showing.
    void FinishProgress();

protected:
    int AnswerMessageBox(const sim::ShownMessage& message) override;
    bool AnswerFileDialog(const FileDialogSpec& spec, std::string* path) override;
    void OnRepaint() override;

private:
    Answer m_answer;
    std::FILE* m_err;
    std::string m_file;
    std::string m_lastProgress;
    bool m_progressShown = false;
};

}  // namespace kalvi::cli
