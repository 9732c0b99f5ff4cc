// What the console front end needs to know about where its output goes.
#pragma once

#include <cstdio>

namespace kalvi::cli {

bool IsTerminal(std::FILE* stream);
// The width of the terminal stream shows on, or 0 when it is no terminal.
int TerminalColumns(std::FILE* stream);

}  // namespace kalvi::cli
