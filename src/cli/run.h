// kalvi-cli's whole run, behind the entry point of its platform: main on
// POSIX systems, whose arguments are UTF-8 already; wmain on Windows,
// which takes the command line as UTF-16 and hands it on as UTF-8.
#pragma once

namespace kalvi::cli {

// argv: the arguments in UTF-8, program name first. Gives the exit status.
int Run(int argc, char** argv);

}  // namespace kalvi::cli
