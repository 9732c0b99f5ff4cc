// kalvi-cli's standard output as its commands write to it: every whole
// line is made to fit the terminal (console_text.h), its continuation
// indented under it, and goes into the run's log. Where the C library
// cannot make such a stream (on Windows), the stream itself, as it is.
#pragma once

#include <cstdio>

namespace kalvi::cli {

// A stream onto target for lines that fit columns (0: as they are), or
// target itself when there is nothing to do.
std::FILE* OpenConsoleStream(std::FILE* target, int columns);
// Writes out what is left and closes stream, unless it is target.
void CloseConsoleStream(std::FILE* stream, std::FILE* target);

}  // namespace kalvi::cli
