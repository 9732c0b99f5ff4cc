// Reasons are written to follow a colon ("line 3: ..."); shown on their own,
// as a message box's details, they start a sentence.
#pragma once

#include <cctype>
#include <string>

namespace kalvi {

inline std::string AsSentence(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
    return text;
}

}  // namespace kalvi
