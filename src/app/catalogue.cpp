/*
 * Holds the run's one message catalogue, answers text lookups from it, and turns the user's
 * language settings into a catalogue choice. UseLanguage builds a MoCatalogue over the built-in
 * zh_CN bytes and stores it in g_catalogue; the constructor checks every bound once, so later
 * lookups read without checks. Tr, HasTranslation and ForEachTranslation read that global, while
 * PickLanguage and LanguageFromEnvironment only name a language for UseLanguage to act on.
 * WalkFormat splits printf-style formats into literal runs and placeholders, which Format fills
 * from its arguments.
 */
#include "app/catalogue.h"

#include <cstdint>
#include <cstring>

#include "app/catalogue_data.h"

namespace kalvi {
namespace {

// A compiled gettext catalogue (.mo) as msgfmt writes it: a header, then
// two tables of (length, offset) pairs, originals sorted byte-wise.
class MoCatalogue {
public:
    MoCatalogue() = default;
    // Every check runs before any member is set, so a short buffer, a wrong magic word, a table
    // past the end or one bad string leaves m_data null and every Find answers null. Because each
    // string is proven here, StringAt can later trust its offset and terminating zero.
    MoCatalogue(const unsigned char* data, std::size_t size) {
        if (size < 28 || Word(data, 0) != 0x950412deu) return;
        const std::uint32_t count = Word(data, 8);
        const std::uint32_t originals = Word(data, 12);
        const std::uint32_t translations = Word(data, 16);
        // Dividing keeps count * 8 from overflowing: with size 100 and a table at 28, 72 / 8
        // allows a count of 9, not 10.
        if (!TableFits(size, originals, count) || !TableFits(size, translations, count)) return;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!StringFits(data, size, originals + 8 * i) || !StringFits(data, size, translations + 8 * i)) return;
        }
        m_data = data;
        m_count = count;
        m_originals = originals;
        m_translations = translations;
    }

    bool Valid() const { return m_data != nullptr; }

    std::uint32_t Count() const { return m_count; }
    const char* Original(std::uint32_t index) const { return StringAt(m_originals, index); }
    const char* Translation(std::uint32_t index) const { return StringAt(m_translations, index); }

    const char* Find(const char* msgid) const {
        // An empty msgid is never looked up, so the header entry, whose msgid is empty, is never
        // given out as a translation.
        if (m_data == nullptr || *msgid == '\0') return nullptr;
        std::uint32_t low = 0, high = m_count;
        while (low < high) {
            const std::uint32_t middle = low + (high - low) / 2;
            // The search holds only because the originals are sorted byte-wise, as strcmp
            // compares; with count 3 the first probe is entry 1, then entry 0 or 2.
            const int order = std::strcmp(msgid, StringAt(m_originals, middle));
            if (order == 0) return StringAt(m_translations, middle);
            if (order < 0) high = middle;
            else low = middle + 1;
        }
        return nullptr;
    }

private:
    static std::uint32_t Word(const unsigned char* data, std::size_t at) {
        return std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8 | std::uint32_t(data[at + 2]) << 16 |
               std::uint32_t(data[at + 3]) << 24;
    }
    static bool TableFits(std::size_t size, std::uint32_t at, std::uint32_t count) {
        return at <= size && (size - at) / 8 >= count;
    }
    // The string's bytes and its terminating zero lie inside the data.
    static bool StringFits(const unsigned char* data, std::size_t size, std::uint32_t entry) {
        const std::uint32_t length = Word(data, entry);
        const std::uint32_t offset = Word(data, entry + 4);
        // Together the first two tests mean offset + length < size, so the zero byte read lies
        // inside: size 50, offset 40, length 9 gives 10 > 9 and reads byte 49.
        return offset < size && size - offset > length && data[offset + length] == 0;
    }
    const char* StringAt(std::uint32_t table, std::uint32_t index) const {
        return reinterpret_cast<const char*>(m_data + Word(m_data, table + 8 * index + 4));
    }

    // Null marks an invalid catalogue. A copy shares this pointer, not the bytes, which stay in
    // the built-in array, so UseLanguage may assign from a local.
    const unsigned char* m_data = nullptr;
    std::uint32_t m_count = 0;
    std::uint32_t m_originals = 0;
    std::uint32_t m_translations = 0;
};

MoCatalogue g_catalogue;
std::string g_language;

bool IsChinese(std::string_view name) {
    // "zh_CN.UTF-8@variant" -> "zh_CN"; "zh-Hans-CN" as browsers write it.
    name = name.substr(0, name.find_first_of(".@"));
    std::string normal(name);
    for (char& c : normal) {
        if (c == '-') c = '_';
    }
    // Only these names match, so "zh_TW" or "zh_Hant" falls through; "zh-Hans-CN.UTF-8" becomes
    // "zh_Hans_CN", which the prefix test accepts.
    return normal == "zh" || normal == "zh_CN" || normal == "zh_SG" || normal.rfind("zh_Hans", 0) == 0;
}

// Exactly "C" or "POSIX", as gettext has it: "C.UTF-8" can show any text
// and leaves LANGUAGE its say.
bool IsUntranslatedLocale(std::string_view name) { return name == "C" || name == "POSIX"; }

}  // namespace

const char* Tr(const char* msgid) {
    if (const char* found = g_catalogue.Find(msgid)) return found;
    return msgid;
}

bool HasTranslation(const char* msgid) { return g_catalogue.Find(msgid) != nullptr; }

void ForEachTranslation(void (*visit)(void* context, const char* msgid, const char* translation), void* context) {
    if (!g_catalogue.Valid()) return;
    // The header entry's msgid is empty: it translates nothing.
    for (std::uint32_t i = 0; i < g_catalogue.Count(); ++i)
        if (*g_catalogue.Original(i) != '\0') visit(context, g_catalogue.Original(i), g_catalogue.Translation(i));
}

void WalkFormat(std::string_view format, const std::function<void(std::string_view)>& text,
                const std::function<void(std::size_t index, bool number)>& hole) {
    // next is the argument an unnumbered placeholder takes, run the start of literal text not yet
    // handed on. After any placeholder next is its index plus one, so "%2$s %s" takes arguments 1
    // then 2.
    std::size_t next = 0, run = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) continue;
        if (i > run) text(format.substr(run, i - run));
        if (format[i + 1] == '%') {
            text("%");
            // ++i steps over the second percent sign: "50%%" gives text "50", then "%".
            run = ++i + 1;
            continue;
        }
        std::size_t j = i + 1;
        std::size_t position = 0;
        // Reading stops once the value reaches 100, bounding it on a long run of digits.
        while (j < format.size() && format[j] >= '0' && format[j] <= '9' && position < 100) {
            position = position * 10 + std::size_t(format[j] - '0');
            ++j;
        }
        std::size_t index = next;
        // Digits count only when non-zero and followed by '$'; otherwise j goes back to just after
        // the percent sign, so "%5d" or "%0$s" is left as literal text.
        if (position > 0 && j < format.size() && format[j] == '$') {
            index = position - 1;
            ++j;
        } else {
            j = i + 1;
        }
        if (j < format.size() && (format[j] == 's' || format[j] == 'd' || format[j] == 'u')) {
            hole(index, format[j] != 's');
            next = index + 1;
            i = j;
            run = j + 1;
        } else {
            // Not a placeholder: the percent sign is text, and so is what
            // follows it.
            run = i;
        }
    }
    if (run < format.size()) text(format.substr(run));
}

std::string Format(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(format.size() + 32);
    WalkFormat(
        format, [&](std::string_view literal) { out += literal; },
        [&](std::size_t index, bool) {
            // The number flag is ignored since every argument is already text, and an index past
            // args adds nothing: "%2$s of %1$s" with {"a", "b"} gives "b of a".
            if (index < args.size()) out += args.begin()[index];
        });
    return out;
}

bool HasCatalogue(std::string_view language) { return language == "zh_CN"; }

// A catalogue whose built-in bytes fail the checks falls through with any other language,
// resetting to the empty catalogue so Tr returns every msgid.
void UseLanguage(std::string_view language) {
    if (language == "zh_CN") {
        MoCatalogue catalogue(kCatalogueZhCN, kCatalogueZhCNSize);
        if (catalogue.Valid()) {
            g_catalogue = catalogue;
            g_language = "zh_CN";
            return;
        }
    }
    g_catalogue = MoCatalogue();
    g_language.clear();
}

const std::string& LanguageInUse() { return g_language; }

// "de:zh_CN.UTF-8" skips "de" and returns "zh_CN"; "en_GB:zh_CN" stops at "en_GB" and returns
// empty. Empty entries and unknown languages are passed over.
std::string PickLanguage(std::string_view list) {
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        const std::string_view name = list.substr(0, colon);
        if (IsChinese(name)) return "zh_CN";
        // English asked for before any language we have: English it is.
        if (name.substr(0, 2) == "en" && (name.size() == 2 || name[2] == '_' || name[2] == '-' || name[2] == '.'))
            break;
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return std::string();
}

// An empty variable counts as unset. Without LANGUAGE the locale is read as a one-entry list, so
// LANG=zh_CN.UTF-8 gives "zh_CN"; LANGUAGE is honoured even when none of the three is set.
std::string LanguageFromEnvironment(GetEnv getEnv) {
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getEnv(name);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    if (locale != nullptr && IsUntranslatedLocale(locale)) return std::string();
    if (const char* languages = getEnv("LANGUAGE"); languages != nullptr && *languages != '\0') {
        return PickLanguage(languages);
    }
    return locale != nullptr ? PickLanguage(locale) : std::string();
}

}  // namespace kalvi
