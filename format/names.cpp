// The name checker of names.h. The order of the checks decides which reason
// a name with several faults gets: characters first (the one a user can see
// and fix), then the shape of base and extension, then the reserved names.

#include "format/names.h"

namespace {

bool is_name_char(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  for (const char* p = "!#$%&'()-@^_`{}~"; *p; ++p)
    if (c == *p) return true;
  return false;
}

// The `length` characters at `name` equal the upper-case `word`, without
// regard to case.
bool same_name(const char* name, uint16_t length, const char* word) {
  uint16_t i = 0;
  for (; i < length; ++i)
    if (word[i] == '\0' || dos_upper(name[i]) != word[i]) return false;
  return word[i] == '\0';
}

bool is_device(const char* base, uint16_t length) {
  static const char* const DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  for (const char* d : DEVICES)
    if (same_name(base, length, d)) return true;
  if (length != 4 || base[3] < '1' || base[3] > '9') return false;
  return same_name(base, 3, "COM") || same_name(base, 3, "LPT");
}

}  // namespace

uint8_t dos_check_name(const char* name, uint16_t length, uint16_t* at) {
  *at = 0;
  if (length == 0) return NAME_EMPTY;
  uint16_t base = length;  // the first dot, or the length
  uint16_t dots = 0;
  for (uint16_t i = 0; i < length; ++i) {
    const char c = name[i];
    if (c == '.') {
      if (dots++ == 0) base = i;
      continue;
    }
    uint8_t problem = c >= 'a' && c <= 'z'    ? NAME_LOWER_CASE
                      : c == '/' || c == '\\' ? NAME_SEPARATOR
                      : c == ':'              ? NAME_DRIVE
                      : is_name_char(c)       ? NAME_OK
                                              : NAME_BAD_CHARACTER;
    if (problem != NAME_OK) {
      *at = i;
      return problem;
    }
  }
  if (dots == length) return length <= 2 ? NAME_DOTS : NAME_NO_BASE;
  if (base == 0) return NAME_NO_BASE;
  if (base > NAME_BASE_MAX) return NAME_BASE_TOO_LONG;
  if (dots > 1) return NAME_TWO_DOTS;
  if (dots == 1 && base + 1 == length) return NAME_ENDS_WITH_DOT;
  if (length - base > 1 + NAME_EXT_MAX) return NAME_EXT_TOO_LONG;
  if (is_device(name, base)) return NAME_DEVICE;
  if (same_name(name, base, TEMP_BASE) || same_name(name, length, CONFIG_TEMP_NAME))
    return NAME_RESERVED;
  return NAME_OK;
}

uint8_t dos_check_dir_path(const char* path, uint16_t length, uint16_t* at) {
  *at = 0;
  if (length == 1 && path[0] == '.') return NAME_OK;
  if (length == 0) return NAME_EMPTY;
  if (length > ENTRY_NAME_MAX) return PATH_TOO_LONG;
  // Component by component; a '/' or ':' is refused inside its component.
  uint16_t start = 0;
  for (uint16_t i = 0; i <= length; ++i) {
    if (i < length && path[i] != '\\') continue;
    const char* part = path + start;
    const uint16_t part_length = (uint16_t)(i - start);
    uint16_t inner = 0;
    uint8_t problem;
    if (part_length == 0)
      problem = start == 0    ? PATH_ABSOLUTE
                : i == length ? PATH_ENDS_WITH_SEP
                              : PATH_EMPTY_COMPONENT;
    else if (part_length <= 2 && part[0] == '.' && part[part_length - 1] == '.')
      problem = part_length == 1 ? PATH_DOT_COMPONENT : PATH_PARENT;
    else
      problem = dos_check_name(part, part_length, &inner);
    if (problem != NAME_OK) {
      *at = (uint16_t)(start + inner);
      return problem;
    }
    start = (uint16_t)(i + 1);
  }
  return NAME_OK;
}
