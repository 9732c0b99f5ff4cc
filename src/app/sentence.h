// Reasons are written to follow a colon ("line 3: ..."); shown on their own,
// as a message box's details, they start a sentence.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace kalvi {

// Whether text is written in Chinese: a Chinese character or mark outside
// the words that name a file (a path may hold any script, in any message).
inline bool IsChineseText(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(at, end - at);
        if (word.find_first_of("/\\") == std::string_view::npos) {
            for (std::size_t i = 0; i < word.size(); ++i) {
                const auto lead = static_cast<unsigned char>(word[i]);
                const auto next = i + 1 < word.size() ? static_cast<unsigned char>(word[i + 1]) : 0;
                // U+3000 to U+9FFF: CJK marks, kana, ideographs; U+FF00 to
                // U+FFEF: full-width forms (the Chinese comma and colon).
                if ((lead >= 0xE3 && lead <= 0xE9) || (lead == 0xEF && next >= 0xBC && next <= 0xBF)) return true;
            }
        }
        at = end + 1;
    }
    return false;
}

inline std::string AsSentence(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    auto endsWith = [&text](std::string_view end) {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    for (std::string_view stop : {".", "!", "?", "。", "！", "？"})
        if (endsWith(stop)) return text;
    // A Chinese reason ends with a Chinese full stop, whatever its last
    // word (a number, an address); any other with a full stop, whatever
    // script a system's words in it are written in.
    if (!text.empty()) text += IsChineseText(text) ? "。" : ".";
    return text;
}

// Two sentences as one text, a space between them; either may be empty.
inline std::string JoinSentences(std::string first, std::string_view second) {
    if (second.empty()) return first;
    if (!first.empty()) first += ' ';
    first += second;
    return first;
}

}  // namespace kalvi
