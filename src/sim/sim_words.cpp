/*
 * Turns a text of simulation words into SimOptions. SplitSimWords cuts the text into words, and
 * quotes can keep blanks inside a word. ParseSimWords walks the words, splits "name=value", looks
 * each name up in the option table and hands the value to that option's apply function. Once every
 * word is read, a non-empty dump folder is copied out and each fault's box is checked against the
 * box count.
 */
#include "sim/sim_words.h"

#include "app/catalogue.h"
#include "sim/sim_options.h"

namespace kalvi::sim {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::vector<std::string> SplitSimWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : text) {
        // A quote only switches quoting and adds no character, so a"b c" gives the single word "ab
        // c".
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
    // A word still open at the end is kept, even when its quote was never closed.
    if (inWord) words.push_back(word);
    return words;
}

bool ParseSimWords(const std::vector<std::string>& words, SimOptions* options, std::string* dumpDir,
                   std::string* error) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string name = words[i];
        std::string value;
        bool hasValue = false;
        // Only the first '=' splits, so "--sim-dump=C:\a=b" keeps "C:\a=b" as its value.
        if (const std::size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        // The library runs on the real clock: the virtual one is the
        // console's.
        const SimOptionSpec* spec = FindSimOption(name);
        if (spec == nullptr || spec->consoleOnly) {
            *error = Format(Tr("unknown word '%s' (known: %s)"), {words[i], SimOptionNames(false)});
            return false;
        }
        if (spec->valueName.empty()) {
            if (hasValue) {
                *error = Format(Tr("%s takes no value"), {name});
                return false;
            }
        } else {
            // The next word is the value, unless it is the next option: a
            // forgotten value must not swallow it.
            if (!hasValue && i + 1 < words.size() && words[i + 1].rfind("--", 0) != 0) {
                value = words[++i];
                hasValue = true;
            }
            // "--sim-latency=" gives an empty value and fails here just as a value left out does.
            if (!hasValue || value.empty()) {
                *error = Format(Tr("%s needs a value"), {name});
                return false;
            }
        }
        if (!spec->apply(value, options, error)) return false;
    }
    // When options hold no dump folder, *dumpDir keeps what the caller had in it.
    if (!options->dumpDir.empty()) *dumpDir = options->dumpDir;
    // Fault boxes are checked after the loop, against the box count as all the words left it.
    return CheckSimFaultBoxes(*options, error);
}

}  // namespace kalvi::sim
