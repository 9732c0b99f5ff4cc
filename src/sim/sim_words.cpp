#include "sim/sim_words.h"

namespace kalvi::sim {

namespace {

constexpr const char* kKnownWords =
    "--sim-device-code, --sim-box-version, --sim-latency, --sim-fault, --sim-esc-in-bootloader, --sim-dump";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::vector<std::string> SplitSimWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;  // "" is an empty word
        } else if (IsBlank(c) && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

bool ParseSimWords(const std::vector<std::string>& words, SimOptions* options, std::string* dumpDir,
                   std::string* error) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string name = words[i];
        std::string value;
        bool hasValue = false;
        if (const std::size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        if (name == "--sim-esc-in-bootloader") {
            if (hasValue) {
                *error = name + " takes no value";
                return false;
            }
            options->escInBootloader = true;
            continue;
        }
        const bool known = name == "--sim-device-code" || name == "--sim-box-version" || name == "--sim-latency" ||
                           name == "--sim-fault" || name == "--sim-dump";
        if (!known) {
            *error = "unknown word '" + words[i] + "' (known: " + kKnownWords + ")";
            return false;
        }
        // The next word is the value, unless it is the next option: a
        // forgotten value must not swallow it.
        if (!hasValue && i + 1 < words.size() && words[i + 1].rfind("--", 0) != 0) {
            value = words[++i];
            hasValue = true;
        }
        if (!hasValue || value.empty()) {
            *error = name + " needs a value";
            return false;
        }
        if (name == "--sim-device-code") {
            if (!ParseDeviceCode(value, &options->deviceCode)) {
                *error = "--sim-device-code: '" + value + "' is not a byte (e.g. 0x86)";
                return false;
            }
        } else if (name == "--sim-box-version") {
            if (!ParseBoxVersion(value, &options->boxVersionMajor, &options->boxVersionMinor)) {
                *error = "--sim-box-version: '" + value + "' is not M.m with parts 0-255";
                return false;
            }
        } else if (name == "--sim-latency") {
            if (!ParseSimLatency(value, &options->latencyMs)) {
                *error = "--sim-latency: '" + value + "' is not a whole number of milliseconds 0-1000";
                return false;
            }
        } else if (name == "--sim-fault") {
            std::string why;
            if (!ValidateSimFault(value, &why)) {
                *error = "--sim-fault: " + why;
                return false;
            }
            options->faults.push_back(value);
        } else {
            *dumpDir = value;
        }
    }
    return true;
}

}  // namespace kalvi::sim
