// Every text a user can read goes through Tr(): English unless the user's
// language settings choose one of the catalogues built into the programs.
//
// Texts are marked for extraction in two ways: Tr("...") where the text is
// used, N_("...") where it is only named (a constant looked up later with
// Tr). English is the identity: with no catalogue chosen Tr returns its
// argument unchanged, so the English texts stay byte for byte what they are.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#define N_(text) text

namespace kalvi {

// The translation of msgid in the chosen language, else msgid itself. The
// pointer stays valid for the program's life.
const char* Tr(const char* msgid);

// Whether the chosen catalogue has a translation of msgid.
bool HasTranslation(const char* msgid);

// A translated printf-style text with its placeholders filled from args, in
// the order the translation names them: "%s", "%d" and "%u" take the next
// argument, "%2$s" a given one, "%%" is a percent sign. The formats are our
// own catalogue's, never outside input; a missing argument is left empty.
std::string Format(std::string_view format, std::initializer_list<std::string_view> args);

// Reads a format as Format does: text gets each run of literal text ("%%"
// already a percent sign), hole each placeholder with the index of the
// argument it takes and whether it is a number (%d, %u).
void WalkFormat(std::string_view format, const std::function<void(std::string_view)>& text,
                const std::function<void(std::size_t index, bool number)>& hole);

// Every (msgid, translation) pair of the chosen catalogue, in msgid order;
// none for English.
void ForEachTranslation(void (*visit)(void* context, const char* msgid, const char* translation), void* context);

// The languages Kalvi speaks besides English ("zh_CN").
bool HasCatalogue(std::string_view language);

// Chooses the catalogue for the rest of the run; an empty or unknown
// language means English. Called once at start-up, before any thread.
void UseLanguage(std::string_view language);
// The language in use: "" for English.
const std::string& LanguageInUse();

// The first language of a gettext-style list ("de:zh_CN.UTF-8") that Kalvi
// has a catalogue for, "" when none. Accepts "zh", "zh_CN", "zh_SG",
// "zh-Hans", with or without a codeset or modifier.
std::string PickLanguage(std::string_view list);

// The language the environment asks for, as gettext reads it: LANGUAGE
// first, then the first set of LC_ALL, LC_MESSAGES and LANG. A locale set
// to exactly "C" or "POSIX" asks for the untranslated texts and overrides
// LANGUAGE, so "LC_ALL=C kalvi-cli ..." always speaks English.
using GetEnv = const char* (*)(const char* name);
std::string LanguageFromEnvironment(GetEnv getEnv);

// The language the user's settings ask for: the environment on Linux and
// in the browser (whose LANG the page sets from the browser's languages),
// the user's UI language on Windows.
std::string UserLanguage();

}  // namespace kalvi
