// mkinstaller's command line as GNU tools have it: a usage error names the
// word it is about in one line and exits with status 2, every other failure
// exits with status 1.
//
// The options are declared with CLI11, but its errors are turned into our
// own one-line messages here, and every option value that must be one of a
// few words is checked here too (against the library's words for it), so
// that each message names the option and what it accepts. Every command and the program itself
// accept extra words at the parsing stage (CLI11's allow_extras) and refuse them here, before a
// command does any work: that way the message can name the first word that was not understood, in
// the order the user typed it.

#ifndef TOOLS_MKINSTALLER_CLI_H
#define TOOLS_MKINSTALLER_CLI_H

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "packer/compress_settings.h"
#include "packer/error.h"

namespace kit {

// Exit statuses of mkinstaller.
enum ExitStatus : int {
  STATUS_OK = 0,
  STATUS_FAILURE = 1,  // kit::Error: a refused product, an I/O error, a damaged installer
  STATUS_USAGE = 2,    // UsageError: a command line that mkinstaller cannot act on
};

// A command line that mkinstaller cannot act on: one line naming the
// offending word; exit status 2. (What the commands are asked to do and
// cannot do is a kit::Error from the library: exit status 1.)
class UsageError : public std::runtime_error {
 public:
  // `command` is the subcommand whose line it is ("pack"), or empty for
  // the program's own arguments; it goes into the message's prefix.
  UsageError(std::string command, const std::string& message)
      : std::runtime_error(message), command_(std::move(command)) {}
  const std::string& command() const { return command_; }

 private:
  std::string command_;
};

// Throws UsageError for the first word that neither `cmd` nor the program
// in front of it took: an unknown option, a stray argument. Every command
// calls it first thing in its callback.
void reject_extras(const CLI::App& cmd);

// Throws UsageError for an option's value that is none of the words it
// takes: "invalid value 'x' for --level (fast, default or best)".
[[noreturn]] void refuse_choice(const CLI::App& cmd, std::string_view option,
                                const std::string& word, const std::string& allowed);

// The value of an option that takes one of a setting's words
// (packer/compress_settings.h): parse(word) when it is one of `words`;
// otherwise refuse_choice, listing them with `first` (the command's
// default) in front.
template <class T>
T checked_choice(const CLI::App& cmd, std::string_view option, const std::string& word,
                 std::optional<T> (*parse)(std::string_view),
                 std::span<const std::string_view> words, std::string_view first = {}) {
  if (std::optional<T> value = parse(word)) return *value;
  refuse_choice(cmd, option, word, join_words(words, first));
}

// The usage error that a CLI11 parse error stands for, naming the offending
// word of `args` (the command line without the program name).
UsageError usage_error(const CLI::App& app, const CLI::ParseError& e,
                       const std::vector<std::string>& args);

// The command (program, or subcommand) that a usage error or failure
// belongs to, as it starts every message line: "mkinstaller" or
// "mkinstaller pack".
std::string message_prefix(const std::string& command);

}  // namespace kit

#endif  // TOOLS_MKINSTALLER_CLI_H
