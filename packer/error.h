// The error types of mkinstaller's code. Library code throws them; only
// main() prints them and turns them into exit statuses:
//
//   Error       something mkinstaller was asked to do cannot be done (a
//               refused product, an I/O error, a damaged installer): one or
//               more lines, each naming the file (and, for installers, the
//               entry and its offset) and the problem; exit status 1.
//   UsageError  a command line that mkinstaller cannot act on: one line
//               naming the offending word; exit status 2.

#ifndef PACKER_ERROR_H
#define PACKER_ERROR_H

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kit {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& line) : std::runtime_error(line), lines_{line} {}
  // Several problems found in one go (pack reports every one it finds);
  // `lines` must not be empty. what() is the lines joined by newlines.
  explicit Error(std::vector<std::string> lines)
      : std::runtime_error(join(lines)), lines_(std::move(lines)) {}

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  static std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
    return out;
  }
  std::vector<std::string> lines_;
};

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

}  // namespace kit

#endif  // PACKER_ERROR_H
