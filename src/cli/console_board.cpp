/*
 * Draws a live progress board on err: one row per box, its ID padded to the widest ID, then a bar
 * in the columns that remain. AddBox adds rows and recomputes the shared layout, and Progress
 * updates a row and redraws. Draw moves the cursor up over the rows it last drew with ANSI escapes
 * and rewrites them all, while Aside clears the board around other output and then redraws it. A
 * recursive mutex serialises calls from different threads. With zero columns the board falls back
 * to plain tenth-step lines, and with quiet set it prints nothing.
 */
#include "cli/console_board.h"

#include "cli/console_text.h"
#include "cli/run_log.h"

namespace kalvi::cli {

ConsoleBoard::ConsoleBoard(std::FILE* err, int columns, bool quiet) : m_err(err), m_columns(columns), m_quiet(quiet) {}

int ConsoleBoard::AddBox(const std::string& id) {
    const std::lock_guard<std::recursive_mutex> g(m_lock);
    Row row;
    row.id = id;
    m_rows.push_back(row);
    m_idWidth = std::max(m_idWidth, static_cast<std::size_t>(TextColumns(id)));
    // The bar takes what the widest ID leaves of the line.
    const int left = m_columns - static_cast<int>(m_idWidth) - 2;
    // For example, 80 columns with a widest ID of 10 leave 80 - 10 - 2 = 68 columns for the bar. A
    // negative remainder is clamped to 0.
    m_layout = LayOutProgress(left > 0 ? left : 0);
    return static_cast<int>(m_rows.size()) - 1;
}

std::string ConsoleBoard::Line(const Row& row) const {
    std::string line = row.id;
    // Pads each ID to the widest plus two spaces so all bars start in the same column. A negative
    // percent is drawn as 0.
    line.append(m_idWidth - static_cast<std::size_t>(TextColumns(row.id)) + 2, ' ');
    return line + ProgressLine(m_layout, row.percent < 0 ? 0 : row.percent, row.step);
}

void ConsoleBoard::Progress(int index, int percent, const std::string& step) {
    const std::lock_guard<std::recursive_mutex> g(m_lock);
    Row& row = m_rows.at(static_cast<std::size_t>(index));
    // Tenths drive the log and the plain output: 57 and 59 are both tenth 5, so "...: 50%" is
    // written once.
    const int tenth = percent / 10;
    const bool newTenth = tenth != row.lastTenth;
    const bool changed = percent != row.percent || step != row.step;
    row.percent = percent;
    row.step = step;
    row.lastTenth = tenth;
    char plain[64];
    std::snprintf(plain, sizeof plain, ": %d%%", tenth * 10);
    const std::string line = "kalvi-cli: " + row.id + plain;
    if (newTenth) LogText(line);
    // The log line is already written at this point, so quiet suppresses only the console output.
    if (m_quiet) return;
    if (m_columns > 0) {
        if (changed) Draw();
    } else if (newTenth) {
        std::fprintf(m_err, "%s\n", line.c_str());
        std::fflush(m_err);
    }
}

void ConsoleBoard::Clear() {
    if (m_drawn == 0) return;
    // Moves up m_drawn lines and erases to the end of the screen, so the rows vanish before
    // outside text is written.
    std::fprintf(m_err, "\r\033[%dA\033[J", m_drawn);
    m_drawn = 0;
}

void ConsoleBoard::Draw() {
    if (m_quiet || m_columns <= 0) return;
    std::string text = "\r";
    if (m_drawn > 0) text += "\033[" + std::to_string(m_drawn) + "A";
    for (const Row& row : m_rows) text += Line(row) + "\033[K\n";
    std::fputs(text.c_str(), m_err);
    std::fflush(m_err);
    m_drawn = static_cast<int>(m_rows.size());
}

void ConsoleBoard::Aside(const std::function<void()>& write) {
    const std::lock_guard<std::recursive_mutex> g(m_lock);
    const bool shown = m_drawn > 0;
    Clear();
    std::fflush(m_err);
    write();
    if (shown) Draw();
}

void ConsoleBoard::Finish() {
    const std::lock_guard<std::recursive_mutex> g(m_lock);
    // The lines stay as the boxes left them; the summary follows.
    m_drawn = 0;
}

}  // namespace kalvi::cli
