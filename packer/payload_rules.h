// The rules that every name, path and time stamp of a payload must obey, in
// one place for the writer (pack) and the strict reader (list, extract,
// verify), so that mkinstaller never writes what it would refuse to read.
//
// Names and directory paths: format/names.h has the rules, the one checker
// that every installer also runs (dos_check_name, dos_check_dir_path), and the
// installer's temporary names. Here its reason codes become messages.
// Lower-case letters are not part of a stored name (MS-DOS would upper-case
// them; pack does that itself before storing, and says so), so a name
// that pack stores is one that every installer installs, and a name that
// an installer refuses, pack refuses too.
//
// Times are MS-DOS packed local date and time words (format/payload.h).

#ifndef PACKER_PAYLOAD_RULES_H
#define PACKER_PAYLOAD_RULES_H

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "format/names.h"
#include "format/payload.h"

namespace kit {

// The longest installer file: positions and sizes are signed 32-bit numbers.
inline constexpr uint64_t INSTALLER_SIZE_MAX = 0x7FFFFFFF;

// What the checker of format/names.h says about a name or path: its reason
// code, and the reason in words for a message ("the base name has 9
// characters (8 at most)"; empty for NAME_OK).
struct NameCheck {
  uint8_t reason = NAME_OK;  // a NameProblem
  std::string message;
  bool ok() const { return reason == NAME_OK; }
};

// A file name (dos_check_name) and a directory path, an ENTRY_DIR name
// (dos_check_dir_path). NAME_RESERVED, one of the installer's temporary names,
// is a reason like any other here; pack and the reader say more about it
// where they meet it.
NameCheck check_file_name(std::string_view name);
NameCheck check_directory_path(std::string_view path);

// The message of check_file_name and check_directory_path, or nothing when
// the name or path may be stored.
std::optional<std::string> dos_name_problem(std::string_view name);
std::optional<std::string> dos_dir_path_problem(std::string_view path);

// The bytes as printable text for a message: \xNN for anything outside
// printable ASCII, so that a hostile name cannot mess up a terminal.
std::string printable(std::string_view bytes);

// Upper-cases ASCII letters, as MS-DOS does with the names it is given
// (format/names.h's dos_upper, for a whole name).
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

// The instant that the packed words stand for in local time, by the rule
// of format/dos_time.h that the installers follow (a repeated hour is its
// first occurrence, a skipped one is read with the offset before it). The
// words must be valid (dos_stamp_problem returns nothing).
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

// "1993-05-20" and "02:32:00".
std::string format_dos_date(uint16_t date);
std::string format_dos_time(uint16_t time);

}  // namespace kit

#endif  // PACKER_PAYLOAD_RULES_H
