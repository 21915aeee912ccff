// The rules that every name, path and time stamp of a payload must obey, in
// one place for the writer (pack) and the strict reader (list, extract,
// verify), so that mkinstaller never writes what it would refuse to read.
//
// Names. The installer hands names straight to MS-DOS, so a file name is an
// MS-DOS 8.3 name: a base of 1 to 8 characters, optionally a dot and an
// extension of 1 to 3. The characters are the upper-case letters, the digits
// and the punctuation that MS-DOS accepts in names:
//
//   ! # $ % & ' ( ) - @ ^ _ ` { } ~
//
// Lower-case letters are not part of a stored name (MS-DOS would upper-case
// them; pack does that itself before storing, and says so). The names of the
// MS-DOS character devices (CON, PRN, AUX, NUL, CLOCK$, COM1-COM9, LPT1-LPT9,
// with or without an extension) are refused: a file of that name would go to
// the device instead of the disk.
//
// A directory path is "." (the installation directory) or 8.3 names joined by
// single backslashes, relative to the installation directory, at most 13
// characters in all (the record's name field). The reader's rules rule out
// "..", drive letters (":" is not a name character), absolute paths and
// forward slashes by construction.
//
// Times are MS-DOS packed local date and time words (format/payload.h).

#ifndef PACKER_PAYLOAD_RULES_H
#define PACKER_PAYLOAD_RULES_H

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "format/payload.h"

namespace kit {

// The installer's output path buffer: target directory, backslash, name, NUL.
inline constexpr size_t OUTPUT_PATH_BUFFER = 80;
// The longest installer file: positions and sizes are signed 32-bit numbers.
inline constexpr uint64_t INSTALLER_SIZE_MAX = 0x7FFFFFFF;

static_assert(ENTRY_NAME_MAX + 1 + 12 + 1 <= OUTPUT_PATH_BUFFER,
              "the longest directory path, a backslash and an 8.3 name must fit the installer's "
              "output path buffer");

// Why `name` is not a storable 8.3 file name, or nothing when it is.
std::optional<std::string> dos_name_problem(std::string_view name);

// Why `path` is not a storable ENTRY_DIR path ("." or backslash-joined 8.3
// names, at most ENTRY_NAME_MAX characters), or nothing when it is.
std::optional<std::string> dos_dir_path_problem(std::string_view path);

// The bytes as printable text for a message: \xNN for anything outside
// printable ASCII, so that a hostile name cannot mess up a terminal.
std::string printable(std::string_view bytes);

// Upper-cases ASCII letters, as MS-DOS does with the names it is given.
std::string dos_upper(std::string_view name);

struct DosStamp {
  uint16_t date = 0;
  uint16_t time = 0;
};

// Packs a time into MS-DOS local date and time words: seconds go down to an
// even number; a time before 1980-01-01 00:00:00 or after 2107-12-31
// 23:59:58 local time is clamped to that bound and *clamped is set.
DosStamp dos_stamp_from_time(std::time_t t, bool* clamped);

// Why the packed words are not a real date and time (month 0, 31 April,
// hour 24, ...), or nothing when they are.
std::optional<std::string> dos_stamp_problem(DosStamp stamp);

// The local time that the packed words stand for. The words must be valid
// (dos_stamp_problem returns nothing).
std::time_t time_from_dos_stamp(DosStamp stamp);

// A record as it is stored: the kind, the name NUL-padded to 14 bytes (the
// name must have at most 13 characters), the stamp and size, reserved 0.
EntryRecord make_entry_record(uint16_t kind, std::string_view name, DosStamp stamp = {},
                              uint32_t size = 0);

// The words for a record's kind, from one table: `word` for listings and
// JSON ("dir"), `phrase` for messages ("directory"); "?" and "entry" for a
// kind the format does not have.
struct EntryKindWords {
  const char* word;
  const char* phrase;
};
EntryKindWords entry_kind_words(uint16_t kind);

// The integrity records (format/payload.h), as they are stored.
EntryRecord make_payload_info(uint32_t installer_length, uint32_t payload_crc);
EntryRecord make_file_info(uint32_t expanded_size, uint32_t expanded_crc, uint16_t mode);

// The names under which the installer decodes a file before the file gets
// its own name, in the file's target directory: every file as ~KITTMP.$$$
// (the installers that write several files before moving them into place
// also ~KITTMP.$01 to ~KITTMP.$15: every name with the base ~KITTMP is
// theirs), and the pending copy of CONFIG.DAT as ~KITCFG.$$$. A product file
// (or directory) of such a name would collide with the installer's own work,
// so pack refuses one and the reader flags one.
inline constexpr std::string_view INSTALLER_TEMP_NAMES[] = {"~KITTMP.$$$", "~KITCFG.$$$"};
inline constexpr std::string_view INSTALLER_TEMP_BASE = "~KITTMP";

// Whether `name` (an upper-case 8.3 name) is one the installer decodes under.
bool is_installer_temp_name(std::string_view name);

// "1993-05-20" and "02:32:00".
std::string format_dos_date(uint16_t date);
std::string format_dos_time(uint16_t time);

}  // namespace kit

#endif  // PACKER_PAYLOAD_RULES_H
