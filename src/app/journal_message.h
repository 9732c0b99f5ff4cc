// A run's failure message as the journal keeps it, in English whatever the
// language of the run, and back in the language of whoever reads it.
//
// The message a run shows is made of catalogue texts, some with their
// placeholders filled ("CRC Mismatch on Page %d"), a message box's details
// in parentheses, several sentences in a row. It is mapped a piece at a
// time through the catalogue: a whole sentence that is a catalogue text,
// or that a catalogue text with placeholders makes, becomes that text in
// the other language with the same arguments (themselves mapped when they
// are catalogue texts). A piece that no catalogue text makes (a system's
// error text, a journal written by an older version) is kept as it is.
#pragma once

#include <string>
#include <string_view>

namespace kalvi {

// A message box's text and details, as the run showed them in the language
// in use, in English: "text (details)", or the text alone.
std::string JournalMessage(std::string_view text, std::string_view details);

// A journal's English message in the language in use.
std::string ShownJournalMessage(std::string_view english);

}  // namespace kalvi
