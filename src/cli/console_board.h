// The console shared by boxes updated side by side: one progress line per
// box, kept together at the bottom of a terminal and redrawn in place, or
// in a file or a pipe a plain line per box at every tenth of its way. A
// box's message or question is written above the lines, whole, before they
// are drawn again, so that no two boxes' words are mixed.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cli/progress_line.h"

namespace kalvi::cli {

class ConsoleBoard {
public:
    // columns: the terminal's width, 0 for a file or a pipe. quiet: no
    // progress shown (the log still gets it).
    ConsoleBoard(std::FILE* err, int columns, bool quiet);

    // A line for the box with this ID; gives its row.
    int AddBox(const std::string& id);
    // The box at row is percent of its way; step: what it does, when the
    // progress text says more than the percentage.
    void Progress(int row, int percent, const std::string& step);
    // Runs write with the lines taken off the terminal, and draws them
    // again after it; one box at a time.
    void Aside(const std::function<void()>& write);
    // Takes the lines off for good, the last state of each left as a line
    // of its own on a terminal.
    void Finish();

private:
    struct Row {
        std::string id;
        int percent = -1;
        int lastTenth = -1;
        std::string step;
    };
    void Draw();
    void Clear();
    std::string Line(const Row& row) const;

    std::FILE* m_err;
    int m_columns;
    bool m_quiet;
    std::size_t m_idWidth = 0;
    ProgressLayout m_layout;
    std::recursive_mutex m_lock;
    std::vector<Row> m_rows;
    int m_drawn = 0;  // lines of the display on the terminal now
};

}  // namespace kalvi::cli
