/*
 * Gives each --sim- option one kTable entry: its name, value name, help text, repeatable and
 * console-only flags, and an apply function. Each apply function parses one value into SimOptions.
 * On failure it returns false and leaves a message in *error that names the option. FindSimOption
 * and SimOptionNames walk the table in order, so the order of kTable is the order the names appear
 * in messages.
 */
#include "sim/sim_options.h"
#include "app/catalogue.h"

namespace kalvi::sim {

namespace {

bool DeviceCode(const std::string& value, SimOptions* options, std::string* error) {
    // On failure the message quotes the rejected text as given.
    if (ParseDeviceCode(value, &options->deviceCode)) return true;
    *error = Format(Tr("--sim-device-code: '%s' is not a byte (e.g. 0x86)"), {value});
    return false;
}

bool BoxVersion(const std::string& value, SimOptions* options, std::string* error) {
    if (ParseBoxVersion(value, &options->boxVersionMajor, &options->boxVersionMinor)) return true;
    *error = Format(Tr("--sim-box-version: '%s' is not M.m with parts 0-255"), {value});
    return false;
}

bool Latency(const std::string& value, SimOptions* options, std::string* error) {
    if (ParseSimLatency(value, &options->latencyMs)) return true;
    *error = Format(Tr("--sim-latency: '%s' is not a whole number of milliseconds 0-1000"), {value});
    return false;
}

bool Clock(const std::string& value, SimOptions* options, std::string* error) {
    // Only these exact lowercase words are accepted; anything else, including an empty value, is
    // an error.
    if (value == "virtual" || value == "real") {
        options->realClock = value == "real";
        return true;
    }
    *error = Format(Tr("--sim-clock: '%s' is neither 'virtual' nor 'real'"), {value});
    return false;
}

bool Fault(const std::string& value, SimOptions* options, std::string* error) {
    std::string why;
    // The validator's own reason is kept untranslated after the option name; only the prefix is
    // added here.
    if (!ValidateSimFault(value, &why)) {
        *error = "--sim-fault: " + why;
        return false;
    }
    // Faults are kept as their text and appended, so each repeat of --sim-fault adds one more
    // entry rather than replacing the last.
    options->faults.push_back(value);
    return true;
}

bool Boxes(const std::string& value, SimOptions* options, std::string* error) {
    if (ParseSimBoxes(value, &options->boxes)) return true;
    *error = Format(Tr("--sim-boxes: '%s' is not a number of boxes 1-16"), {value});
    return false;
}

// A switch ignores its value and cannot fail.
bool EscInBootloader(const std::string&, SimOptions* options, std::string*) {
    options->escInBootloader = true;
    return true;
}

bool Dump(const std::string& value, SimOptions* options, std::string* error) {
    // Only an empty value is rejected here; whether the folder exists or can be written is not
    // checked.
    if (value.empty()) {
        *error = Tr("--sim-dump needs a folder");
        return false;
    }
    options->dumpDir = value;
    return true;
}

// Only --sim-fault is marked repeatable, and only --sim-clock is marked console-only.
constexpr SimOptionSpec kTable[] = {
    {"--sim-device-code", "CODE", N_("Simulated box: device code of its chip (default 0x86)"), false, false, DeviceCode},
    {"--sim-box-version", "M.m", N_("Simulated box: firmware version M.m (default 1.0)"), false, false, BoxVersion},
    {"--sim-latency", "MS", N_("Simulated box and ESC: every reply arrives MS milliseconds after its frame (0-1000, "
     "default 0)"), false, false, Latency},
    {"--sim-clock", "CLOCK", N_("Simulated box and ESC: 'virtual' (default: every wait is instant) or 'real' (waits "
     "take their time, as with a real box)"), false, true, Clock},
    {"--sim-fault", "FAULT", N_("Simulated fault (repeatable): box-silent (the bootloader falls silent once an update "
     "begins), box-crc:PAGE (wrong CRC for PAGE), box-unplug:PAGE (pulled out after PAGE), box-locked:N (the first "
     "N opens of the box fail for want of permission), esc-silent (the ESC falls silent when asked into its "
     "bootloader), esc-no-ack:N, esc-write-fail:N (record N, from 1). The simulated ESC takes records shaped as "
     "Intel HEX records whose checksum holds. With several boxes, @N names the box (box-crc:40@2); without it, the "
     "first"), true, false, Fault},
    {"--sim-esc-in-bootloader", "", N_("Simulated ESC: already sits in its bootloader (REPAIR MODE or --repair reaches it)"), false, false,
     EscInBootloader},
    {"--sim-dump", "DIR", N_("Simulated box: at the end write DIR/box-flash.bin and DIR/esc-received.bin; with "
     "several boxes, into a folder of DIR for each, named by its ID"), false, false, Dump},
    {"--sim-boxes", "N", N_("Simulated boxes attached, each with its ESC (1-16, default 1)"), false, false, Boxes},
};

}  // namespace

std::span<const SimOptionSpec> SimOptionTable() { return kTable; }

const SimOptionSpec* FindSimOption(std::string_view name) {
    for (const SimOptionSpec& spec : kTable)
        if (spec.name == name) return &spec;
    return nullptr;
}

std::string SimOptionNames(bool console) {
    std::string names;
    for (const SimOptionSpec& spec : kTable) {
        // With console false, --sim-clock is skipped, so the window front end's list omits it;
        // with console true every name appears.
        if (spec.consoleOnly && !console) continue;
        if (!names.empty()) names += ", ";
        names += spec.name;
    }
    return names;
}

}  // namespace kalvi::sim
