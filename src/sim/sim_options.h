// The "--sim-..." options, in one table that every front end reads: the
// window's and the console's command lines, and the words the simulated
// vendor DLL takes from its environment.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "sim/sim_world.h"

namespace kalvi::sim {

struct SimOptionSpec {
    std::string_view name;       // "--sim-latency"
    std::string_view valueName;  // "MS"; empty for a switch
    std::string_view help;
    bool repeatable;
    // Only where a virtual clock makes sense: the console front end.
    bool consoleOnly;
    // Takes one value (empty for a switch) into options; false with *error
    // saying what is wrong with it, the option named.
    bool (*apply)(const std::string& value, SimOptions* options, std::string* error);
};

std::span<const SimOptionSpec> SimOptionTable();
// The entry of an option name ("--sim-latency"), or null.
const SimOptionSpec* FindSimOption(std::string_view name);
// "--sim-device-code, --sim-box-version, ..." for messages.
std::string SimOptionNames(bool console);

}  // namespace kalvi::sim
