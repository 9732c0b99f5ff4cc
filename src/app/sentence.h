// Reasons are written to follow a colon ("line 3: ..."); shown on their own,
// as a message box's details, they start a sentence.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace kalvi {

inline std::string AsSentence(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    auto endsWith = [&text](std::string_view end) {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    for (std::string_view stop : {".", "!", "?", "。", "！", "？"})
        if (endsWith(stop)) return text;
    // A translated reason ends its sentence the way its language does.
    if (!text.empty()) text += static_cast<unsigned char>(text.back()) >= 0x80 ? "。" : ".";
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
