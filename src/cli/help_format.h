// kalvi-cli's help laid out for the terminal it shows on: descriptions
// broken between words to fit its width (console_text.h), the options'
// column narrowed on a narrow terminal.
#pragma once

#include <CLI/CLI.hpp>

namespace kalvi::cli {

class HelpFormatter : public CLI::Formatter {
public:
    // columns: the terminal's width; 0 (no terminal) lays it out for 80.
    explicit HelpFormatter(int columns);

    std::string make_group(std::string group, bool positional, std::vector<const CLI::Option*> options) const override;
    std::string make_option(const CLI::Option* option, bool positional) const override;
    std::string make_subcommand(const CLI::App* sub) const override;
    std::string make_description(const CLI::App* app) const override;
    std::string make_footer(const CLI::App* app) const override;
    std::string make_usage(const CLI::App* app, std::string name) const override;

private:
    // "  NAME    description", the description wrapped beside the names'
    // column, or under it when the names take the whole column.
    std::string Entry(const std::string& name, const std::string& description) const;

    int m_width;
};

}  // namespace kalvi::cli
