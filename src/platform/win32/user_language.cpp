#include <windows.h>

#include "app/catalogue.h"

namespace kalvi {

std::string UserLanguage() {
    const LANGID id = GetUserDefaultUILanguage();
    if (PRIMARYLANGID(id) != LANG_CHINESE) return std::string();
    // Traditional Chinese (Taiwan, Hong Kong, Macao) has no catalogue of
    // its own yet and keeps the English texts.
    const WORD sub = SUBLANGID(id);
    return sub == SUBLANG_CHINESE_SIMPLIFIED || sub == SUBLANG_CHINESE_SINGAPORE ? PickLanguage("zh_CN")
                                                                                   : std::string();
}

}  // namespace kalvi
