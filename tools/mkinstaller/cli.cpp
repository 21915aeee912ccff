// Usage errors of mkinstaller's command line (see cli.h).

#include "tools/mkinstaller/cli.h"

#include <algorithm>
#include <optional>

#include <fmt/core.h>

namespace kit {
namespace {

// The subcommand a parse reached, or nullptr.
const CLI::App* chosen_command(const CLI::App& app) {
  auto subs = app.get_subcommands();
  return subs.empty() ? nullptr : subs.front();
}

std::string command_name(const CLI::App* cmd) {
  return cmd ? cmd->get_name() : std::string();
}

// The words a command did not take, as a usage error; nothing when it took
// them all. `is_program` tells the program's own words (where a word that
// is no option would have been the command) from a command's.
std::optional<UsageError> extras_error(const CLI::App& app, bool is_program) {
  std::vector<std::string> extra = app.remaining();
  if (extra.empty()) return std::nullopt;
  const std::string& word = extra.front();
  std::string name = is_program ? std::string() : app.get_name();
  if (word.size() > 1 && word[0] == '-') {
    // "--level=x" for an option that does not exist: name only the option.
    std::string option = word.substr(0, word.find('='));
    return UsageError(name, fmt::format("unknown option '{}'", option));
  }
  if (is_program) return UsageError(name, fmt::format("unknown command '{}'", word));
  return UsageError(name, fmt::format("unexpected argument '{}'", word));
}

// The spelling of `opt` that the user typed last ("-o" or "--output").
std::string typed_spelling(const CLI::Option& opt, const std::vector<std::string>& args) {
  std::vector<std::string> names;
  for (const auto& s : opt.get_snames()) names.push_back("-" + s);
  for (const auto& l : opt.get_lnames()) names.push_back("--" + l);
  for (auto it = args.rbegin(); it != args.rend(); ++it)
    if (std::find(names.begin(), names.end(), *it) != names.end()) return *it;
  return opt.get_name();
}

// The option that a CLI11 message is about: its messages start with the
// option's name and a colon ("--output: 1 required TEXT missing").
const CLI::Option* option_of_message(const CLI::App& cmd, const std::string& message) {
  size_t colon = message.find(':');
  if (colon == std::string::npos) return nullptr;
  return cmd.get_option_no_throw(message.substr(0, colon));
}

}  // namespace

std::string message_prefix(const std::string& command) {
  return command.empty() ? "mkinstaller" : "mkinstaller " + command;
}

void reject_extras(const CLI::App& cmd) {
  const CLI::App* parent = cmd.get_parent();
  if (parent)
    if (auto e = extras_error(*parent, true)) throw *e;
  if (auto e = extras_error(cmd, parent == nullptr)) throw *e;
}

void refuse_choice(const CLI::App& cmd, std::string_view option, const std::string& word,
                   const std::string& allowed) {
  throw UsageError(cmd.get_name(),
                   fmt::format("invalid value '{}' for {} ({})", word, option, allowed));
}

UsageError usage_error(const CLI::App& app, const CLI::ParseError& e,
                       const std::vector<std::string>& args) {
  // Words that were not understood come first, as a GNU tool meets them
  // before it can miss anything.
  if (auto extra = extras_error(app, true)) return *extra;
  const CLI::App* cmd = chosen_command(app);
  if (cmd)
    if (auto extra = extras_error(*cmd, false)) return *extra;
  const std::string name = command_name(cmd);
  const CLI::App& where = cmd ? *cmd : app;

  if (dynamic_cast<const CLI::RequiredError*>(&e)) {
    for (const CLI::Option* opt : where.get_options()) {
      if (!opt->get_required() || opt->count() > 0) continue;
      if (opt->nonpositional())
        return UsageError(name, fmt::format("missing option {}", opt->get_name()));
      return UsageError(name, fmt::format("missing argument {}", opt->get_name(true)));
    }
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
    if (const CLI::Option* opt = option_of_message(where, e.what()))
      return UsageError(name, fmt::format("option '{}' needs a value", typed_spelling(*opt, args)));
  }
  if (dynamic_cast<const CLI::ConversionError*>(&e) ||
      dynamic_cast<const CLI::ValidationError*>(&e)) {
    if (const CLI::Option* opt = option_of_message(where, e.what())) {
      auto results = opt->results();
      std::string value = results.empty() ? "" : results.back();
      return UsageError(name, fmt::format("invalid value '{}' for {}", value, opt->get_name()));
    }
  }
  // Anything else CLI11 refuses: its own words, on one line.
  std::string what = e.what();
  std::replace(what.begin(), what.end(), '\n', ' ');
  return UsageError(name, what);
}

}  // namespace kit
