// "1 file", "2 files": counts in mkinstaller's messages.

#ifndef TOOLS_MKINSTALLER_COUNTED_H
#define TOOLS_MKINSTALLER_COUNTED_H

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace kit {

inline std::string counted(uint64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace kit

#endif  // TOOLS_MKINSTALLER_COUNTED_H
