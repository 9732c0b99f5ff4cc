// The "--sim-..." words that configure a simulated program box, read from
// a list of words rather than a command line: the simulated vendor DLL
// takes them from an environment variable, where there is no argv and no
// option parser.
#pragma once

#include <string>
#include <vector>

#include "sim/sim_world.h"

namespace kalvi::sim {

// Splits text on blanks (spaces, tabs, line ends). Double quotes keep
// blanks inside a word and are dropped ("C:\Users\A B\dump" is one word);
// a backslash is an ordinary character, as in a Windows path.
std::vector<std::string> SplitSimWords(const std::string& text);

// Reads --sim-device-code 0xNN, --sim-box-version M.m, --sim-latency MS,
// --sim-fault F (repeatable), --sim-esc-in-bootloader and --sim-dump DIR,
// each value as the next word or after '=' ("--sim-latency=3"). Options not
// named keep their value; a later word overrides an earlier one, faults
// add up. False with *error naming the word at fault; options and dumpDir
// may then hold part of what was read.
bool ParseSimWords(const std::vector<std::string>& words, SimOptions* options, std::string* dumpDir,
                   std::string* error);

}  // namespace kalvi::sim
