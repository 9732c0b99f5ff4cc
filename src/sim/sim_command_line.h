// The simulation's options on a front end's command line (CLI11), from the
// one table in sim_options.h: --simulate and every --sim-... option, each
// of which is a usage error without --simulate.
#pragma once

#include <CLI/CLI.hpp>

#include <deque>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "sim/sim_options.h"

namespace kalvi::sim {

class SimCommandLine {
public:
    // console: also the options only the console front end has.
    SimCommandLine(CLI::App& app, bool console) {
        // A group of their own in the help, after the options of every day.
        const std::string group = Tr("Simulation (no USB; each --sim-... option needs --simulate)");
        app.add_flag("--simulate", m_simulate, Tr("Use a simulated program box with an ESC instead of USB"))->group(group);
        for (const SimOptionSpec& spec : SimOptionTable()) {
            if (spec.consoleOnly && !console) continue;
            // The table's texts are literals: each ends in a zero.
            const std::string name(spec.name), help(Tr(spec.help.data()));
            Entry& entry = m_entries.emplace_back();
            entry.spec = &spec;
            if (spec.valueName.empty()) {
                entry.option = app.add_flag(name, help);
            } else {
                entry.option = app.add_option(name, entry.values, help)
                                   ->type_name(std::string(spec.valueName))
                                   ->allow_extra_args(false);
                // One value a time; given twice, Finish says so, unless
                // the option may be repeated (the help then shows "...").
                if (!spec.repeatable) entry.option->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
            }
            entry.option->group(group);
        }
    }

    // After parsing. False with *error (a usage error) when an option is
    // misplaced, given twice or has a bad value.
    bool Finish(bool* simulate, SimOptions* options, std::string* error) const {
        *simulate = m_simulate;
        for (const Entry& entry : m_entries) {
            const std::size_t given = entry.option->count();
            if (given == 0) continue;
            const std::string name(entry.spec->name);
            if (!m_simulate) {
                *error = Format(Tr("%s needs --simulate"), {name});
                return false;
            }
            if (given > 1 && !entry.spec->repeatable) {
                *error = Format(Tr("%s was given more than once"), {name});
                return false;
            }
            if (entry.spec->valueName.empty()) {
                if (!entry.spec->apply(std::string(), options, error)) return false;
                continue;
            }
            for (const std::string& value : entry.values)
                if (!entry.spec->apply(value, options, error)) return false;
        }
        return CheckSimFaultBoxes(*options, error);
    }

private:
    struct Entry {
        const SimOptionSpec* spec = nullptr;
        CLI::Option* option = nullptr;
        std::vector<std::string> values;
    };
    bool m_simulate = false;
    std::deque<Entry> m_entries;  // stable: CLI11 keeps pointers to values
};

}  // namespace kalvi::sim
