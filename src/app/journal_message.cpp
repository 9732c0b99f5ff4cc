#include "app/journal_message.h"

#include <optional>
#include <vector>

#include "app/catalogue.h"
#include "app/sentence.h"

namespace kalvi {

namespace {

// A printf-style catalogue text, read as Format reads it: literal runs with
// a hole between each two. literals.size() == holes.size() + 1.
struct Pattern {
    struct Hole {
        std::size_t index;  // which argument
        bool number;        // %d or %u
    };
    std::vector<std::string> literals{std::string()};
    std::vector<Hole> holes;
    std::size_t literalBytes = 0;
};

Pattern ParsePattern(std::string_view format) {
    Pattern pattern;
    WalkFormat(
        format, [&](std::string_view literal) { pattern.literals.back() += literal; },
        [&](std::size_t index, bool number) {
            pattern.holes.push_back({index, number});
            pattern.literals.emplace_back();
        });
    for (const std::string& literal : pattern.literals) pattern.literalBytes += literal.size();
    return pattern;
}

bool IsNumber(std::string_view text) {
    if (!text.empty() && text[0] == '-') text.remove_prefix(1);
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Whether text is what pattern makes of some arguments, and which; the
// first way found from the left.
bool MatchHoles(std::string_view text, std::size_t at, std::size_t hole, const Pattern& pattern,
                std::vector<std::optional<std::string>>& args) {
    if (hole == pattern.holes.size()) return at == text.size();
    const std::string& literal = pattern.literals[hole + 1];
    const bool last = hole + 1 == pattern.holes.size();
    auto take = [&](std::size_t end) {
        const std::string_view arg = text.substr(at, end - at);
        const Pattern::Hole& h = pattern.holes[hole];
        if (arg.empty() || (h.number && !IsNumber(arg))) return false;
        if (h.index >= args.size()) args.resize(h.index + 1);
        // By index, never by reference: a later hole may grow args.
        const std::optional<std::string> before = args[h.index];
        if (before && *before != arg) return false;
        args[h.index] = std::string(arg);
        if (MatchHoles(text, end + literal.size(), hole + 1, pattern, args)) return true;
        args[h.index] = before;
        return false;
    };
    if (last) {
        if (text.size() < at + literal.size() || text.substr(text.size() - literal.size()) != literal) return false;
        return take(text.size() - literal.size());
    }
    for (std::size_t end = text.find(literal, at + 1); end != std::string_view::npos; end = text.find(literal, end + 1))
        if (take(end)) return true;
    return false;
}

std::string Fill(const Pattern& pattern, const std::vector<std::string>& args) {
    std::string out = pattern.literals[0];
    for (std::size_t i = 0; i < pattern.holes.size(); ++i) {
        if (pattern.holes[i].index < args.size()) out += args[pattern.holes[i].index];
        out += pattern.literals[i + 1];
    }
    return out;
}

// The catalogue's texts, each as a pattern to find and the one to make of
// it: English to the language in use, or back.
struct Mapping {
    Pattern from;
    Pattern to;
};

std::vector<Mapping> Mappings(bool toEnglish) {
    struct Context {
        std::vector<Mapping>* mappings;
        bool toEnglish;
    };
    std::vector<Mapping> mappings;
    Context context{&mappings, toEnglish};
    ForEachTranslation(
        [](void* c, const char* msgid, const char* translation) {
            auto& context = *static_cast<Context*>(c);
            Mapping mapping{ParsePattern(context.toEnglish ? translation : msgid),
                            ParsePattern(context.toEnglish ? msgid : translation)};
            // A text of placeholders alone would claim every message.
            if (mapping.from.literalBytes != 0) context.mappings->push_back(std::move(mapping));
        },
        &context);
    return mappings;
}

// The longest a piece may be to be mapped: messages are a few sentences,
// and the matching looks at every catalogue text.
constexpr std::size_t kLongestMapped = 2000;
constexpr int kDeepestArgument = 2;

// A piece mapped, and how many of its bytes catalogue texts account for:
// of the ways to read a message, the one that explains the most of it is
// taken ("line %s: %s" would take two sentences as one line and a reason,
// where two catalogue texts explain them better).
struct Mapped {
    std::string text;
    std::size_t covered = 0;
};

Mapped MapText(std::string_view text, const std::vector<Mapping>& mappings, int depth);

// The whole of text as one catalogue text makes it, the one with the most
// words of its own where several could.
std::optional<Mapped> MapWhole(std::string_view text, const std::vector<Mapping>& mappings, int depth) {
    if (text.empty() || text.size() > kLongestMapped) return std::nullopt;
    const Mapping* best = nullptr;
    std::vector<std::optional<std::string>> bestArgs;
    for (const Mapping& mapping : mappings) {
        if (best != nullptr && mapping.from.literalBytes <= best->from.literalBytes) continue;
        const std::string& first = mapping.from.literals[0];
        if (text.substr(0, first.size()) != first) continue;
        std::vector<std::optional<std::string>> args;
        if (!MatchHoles(text, first.size(), 0, mapping.from, args)) continue;
        best = &mapping;
        bestArgs = std::move(args);
    }
    if (best == nullptr) return std::nullopt;
    Mapped mapped;
    mapped.covered = best->from.literalBytes;
    std::vector<std::string> args;
    for (const std::optional<std::string>& arg : bestArgs) {
        // An argument may be a catalogue text itself ("%s; records follow it").
        if (!arg) {
            args.emplace_back();
        } else if (depth < kDeepestArgument && !IsNumber(*arg)) {
            Mapped inner = MapText(*arg, mappings, depth + 1);
            mapped.covered += inner.covered;
            args.push_back(std::move(inner.text));
        } else {
            args.push_back(*arg);
        }
    }
    mapped.text = Fill(best->to, args);
    return mapped;
}

std::string LowerFirst(std::string_view text) {
    std::string lowered(text);
    if (!lowered.empty() && lowered[0] >= 'A' && lowered[0] <= 'Z') lowered[0] = static_cast<char>(lowered[0] - 'A' + 'a');
    return lowered;
}

// Sentences in a row: where each starts, where its words end (before its
// stop) and where the next starts.
struct Sentence {
    std::size_t start, bodyEnd, next;
};

std::vector<Sentence> Sentences(std::string_view text) {
    std::vector<Sentence> sentences;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::size_t stop = 0;
        for (std::string_view mark : {"。", "！", "？"})
            if (text.substr(i, mark.size()) == mark) stop = mark.size();
        if ((text[i] == '.' || text[i] == '!' || text[i] == '?') && (i + 1 == text.size() || text[i + 1] == ' '))
            stop = 1;
        if (stop == 0) continue;
        sentences.push_back({start, i, i + stop});
        i += stop - 1;
        start = i + 1;
        while (start < text.size() && text[start] == ' ') ++start;
        i = start - 1;
    }
    if (start < text.size()) sentences.push_back({start, text.size(), text.size()});
    return sentences;
}

Mapped MapText(std::string_view text, const std::vector<Mapping>& mappings, int depth) {
    Mapped best{std::string(text), 0};
    if (text.size() > kLongestMapped) return best;
    auto consider = [&best](Mapped candidate) {
        if (candidate.covered > best.covered) best = std::move(candidate);
    };
    if (std::optional<Mapped> whole = MapWhole(text, mappings, depth)) consider(std::move(*whole));
    // A message box's text and its details.
    if (text.size() > 3 && text.back() == ')') {
        for (std::size_t open = text.find(" ("); open != std::string_view::npos; open = text.find(" (", open + 1)) {
            std::optional<Mapped> head = MapWhole(text.substr(0, open), mappings, depth);
            if (!head) continue;
            Mapped details = MapText(text.substr(open + 2, text.size() - open - 3), mappings, depth);
            consider({head->text + " (" + details.text + ")", head->covered + details.covered});
        }
    }
    // Sentences in a row, each run of them a catalogue text or a reason
    // made a sentence, or left as it is.
    const std::vector<Sentence> sentences = Sentences(text);
    const std::size_t n = sentences.size();
    std::vector<Mapped> from(n + 1);  // the best reading of sentences i and after
    for (std::size_t i = n; i-- > 0;) {
        auto between = [&](std::size_t j) {
            // The spaces after sentence j, as the text has them.
            return std::string(text.substr(sentences[j].next, j + 1 < n ? sentences[j + 1].start - sentences[j].next : 0));
        };
        Mapped chosen{std::string(text.substr(sentences[i].start, sentences[i].next - sentences[i].start)) + between(i) +
                          from[i + 1].text,
                      from[i + 1].covered};
        for (std::size_t j = i; j < n; ++j) {
            const std::string_view span = text.substr(sentences[i].start, sentences[j].next - sentences[i].start);
            const std::string_view body = text.substr(sentences[i].start, sentences[j].bodyEnd - sentences[i].start);
            std::optional<Mapped> piece;
            // Only a sentence that has its stop can have been made one.
            if (std::optional<Mapped> reason = sentences[j].bodyEnd != sentences[j].next
                                                   ? MapWhole(LowerFirst(body), mappings, depth)
                                                   : std::nullopt)
                piece = Mapped{AsSentence(reason->text), reason->covered};
            if (std::optional<Mapped> whole = MapWhole(span, mappings, depth);
                whole && (!piece || whole->covered > piece->covered))
                piece = std::move(whole);
            if (piece && piece->covered + from[j + 1].covered > chosen.covered)
                chosen = {piece->text + between(j) + from[j + 1].text, piece->covered + from[j + 1].covered};
        }
        from[i] = std::move(chosen);
    }
    // Sentence by sentence where that explains as much: a reason made a
    // sentence is then told as one again.
    if (from[0].covered != 0 && from[0].covered >= best.covered) best = std::move(from[0]);
    return best;
}

}  // namespace

std::string JournalMessage(std::string_view text, std::string_view details) {
    const std::vector<Mapping> mappings = Mappings(true);
    std::string message = MapText(text, mappings, 0).text;
    if (!details.empty()) message += " (" + MapText(details, mappings, 0).text + ")";
    return message;
}

std::string ShownJournalMessage(std::string_view english) {
    const std::vector<Mapping> mappings = Mappings(false);
    return MapText(english, mappings, 0).text;
}

}  // namespace kalvi
