#include "cli/help_format.h"

#include "app/catalogue.h"
#include "cli/console_text.h"

namespace kalvi::cli {

namespace {
constexpr int kNoTerminalColumns = 80;
constexpr int kWidestNames = 30;
// Below this width a description gets the lines under its names.
constexpr int kNarrow = 60;
constexpr int kNarrowIndent = 6;
}  // namespace

HelpFormatter::HelpFormatter(int columns) {
    // A terminal's last column would take the cursor to the next line.
    m_width = (columns > 0 ? columns : kNoTerminalColumns) - 1;
    // Names take at most half of a narrow terminal, leaving the rest to
    // what they do.
    column_width(static_cast<std::size_t>(std::min(kWidestNames, m_width / 2)));
    // CLI11's own words, in the user's language.
    for (const char* word : {N_("Usage"), N_("OPTIONS"), N_("SUBCOMMAND"), N_("SUBCOMMANDS"), N_("Options"),
                             N_("Positionals"), N_("REQUIRED")})
        label(word, Tr(word));
}

std::string HelpFormatter::Entry(const std::string& name, const std::string& description) const {
    const int column = m_width < kNarrow ? kNarrowIndent : static_cast<int>(get_column_width());
    std::string text = "  " + name;
    if (description.empty()) return text + "\n";
    if (m_width < kNarrow || static_cast<int>(text.size()) >= column) {
        text += "\n";
        text.append(static_cast<std::size_t>(column), ' ');
    } else {
        text.append(static_cast<std::size_t>(column) - text.size(), ' ');
    }
    // Every line of the description starts under its first.
    std::string lines;
    for (const char c : description) {
        lines += c;
        if (c == '\n') lines.append(static_cast<std::size_t>(column), ' ');
    }
    text += WrapTextFrom(lines, m_width, column, column);
    return text + "\n";
}

std::string HelpFormatter::make_group(std::string group, bool positional, std::vector<const CLI::Option*> options) const {
    std::string text = "\n" + WrapText(get_label(group) + ":", m_width, 2) + "\n";
    for (const CLI::Option* option : options) text += make_option(option, positional);
    return text;
}

std::string HelpFormatter::make_option(const CLI::Option* option, bool positional) const {
    return Entry(make_option_name(option, positional) + make_option_opts(option), make_option_desc(option));
}

std::string HelpFormatter::make_subcommand(const CLI::App* sub) const {
    return Entry(sub->get_display_name(true), sub->get_description());
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
    const std::string text = CLI::Formatter::make_description(app);
    return WrapText(text, m_width, 2);
}

std::string HelpFormatter::make_footer(const CLI::App* app) const {
    return WrapText(CLI::Formatter::make_footer(app), m_width, 2);
}

std::string HelpFormatter::make_usage(const CLI::App* app, std::string name) const {
    return WrapText(CLI::Formatter::make_usage(app, std::move(name)), m_width, 2);
}

}  // namespace kalvi::cli
