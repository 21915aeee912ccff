// The names a payload may hold, and the names the installer keeps for
// itself: one checker for every reader and writer of the format.
//
// A payload comes with the installer from wherever the user got it, and its
// names go straight to the file system on MS-DOS, Linux and Windows. Every
// file name and every component of a directory path must be a plain MS-DOS
// 8.3 name, which means the same file on each of them:
//
//   - a base of 1 to 8 characters, optionally a dot and an extension of 1 to
//     3 characters; so no empty component, no component made of dots (MS-DOS
//     resolves "...", ".. " and ". ." upwards like ".."), no second dot;
//   - only upper-case letters, digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~:
//     no lower case (MS-DOS upper-cases a name itself, so "readme.txt" and
//     "README.TXT" are one file there and two on Linux), no space, no path
//     or drive separator, no wildcard, no control character, nothing above
//     ASCII;
//   - not the name of a device that MS-DOS or a common driver creates
//     (CON, PRN, AUX, NUL, CLOCK$, COM1-9, LPT1-9, CONFIG$, EMMXXXX0,
//     XMSXXXX0, SETVERXX, MSCD001 and the others names.cpp lists), whatever
//     the extension, in any component: a device's name hides the file, the
//     data would go to the driver and the file could never be put in place;
//   - not one of the installer's own temporary names (below).
//
// A directory path (an ENTRY_DIR name) is "." (the installation directory)
// or such names joined by single backslashes, at most ENTRY_NAME_MAX
// characters: nothing can lead out of the installation directory.
//
// mkinstaller pack refuses what an installer would refuse, and its messages
// are built on the reason codes; the installers refuse a name by the same
// codes. It compiles freestanding.

#ifndef FORMAT_NAMES_H
#define FORMAT_NAMES_H

#include <stddef.h>
#include <stdint.h>

#include "format/payload.h"

// Why a name or path is refused; NAME_OK when it is not. `at` (see the
// check functions) points at the character or component the reason is
// about.
enum NameProblem : uint8_t {
  NAME_OK = 0,
  NAME_EMPTY = 1,             // no characters
  NAME_DOTS = 2,              // made of dots only ("." or "..")
  NAME_NO_BASE = 3,           // nothing before the dot
  NAME_BASE_TOO_LONG = 4,     // a base of more than 8 characters
  NAME_TWO_DOTS = 5,          // more than one dot
  NAME_ENDS_WITH_DOT = 6,     // a dot and no extension
  NAME_EXT_TOO_LONG = 7,      // an extension of more than 3 characters
  NAME_LOWER_CASE = 8,        // a lower-case letter (at: the letter)
  NAME_SEPARATOR = 9,         // '/' or '\' inside a name (at: the character)
  NAME_DRIVE = 10,            // ':' (a drive letter) (at: the character)
  NAME_BAD_CHARACTER = 11,    // any other character MS-DOS does not take (at: it)
  NAME_DEVICE = 12,           // the name of an MS-DOS device
  NAME_RESERVED = 13,         // one of the installer's temporary names
  PATH_TOO_LONG = 14,         // a directory path of more than ENTRY_NAME_MAX characters
  PATH_ABSOLUTE = 15,         // starts with '\'
  PATH_ENDS_WITH_SEP = 16,    // ends with '\'
  PATH_EMPTY_COMPONENT = 17,  // two '\' in a row
  PATH_PARENT = 18,           // a ".." component
  PATH_DOT_COMPONENT = 19,    // a "." component in a longer path
};

enum : uint8_t {
  NAME_BASE_MAX = 8,
  NAME_EXT_MAX = 3,
  DOS_NAME_MAX = NAME_BASE_MAX + 1 + NAME_EXT_MAX,  // 12
};

// The installer's own names. A run stages every file it writes in the
// directory TEMP_NAME of the installation directory (format/journal.h);
// installers before that decoded each file as TEMP_NAME in its target
// directory, a batch as TEMP_NAME with the extension's last two characters a
// number ("~KITTMP.$01" up to "~KITTMP.$15"), and the copy of CONFIG.DAT as
// CONFIG_TEMP_NAME, which a run still clears away. No name with the base
// TEMP_BASE, and not CONFIG_TEMP_NAME, is a name a payload may use
// (NAME_RESERVED).
#define TEMP_BASE "~KITTMP"
#define TEMP_NAME TEMP_BASE ".$$$"
#define CONFIG_TEMP_NAME "~KITCFG.$$$"
// The lock of a run on its installation directory, where a platform's lock
// is a file there (Windows: held open, unshared, for the run's life, and
// gone with it); a name no payload may use, as above.
#define LOCK_NAME TEMP_BASE ".LCK"
// The file whose presence in the installation directory makes a run an
// update installation.
#define CONFIG_NAME "CONFIG.DAT"

// The longest path the installer forms: a directory path, a backslash and a
// file name (13 + 1 + 12), and the buffer that holds such a path with its
// NUL and room for a temporary name beside it.
inline constexpr uint8_t PAYLOAD_PATH_MAX = ENTRY_NAME_MAX + 1 + DOS_NAME_MAX;
inline constexpr uint8_t PAYLOAD_PATH_BYTES = 80;
static_assert(PAYLOAD_PATH_MAX + 1 <= PAYLOAD_PATH_BYTES, "a payload path fits its buffer");

// Checks the `length` characters at `name` as a file name (or one component
// of a directory path). Returns NAME_OK or why it is refused; *at gets the
// offset the reason is about (0 for the whole name).
uint8_t dos_check_name(const char* name, uint16_t length, uint16_t* at);

// Checks a directory path (an ENTRY_DIR name) of `length` characters. *at
// gets the offset of the character or the start of the component the
// reason is about.
uint8_t dos_check_dir_path(const char* path, uint16_t length, uint16_t* at);

// The letter's upper case; any other character as it is.
inline char dos_upper(char c) {
  return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

// True when two names or paths are the same to MS-DOS: equal without regard
// to the case of letters.
inline bool dos_names_equal(const char* a, const char* b) {
  while (*a != '\0' && dos_upper(*a) == dos_upper(*b)) ++a, ++b;
  return *a == '\0' && *b == '\0';
}

#endif  // FORMAT_NAMES_H
