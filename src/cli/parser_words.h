// The command-line parser's own complaints, in the user's language: the
// parser writes them in English, from a handful of forms that the catalogue
// carries.
#pragma once

#include <string>
#include <string_view>

namespace kalvi::cli {

// english as the parser said it, in the language in use; as it is where
// no form of the catalogue makes it.
std::string ParserWords(std::string_view english);

}  // namespace kalvi::cli
