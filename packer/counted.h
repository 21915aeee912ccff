// "1 file", "2 files": counts in mkinstaller's messages.

#ifndef PACKER_COUNTED_H
#define PACKER_COUNTED_H

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace kit {

inline std::string counted(uint64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace kit

#endif  // PACKER_COUNTED_H
