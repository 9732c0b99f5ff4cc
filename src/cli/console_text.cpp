#include "cli/console_text.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/run_log.h"
#include "cli/terminal.h"

namespace kalvi::cli {

namespace {

constexpr const char* kPrefix = "kalvi-cli: ";
constexpr int kNextIndent = 2;

// One character of UTF-8 text, or one escape sequence, from text[at].
struct Piece {
    std::size_t length = 1;
    int columns = 1;
    bool wide = false;
    char32_t code = 0;
};

// Marks that never start a line (a comma, a full stop, a closing bracket)
// and marks that never end one (an opening bracket or quote), as Chinese
// typesetting keeps them.
bool NeverStartsALine(char32_t c) {
    for (char32_t mark : {U'，', U'。', U'、', U'：', U'；', U'！', U'？', U'）', U'」', U'』', U'》', U'〉', U'”', U'’',
                          U'…', U',', U'.', U':', U';', U'!', U'?', U')'})
        if (c == mark) return true;
    return false;
}

bool NeverEndsALine(char32_t c) {
    for (char32_t mark : {U'（', U'「', U'『', U'《', U'〈', U'“', U'‘'})
        if (c == mark) return true;
    return false;
}

bool IsWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

Piece PieceAt(std::string_view text, std::size_t at) {
    Piece piece;
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == 0x1B && at + 1 < text.size() && text[at + 1] == '[') {
        std::size_t end = at + 2;
        while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
        piece.length = (end < text.size() ? end + 1 : end) - at;
        piece.columns = 0;
        return piece;
    }
    piece.code = byte;
    if (byte < 0x80) return piece;
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    char32_t c = length == 4 ? byte & 0x07 : length == 3 ? byte & 0x0F : length == 2 ? byte & 0x1F : byte;
    std::size_t n = 1;
    for (; n < length && at + n < text.size(); ++n) {
        const auto next = static_cast<unsigned char>(text[at + n]);
        if ((next & 0xC0) != 0x80) break;
        c = (c << 6) | (next & 0x3F);
    }
    piece.length = n;
    piece.code = n == length ? c : 0xFFFD;
    piece.wide = n == length && IsWide(c);
    piece.columns = piece.wide ? 2 : 1;
    return piece;
}

// A stretch of one line that is never broken, with the spaces before it.
struct Word {
    std::size_t spaces = 0;
    std::string text;
    int columns = 0;
};

std::vector<Word> Words(std::string_view line) {
    std::vector<Word> words;
    std::size_t spaces = 0;
    bool open = false;   // the last word may still grow
    bool joined = false;  // the last word ends in a mark that holds on to what follows
    bool afterWide = false;
    for (std::size_t at = 0; at < line.size();) {
        if (line[at] == ' ') {
            ++spaces;
            open = false;
            joined = false;
            afterWide = false;
            ++at;
            continue;
        }
        const Piece piece = PieceAt(line, at);
        // A wide character stands alone: a line may end before or after it,
        // except before a mark that never starts a line or after one that
        // never ends it.
        const bool heldOn = spaces == 0 && !words.empty() &&
                            (joined || ((piece.wide || afterWide) && NeverStartsALine(piece.code)));
        if ((!open || piece.wide) && !heldOn) {
            words.push_back(Word{spaces, {}, 0});
            spaces = 0;
        }
        words.back().text.append(line.substr(at, piece.length));
        words.back().columns += piece.columns;
        open = !piece.wide;
        joined = NeverEndsALine(piece.code);
        afterWide = piece.wide;
        at += piece.length;
    }
    return words;
}

// start: the column the line begins at on the terminal.
void WrapLine(std::string_view line, int columns, int indent, int start, std::string* out) {
    if (start + TextColumns(line) <= columns) {
        out->append(line);
        return;
    }
    const std::vector<Word> words = Words(line);
    int used = start;
    bool empty = true;  // nothing but indentation on the line yet
    for (const Word& word : words) {
        const int gap = static_cast<int>(word.spaces);
        if (!empty && used + gap + word.columns > columns) {
            out->push_back('\n');
            out->append(static_cast<std::size_t>(indent), ' ');
            used = indent;
        } else {
            // Leading spaces of the line are its own indentation: kept.
            out->append(word.spaces, ' ');
            used += gap;
        }
        out->append(word.text);
        used += word.columns;
        empty = false;
    }
}

}  // namespace

TextStyle StyleOf(std::FILE* stream) {
    TextStyle style;
    style.columns = TerminalColumns(stream);
    const char* noColour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    style.colour = style.columns > 0 && !(noColour != nullptr && noColour[0] != '\0') &&
                   !(term != nullptr && std::strcmp(term, "dumb") == 0);
    return style;
}

int TextColumns(std::string_view text) {
    int columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Piece piece = PieceAt(text, at);
        columns += piece.columns;
        at += piece.length;
    }
    return columns;
}

std::string WrapText(std::string_view text, int columns, int indent) { return WrapTextFrom(text, columns, indent, 0); }

std::string WrapTextFrom(std::string_view text, int columns, int indent, int start) {
    if (columns <= 0) return std::string(text);
    // A line no wider than its indentation could never end.
    if (indent > columns / 2) indent = columns / 2;
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    while (true) {
        const std::size_t end = text.find('\n');
        WrapLine(text.substr(0, end), columns, indent, start, &out);
        if (end == std::string_view::npos) break;
        out.push_back('\n');
        text.remove_prefix(end + 1);
        start = 0;
    }
    return out;
}

std::string Coloured(std::string_view text, Tone tone, bool colour) {
    const char* start = nullptr;
    switch (tone) {
        case Tone::Plain: break;
        case Tone::Error: start = "\033[1;31m"; break;
        case Tone::Warning: start = "\033[1;33m"; break;
        case Tone::Success: start = "\033[1;32m"; break;
    }
    if (!colour || start == nullptr) return std::string(text);
    return start + std::string(text) + "\033[0m";
}

std::string FormatMessage(const TextStyle& style, Tone tone, std::string_view text, std::string_view next) {
    // A terminal's last column would take the cursor to the next line.
    const int columns = style.columns > 1 ? style.columns - 1 : 0;
    std::string out =
        Coloured(WrapText(kPrefix + std::string(text), columns, static_cast<int>(std::strlen(kPrefix))), tone,
                 style.colour);
    out += '\n';
    if (!next.empty()) {
        const std::string indent(kNextIndent, ' ');
        out += WrapText(indent + std::string(next), columns, kNextIndent);
        out += '\n';
    }
    return out;
}

void Tell(std::FILE* stream, Tone tone, std::string_view text, std::string_view next) {
    const std::string message = FormatMessage(StyleOf(stream), tone, text, next);
    std::fputs(message.c_str(), stream);
    std::fflush(stream);
    LogText(FormatMessage(TextStyle{}, tone, text, next));
}

void TellFormat(std::FILE* stream, Tone tone, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Tell(stream, tone, text);
}

void Say(std::FILE* stream, const TextStyle& style, Tone tone, std::string_view text) {
    const int columns = style.columns > 1 ? style.columns - 1 : 0;
    std::fputs((Coloured(WrapText(text, columns, kNextIndent), tone, style.colour) + "\n").c_str(), stream);
    std::fflush(stream);
}

}  // namespace kalvi::cli
