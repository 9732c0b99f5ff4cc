#include <windows.h>

#include <cstdlib>

#include "app/catalogue.h"

namespace kalvi {

std::string UserLanguage() {
    // LANGUAGE first, as programs built with gettext take it on Windows too:
    // a user (or a test under Wine) can choose apart from the system's.
    if (const char* languages = std::getenv("LANGUAGE"); languages != nullptr && *languages != '\0')
        return PickLanguage(languages);
    const LANGID id = GetUserDefaultUILanguage();
    if (PRIMARYLANGID(id) != LANG_CHINESE) return std::string();
    // Traditional Chinese (Taiwan, Hong Kong, Macao) has no catalogue of
    // its own yet and keeps the English texts.
    const WORD sub = SUBLANGID(id);
    return sub == SUBLANG_CHINESE_SIMPLIFIED || sub == SUBLANG_CHINESE_SINGAPORE ? PickLanguage("zh_CN")
                                                                                   : std::string();
}

}  // namespace kalvi
