// What the console front end needs to know about where its output goes.
#pragma once

#include <cstdio>

namespace kalvi::cli {

bool IsTerminal(std::FILE* stream);
// The width of the terminal stream shows on, or 0 when it is no terminal.
int TerminalColumns(std::FILE* stream);

// Whether the user's locale writes its text in UTF-8, which the program's
// words are in. A locale of another character set (glibc's zh_CN is
// GB2312) would show them as garbage; one that is not installed, or
// Windows, whose console is switched to UTF-8, counts as UTF-8.
bool LocaleIsUtf8();

}  // namespace kalvi::cli
