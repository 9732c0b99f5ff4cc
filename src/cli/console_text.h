// How kalvi-cli's words look on a stream: every message starts with
// "kalvi-cli: ", a terminal gets lines that fit it (broken between words,
// never inside one) and colour for errors, warnings and success; a file or
// a pipe gets the plain text, a line as it was written. Messages also go to
// the run's log (run_log.h).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kalvi::cli {

enum class Tone { Plain, Error, Warning, Success };

struct TextStyle {
    int columns = 0;  // lines fit this width; 0: left as they are
    bool colour = false;
};

// As stream is: a terminal's width, with colour unless NO_COLOR is set (to
// anything) or TERM is "dumb"; for a file or a pipe, plain.
TextStyle StyleOf(std::FILE* stream);

// The columns text takes on a terminal: a wide (East Asian) character two,
// an escape sequence none.
int TextColumns(std::string_view text);

// Every line of text wider than columns is broken where a space is, or
// between two wide characters (which have no spaces between them), never
// inside a word; the lines a break makes start with indent spaces. A word
// wider than a line keeps a line of its own. columns 0: text unchanged.
std::string WrapText(std::string_view text, int columns, int indent);
// The same for text whose first line begins at column start.
std::string WrapTextFrom(std::string_view text, int columns, int indent, int start);

// text between the escape sequences of tone's colour, or as it is without
// colour.
std::string Coloured(std::string_view text, Tone tone, bool colour);

// "kalvi-cli: text" and, when next is not empty, "  next" on the line
// after it, laid out for style; each with its line end.
std::string FormatMessage(const TextStyle& style, Tone tone, std::string_view text, std::string_view next = {});

// A message on stream, laid out for it, and in the run's log.
void Tell(std::FILE* stream, Tone tone, std::string_view text, std::string_view next = {});
// The same from a printf format: a whole sentence with its placeholders.
void TellFormat(std::FILE* stream, Tone tone, const char* format, ...) __attribute__((format(printf, 3, 4)));

// A result on its own line without the program's name (the outcome of an
// update), coloured by tone where style has colour.
void Say(std::FILE* stream, const TextStyle& style, Tone tone, std::string_view text);

}  // namespace kalvi::cli
