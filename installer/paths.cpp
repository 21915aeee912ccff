// The names the installer accepts from its payload.
//
// A payload comes with the installer from wherever the user got it, and the
// names in it go straight to the file system. Every component of a
// directory path and every file name must be a plain MS-DOS 8.3 name:
//
//   - a base of 1 to 8 characters, optionally a dot and an extension of 1 to
//     3 characters; so no empty component, no leading or trailing space, no
//     component made of dots (MS-DOS resolves "...", ".. " and ". ." upwards
//     like ".."), no second dot;
//   - only letters, digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~ (MS-DOS
//     upper-cases letters itself; no space, no path or drive separator, no
//     wildcard, no control character);
//   - not the name of an MS-DOS device (CON, PRN, AUX, NUL, CLOCK$, COM1-9,
//     LPT1-9, whatever the extension), which would send the data to the
//     device instead of a file;
//   - not one of the installer's own temporary names.
//
// A directory path is "." (the installation directory) or such components
// joined by single backslashes. The same rules hold on every platform, so a
// payload behaves the same on MS-DOS and Linux.

#include "installer/internal.h"

namespace {

bool is_name_char(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  for (const char* p = "!#$%&'()-@^_`{}~"; *p; ++p)
    if (c == *p) return true;
  return false;
}

// The `length` characters at `name`, without regard to case, equal `word`.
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

bool dos_name_is_plain(const char* name, uint16_t length) {
  uint16_t base = 0;
  while (base < length && name[base] != '.') ++base;
  if (base == 0 || base > 8) return false;
  if (base < length) {
    uint16_t ext = (uint16_t)(length - base - 1);
    if (ext == 0 || ext > 3) return false;
  }
  for (uint16_t i = 0; i < length; ++i)
    if (i != base && !is_name_char(name[i])) return false;
  if (is_device(name, base)) return false;
  return !same_name(name, base, TEMP_BASE) && !same_name(name, length, CONFIG_TEMP_NAME);
}

bool path_is_safe(const char* path) {
  if (path[0] == '.' && path[1] == '\0') return true;
  const char* component = path;
  for (const char* p = path;; ++p) {
    if (*p != '\\' && *p != '\0') continue;
    if (!dos_name_is_plain(component, (uint16_t)(p - component))) return false;
    if (*p == '\0') return true;
    component = p + 1;
  }
}
