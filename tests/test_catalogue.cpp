// The translations: how texts are filled in, how the language is chosen,
// and that the catalogue built into the programs covers every marked text
// with the same placeholders.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/sentence.h"

namespace kalvi {
namespace {

TEST(Catalogue, FormatFillsPlaceholdersInTheOrderTheTextNames) {
    struct Case {
        const char* format;
        std::vector<std::string> args;
        const char* expected;
    };
    const Case cases[] = {
        {"line %s: %s", {"3", "bad"}, "line 3: bad"},
        {"%d%% Update Error", {"45"}, "45% Update Error"},
        {"replace %d.%d with %d.%d?", {"1", "2", "3", "4"}, "replace 1.2 with 3.4?"},
        {"%2$s then %1$s", {"first", "second"}, "second then first"},
        {"%s and %s", {"only"}, "only and "},          // a missing argument is left empty
        {"100%", {}, "100%"},                          // a lone percent sign at the end stays
        {"50%x %s", {"a"}, "50%x a"},                  // an unknown specifier is kept as text
        {"%99$s|%s", {"a"}, "|"},                      // out of range, then the one after it
        {"no placeholders", {"unused"}, "no placeholders"},
    };
    for (const Case& c : cases) {
        std::vector<std::string_view> views(c.args.begin(), c.args.end());
        std::string out;
        switch (views.size()) {
        case 0: out = Format(c.format, {}); break;
        case 1: out = Format(c.format, {views[0]}); break;
        case 2: out = Format(c.format, {views[0], views[1]}); break;
        default: out = Format(c.format, {views[0], views[1], views[2], views[3]}); break;
        }
        EXPECT_EQ(out, c.expected) << c.format;
    }
}

TEST(Catalogue, ReasonsEndTheirSentencesAsTheirLanguageDoes) {
    const std::pair<const char*, const char*> cases[] = {
        {"line 3: bad", "Line 3: bad."},
        {"done!", "Done!"},
        {"", ""},
        {"第 3 行：记录有误", "第 3 行：记录有误。"},
        {"无法读取文件。", "无法读取文件。"},
        {"是不是选错了文件？", "是不是选错了文件？"},
        {"不是普通文件（设备）", "不是普通文件（设备）。"},
        // Chinese ending in a number or an address is still Chinese.
        {"第 1 行：地址 0x0000 的数据字节位于应用区域 0x1400 到 0xFBFF", "第 1 行：地址 0x0000 的数据字节位于应用区域 0x1400 到 0xFBFF。"},
        // A system's words in another script, or a file's name in Chinese,
        // make no Chinese sentence.
        {"cannot open: Нет такого файла или каталога", "Cannot open: Нет такого файла или каталога."},
        {"cannot open the file /固件/升级.hex", "Cannot open the file /固件/升级.hex."},
        {"无法打开文件 /firmware/a.hex：没有那个文件", "无法打开文件 /firmware/a.hex：没有那个文件。"},
    };
    for (const auto& [reason, sentence] : cases) EXPECT_EQ(AsSentence(reason), sentence) << reason;
}

TEST(Catalogue, LanguageIsChosenAsGettextDoesWithCMeaningEnglish) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* expected;
    };
    const Case cases[] = {
        {{}, ""},
        {{{"LANG", "zh_CN.UTF-8"}}, "zh_CN"},
        {{{"LANG", "de_DE.UTF-8"}}, ""},
        {{{"LANGUAGE", "zh_CN"}}, "zh_CN"},                                  // nothing else set
        {{{"LANGUAGE", "de:zh_CN"}, {"LANG", "de_DE.UTF-8"}}, "zh_CN"},       // first one we have
        {{{"LANGUAGE", "en:zh_CN"}, {"LANG", "zh_CN.UTF-8"}}, ""},           // English asked first
        {{{"LANGUAGE", "zh_CN"}, {"LC_ALL", "C"}}, ""},                      // scripts' LC_ALL=C
        {{{"LANGUAGE", "zh_CN"}, {"LANG", "POSIX"}}, ""},
        {{{"LANGUAGE", "zh_CN"}, {"LANG", "C.UTF-8"}}, "zh_CN"},             // C.UTF-8 shows any text
        {{{"LC_ALL", "zh_SG.UTF-8"}, {"LANG", "en_GB.UTF-8"}}, "zh_CN"},
        {{{"LC_MESSAGES", "en_US.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, ""},
        {{{"LANG", "zh_TW.UTF-8"}}, ""},                                     // traditional: not ours
        {{{"LANG", "zh"}}, "zh_CN"},
        {{{"LANGUAGE", "zh-Hans-CN"}}, "zh_CN"},
        {{{"LANGUAGE", ""}, {"LANG", "zh_CN.GB18030"}}, "zh_CN"},
    };
    for (const Case& c : cases) {
        static const std::map<std::string, std::string>* env;
        env = &c.env;
        const std::string chosen = LanguageFromEnvironment([](const char* name) -> const char* {
            const auto it = env->find(name);
            return it == env->end() ? nullptr : it->second.c_str();
        });
        std::string shown;
        for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
        EXPECT_EQ(chosen, c.expected) << shown;
    }
}

// The msgids of the template, as xgettext wrote them.
std::vector<std::string> TemplateTexts() {
    std::ifstream in(KALVI_PO_DIR "/kalvi.pot");
    std::vector<std::string> texts;
    std::string line, current;
    bool inMsgid = false;
    auto unquote = [](const std::string& quoted) {
        std::string out;
        for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
            if (quoted[i] != '\\') {
                out += quoted[i];
                continue;
            }
            const char c = quoted[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        }
        return out;
    };
    auto finish = [&] {
        if (inMsgid && !current.empty()) texts.push_back(current);
        inMsgid = false;
        current.clear();
    };
    while (std::getline(in, line)) {
        if (line.rfind("msgid \"", 0) == 0) {
            finish();
            inMsgid = true;
            current = unquote(line.substr(6));
        } else if (inMsgid && line.rfind("\"", 0) == 0) {
            current += unquote(line);
        } else {
            finish();
        }
    }
    finish();
    return texts;
}

// "%s", "%2$d": which argument each placeholder takes, and as what.
std::multiset<std::string> Placeholders(const std::string& text) {
    std::multiset<std::string> found;
    std::size_t next = 1;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (text[i + 1] == '%') {
            ++i;
            continue;
        }
        std::size_t j = i + 1, position = 0;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
            position = position * 10 + std::size_t(text[j++] - '0');
        std::size_t index = next;
        if (j < text.size() && text[j] == '$' && position > 0) {
            index = position;
            ++j;
        } else {
            j = i + 1;
        }
        // "10% of" is no placeholder: only a conversion letter makes one.
        if (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j])))
            found.insert(std::to_string(index) + text[j]);
        next = index + 1;
        i = j;
    }
    return found;
}

TEST(Catalogue, EveryMarkedTextHasAChineseTranslationWithTheSamePlaceholders) {
    const std::vector<std::string> texts = TemplateTexts();
    ASSERT_FALSE(texts.empty()) << "po/kalvi.pot not read";
    UseLanguage("zh_CN");
    ASSERT_EQ(LanguageInUse(), "zh_CN");
    for (const std::string& text : texts) {
        EXPECT_TRUE(HasTranslation(text.c_str())) << "no translation of: " << text;
        const char* translated = Tr(text.c_str());
        EXPECT_EQ(Placeholders(translated), Placeholders(text)) << text << " -> " << translated;
        EXPECT_NE(std::strlen(translated), 0u) << text;
    }
    UseLanguage("");
}

TEST(Catalogue, EnglishIsTheTextItselfAndUnknownLanguagesAreEnglish) {
    static const char kText[] = "Update Successfull!";
    for (const char* language : {"", "de_DE", "zh_TW", "zh_CN"}) {
        UseLanguage(language);
        if (LanguageInUse().empty()) {
            EXPECT_EQ(Tr(kText), kText) << language;  // the very same bytes, not a copy
        } else {
            EXPECT_STRNE(Tr(kText), kText);
        }
        EXPECT_EQ(Tr("a text nobody translated"), std::string("a text nobody translated"));
    }
    UseLanguage("");
    EXPECT_EQ(LanguageInUse(), "");
}

}  // namespace
}  // namespace kalvi
