// The one error type of mkinstaller's code: a one-line message that names
// the file (and, for installers, the entry and its offset) and the problem.
// Library code throws it; only main() prints it and turns it into an exit
// status.

#ifndef PACKER_ERROR_H
#define PACKER_ERROR_H

#include <stdexcept>

namespace kit {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace kit

#endif  // PACKER_ERROR_H
