// The error of the packer library: something it was asked to do cannot be
// done (a refused product, an I/O error, a damaged installer). It carries
// one or more lines, each naming the file (and, for installers, the entry
// and its offset) and the problem. The library never prints or exits: only
// a program's main() prints the lines and turns them into an exit status
// (mkinstaller: tools/mkinstaller/cli.h).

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

}  // namespace kit

#endif  // PACKER_ERROR_H
