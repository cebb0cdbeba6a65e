#include "cli/parser_text.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "cli/messages.h"
#include "cli/terminal_display.h"

namespace ecu::cli {
namespace {

// CLI11's help with the catalogue's labels: value names, the usage line's badges and the
// positional's name; "--verify{crc}" shows as "--verify", its values after "=".
class CatalogueFormatter : public CLI::Formatter {
 public:
  CatalogueFormatter() {
    label("Usage", Text(Msg::HelpUsage));
    label("OPTIONS", Text(Msg::HelpOptionsBadge));
    label("SUBCOMMAND", Text(Msg::HelpCommandBadge));
    label("SUBCOMMANDS", Text(Msg::HelpCommandBadge));
    label("Positionals", Text(Msg::HelpPositionals));
    label("REQUIRED", Text(Msg::HelpRequired));
    label("FILE", Text(Msg::MetaFile));
    for (const char* type : {"TEXT", "INT", "UINT", "FLOAT", "BOOLEAN"}) {
      label(type, Text(Msg::MetaValue));
    }
    column_width(34);
  }

  std::string make_option_name(const CLI::Option* opt, bool positional) const override {
    if (positional) return get_label(opt->get_name(true, false));
    std::string name = opt->get_name(false, true);
    // A flag's value in braces is how it is declared, not how it is typed.
    for (size_t open; (open = name.find('{')) != std::string::npos;) {
      const size_t close = name.find('}', open);
      name.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
    }
    return name;
  }

  // Names and descriptions in two columns, counted in characters (Cyrillic takes two bytes).
  std::string make_option(const CLI::Option* opt, bool positional) const override {
    return Row(make_option_name(opt, positional) + (positional ? "" : make_option_opts(opt)),
               make_option_desc(opt));
  }
  std::string make_subcommand(const CLI::App* sub) const override {
    return Row(sub->get_display_name(true), sub->get_description());
  }

  std::string make_option_opts(const CLI::Option* opt) const override {
    const std::string& text = opt->get_option_text();
    if (!text.empty() && text[0] == '=') {
      return opt->get_required() ? text + " " + get_label("REQUIRED") : text;
    }
    return CLI::Formatter::make_option_opts(opt);
  }

 private:
  std::string Row(const std::string& name, const std::string& description) const {
    std::string row = "  " + name;
    const size_t used = TextColumns(row);
    if (used >= column_width_) {
      row += "\n" + std::string(column_width_, ' ');
    } else {
      row += std::string(column_width_ - used, ' ');
    }
    return row + description + "\n";
  }
};

std::string After(std::string_view text, std::string_view mark) {
  const size_t at = text.find(mark);
  return at == std::string_view::npos ? std::string() : std::string(text.substr(at + mark.size()));
}

std::string Before(std::string_view text, std::string_view mark) {
  const size_t at = text.find(mark);
  return at == std::string_view::npos ? std::string() : std::string(text.substr(0, at));
}

// The name as the help shows it ("FILE" in the run's language).
std::string ShownName(std::string name) {
  if (name == "FILE") return Text(Msg::MetaFile);
  return name;
}

// What went wrong, from CLI11's error: the type says what, its English text gives the name.
std::string WhatFailed(const CLI::ParseError& e) {
  const std::string what = e.what();
  if (dynamic_cast<const CLI::RequiredError*>(&e)) {
    if (what.rfind("A subcommand", 0) == 0) return Text(Msg::UsageNeedsCommand);
    const std::string name = Before(what, " is required");
    if (!name.empty()) return Tr(Msg::UsageRequired, ShownName(name));
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
    const std::string extra = After(what, "expected: ");
    return Tr(Msg::UsageUnexpected, extra.empty() ? what : extra);
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
    std::string name = Before(what, ":");
    if (name.empty()) name = After(Before(what, ", got"), "arguments to ");
    if (!name.empty()) return Tr(Msg::UsageNeedsValue, ShownName(name));
  }
  if (dynamic_cast<const CLI::ConversionError*>(&e) || dynamic_cast<const CLI::ValidationError*>(&e)) {
    std::string name = After(Before(what, " = "), "convert: ");
    if (name.empty()) name = Before(what, ":");
    if (name.empty()) name = After(what, "allowed value for ");
    if (!name.empty()) return Tr(Msg::UsageBadValue, ShownName(name));
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&e)) {
    const std::string first = Before(what, " excludes ");
    const std::string second = After(what, " excludes ");
    if (!first.empty() && !second.empty()) {
      return Tr(Msg::UsageExcludes, ShownName(first), ShownName(second));
    }
  }
  return Text(Msg::UsageNotUnderstood);
}

// The edit distance between two words (letters inserted, removed or changed).
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

}  // namespace

void LocaliseParser(CLI::App& app) {
  app.formatter(std::make_shared<CatalogueFormatter>());
  app.option_defaults()->group(Text(Msg::HelpOptions));
  app.set_help_flag("-h,--help", Text(Msg::OptHelp));
  app.group(Text(Msg::HelpCommands));
}

void FinishParser(CLI::App& app) {
  // A command's help option is made before it takes over the option defaults.
  for (CLI::App* sub : app.get_subcommands({})) {
    if (CLI::Option* help = sub->get_help_ptr()) help->group(Text(Msg::HelpOptions));
  }
  app.footer(Text(Msg::HelpFooter));
}

std::string ParseErrorText(const CLI::ParseError& error) {
  return Tr(Msg::UsageError, WhatFailed(error)) + "\n" + Text(Msg::UsageSeeHelp);
}

std::string NearestCommand(const std::string& word, const std::vector<std::string>& names) {
  std::string best;
  size_t bestDistance = 3;  // at most two letters off, or the start of a name
  for (const std::string& name : names) {
    size_t d = Distance(word, name);
    if (word.size() >= 2 && name.rfind(word, 0) == 0) d = std::min<size_t>(d, 1);
    if (d < bestDistance) {
      best = name;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace ecu::cli
