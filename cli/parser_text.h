// The argument parser (CLI11) speaking the run's language: its help frame (usage line, group
// headings, value names, the help option) and its usage errors come from the catalogue.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace ecu::cli {

// Before any option or command is added: the formatter, the help option and the group names
// in the run's language. Commands and options added afterwards take them over.
void LocaliseParser(CLI::App& app);

// Once every command is added: their help options under the options' heading, and the
// footer that tells how to see a command's options.
void FinishParser(CLI::App& app);

// A parser's error worded in the run's language: "ecuprog: --ecu is required", then how to
// get help.
std::string ParseErrorText(const CLI::ParseError& error);

// The command of `names` nearest to a mistyped `word`; "" when none is near enough.
std::string NearestCommand(const std::string& word, const std::vector<std::string>& names);

}  // namespace ecu::cli
