#include "cli/parser_words.h"

#include "app/catalogue.h"
#include "app/journal_message.h"

namespace kalvi::cli {

namespace {

// The forms of the parser's messages that a user of kalvi-cli meets; each
// is a catalogue text, so that its translation is found by its form.
// TRANSLATORS: the command-line parser's messages; keep every %s.
[[maybe_unused]] constexpr const char* kParserForms[] = {
    N_("The following argument was not expected: %s"),
    N_("The following arguments were not expected: %s"),
    N_("%s is required"),
    N_("A subcommand is required"),
    N_("Could not convert: %s = %s"),
    N_("%s: %s required %s missing"),
    N_("%s requires %s"),
    N_("%s excludes %s"),
    N_("The value %s is not an allowed value for %s"),
    N_("%s: too many inputs for a flag"),
    N_("Expected exactly %s arguments to %s, got %s"),
};

}  // namespace

std::string ParserWords(std::string_view english) {
    if (LanguageInUse().empty()) return std::string(english);
    // The catalogue's mapping from English, as the journal shows its
    // messages in the reader's language.
    return ShownJournalMessage(english);
}

}  // namespace kalvi::cli
