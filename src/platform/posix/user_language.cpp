/*
 * Takes the user's language from environment variables read through getenv.
 */
#include <cstdlib>

#include "app/catalogue.h"

namespace kalvi {

std::string UserLanguage() { return LanguageFromEnvironment([](const char* name) -> const char* { return std::getenv(name); }); }

}  // namespace kalvi
