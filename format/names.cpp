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

// The names MS-DOS and the drivers people load with it put in the device
// chain. A device's name hides every file and directory of that name, with
// any extension, on every drive and in every directory: a write goes to the
// driver, and a rename onto it fails. DOS itself: CON, PRN, AUX, NUL,
// CLOCK$, COM1-9, LPT1-9 and CONFIG$ (DOS 5); the memory managers:
// EMMXXXX0 (EMS; EMMQXXX0 while EMS is off) and XMSXXXX0 (XMS); SETVER's
// SETVERXX, IFSFUNC's IFS$HLP$, SMARTDRV's SMARTAAR, the compressed-disk
// driver's DBLSSYS$; CD-ROM drivers take the name given with /D:, MSCD
// and a number by the convention every manual shows (MSCD000, MSCD001).
// A name no list can know is caught by the installer at run time, which
// asks DOS whether a name is a device before it writes to it.
//
// KIT_NAMES_NO_DRIVER_DEVICES leaves out all but the fixed names that
// Windows shares with MS-DOS: the Windows stub's build (there the drivers'
// names are plain files, and pack keeps them out of every payload anyway),
// and the MS-DOS test build that shows the run-time check.
const char DEVICES[] =
    "CON\0PRN\0AUX\0NUL\0CLOCK$\0"
#ifndef KIT_NAMES_NO_DRIVER_DEVICES
    "CONFIG$\0EMMXXXX0\0EMMQXXX0\0XMSXXXX0\0SETVERXX\0IFS$HLP$\0SMARTAAR\0"
    "DBLSSYS$\0"
#endif
    ;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_device(const char* base, uint16_t length) {
  for (const char* d = DEVICES; *d != '\0'; ++d) {
    if (same_name(base, length, d)) return true;
    while (*d != '\0') ++d;
  }
  if (length == 4 && base[3] >= '1' && is_digit(base[3]))
    return same_name(base, 3, "COM") || same_name(base, 3, "LPT");
#ifdef KIT_NAMES_NO_DRIVER_DEVICES
  return false;
#else
  if (length < 5 || !same_name(base, 4, "MSCD")) return false;
  for (uint16_t i = 4; i < length; ++i)
    if (!is_digit(base[i])) return false;
  return true;
#endif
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
