// Name, path and time-stamp rules shared by the payload writer and reader.

#include "packer/payload_rules.h"

#include "format/dos_time.h"

#include <algorithm>
#include <cstdint>

#include <fmt/core.h>

namespace kit {
namespace {

// Turns the numeric verdicts of dos_check_name and dos_check_dir_path into messages, converts
// between host times and packed MS-DOS stamps, and builds the fixed-size records of a payload. A
// check passes the text to the format-level checker, which returns a reason and an offset, and the
// two message functions word that pair; path_message falls back on name_message when the fault
// lies in one component. The record builders do not validate their input, so names and stamps have
// to be checked before they are stored. No state is kept between calls.
std::string describe_char(char c) {
  auto u = static_cast<unsigned char>(c);
  // Control bytes and those from 0x7F up could garble a message, so they appear as a number: a
  // line feed becomes "byte 0x0A".
  if (u >= 0x20 && u < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02X}", u);
}

// The checker counts in 16 bits; a longer text is too long in any case
// (the record's name field holds 13 characters, a file system's name 255).
uint16_t checked_length(std::string_view text) {
  // A plain cast would wrap: a text of 65,540 characters would be checked as if it had 4. Clamped
  // to 65,535 it is still refused as too long.
  return uint16_t(std::min<size_t>(text.size(), UINT16_MAX));
}

// The message for `reason`, which dos_check_name gave for `name` (`at` the
// offset it points at).
std::string name_message(std::string_view name, uint8_t reason, uint16_t at) {
  // Without a dot this is the whole length, so the base name is the entire name. For "A.TEXT" it
  // is 1, and the extension length below comes out as 6 - 1 - 1 = 4.
  const size_t dot = std::min(name.find('.'), name.size());
  switch (reason) {
    case NAME_EMPTY:
      return "the name is empty";
    case NAME_DOTS:
      return fmt::format("'{}' is not a file name", name);
    case NAME_NO_BASE:
      return "no base name before the dot";
    case NAME_BASE_TOO_LONG:
      return fmt::format("the base name has {} characters ({} at most)", dot, int(NAME_BASE_MAX));
    case NAME_TWO_DOTS:
      return "more than one dot";
    case NAME_ENDS_WITH_DOT:
      return "the name ends with a dot";
    case NAME_EXT_TOO_LONG:
      return fmt::format("the extension has {} characters ({} at most)", name.size() - dot - 1,
                         int(NAME_EXT_MAX));
    case NAME_LOWER_CASE:
      return fmt::format("lower-case letter {}", describe_char(name[at]));
    case NAME_SEPARATOR:
      return fmt::format("{} separator in a name", describe_char(name[at]));
    case NAME_DRIVE:
      return "':' (a drive letter) in a name";
    case NAME_BAD_CHARACTER:
      return fmt::format("{} is not allowed in an MS-DOS name", describe_char(name[at]));
    case NAME_DEVICE:
      return fmt::format("'{}' is the name of an MS-DOS device", name.substr(0, dot));
    case NAME_RESERVED:
      return fmt::format("the installer decodes files under this name ({}.*, {})", TEMP_BASE,
                         CONFIG_TEMP_NAME);
    // A reason without a wording here still gets a text, so a refusal does not come back with an
    // empty message.
    default:
      return fmt::format("refused by the name checker (reason {})", reason);
  }
}

// The message for `reason`, which dos_check_dir_path gave for `path` (`at` the
// offset of the character or the start of the component it is about).
std::string path_message(std::string_view path, uint8_t reason, uint16_t at) {
  // These cases concern the path as a whole or need wording other than that for a single name, so
  // they are handled before a component is cut out.
  switch (reason) {
    case NAME_EMPTY:
      return "the path is empty";
    case PATH_TOO_LONG:
      return fmt::format("the path has {} characters ({} at most)", path.size(),
                         int(ENTRY_NAME_MAX));
    case PATH_ABSOLUTE:
      return "the path starts with '\\' (an absolute path)";
    case PATH_ENDS_WITH_SEP:
      return "the path ends with '\\'";
    case PATH_EMPTY_COMPONENT:
      return "two '\\' in a row";
    case PATH_PARENT:
      return "'..' leads out of the installation directory";
    case PATH_DOT_COMPONENT:
      return "'.' as a component of a longer path";
    // Only '/' can be a separator inside a component: a backslash ends it.
    case NAME_SEPARATOR:
      return "'/' in a path (components are joined by '\\')";
    case NAME_DRIVE:
      return "':' (a drive letter) in a path";
    default:
      break;
  }
  // The rest are about one component: the one that holds `at`.
  const size_t before = path.rfind('\\', at);
  // For "DATA\sub\X" with `at` 5, the backslash found is at 4, so the component starts at 5 and
  // runs to the next backslash at 8: "sub". In the last component find returns npos, and substr
  // cuts the oversized count at the end of the path. name_message needs the offset within the
  // component, here 5 - 5 = 0.
  const size_t start = before == std::string_view::npos ? 0 : before + 1;
  const std::string_view part = path.substr(start, path.find('\\', at) - start);
  return fmt::format("component '{}': {}", part, name_message(part, reason, uint16_t(at - start)));
}

}  // namespace

// Backslashes pass through unescaped, so the result is for display and cannot be turned back into
// the original bytes.
std::string printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F)
      out += c;
    else
      out += fmt::format("\\x{:02X}", u);
  }
  return out;
}

std::string dos_upper(std::string_view name) {
  std::string out(name);
  // The leading :: selects the single-character function; an unqualified name would find this
  // string overload instead.
  for (char& c : out) c = ::dos_upper(c);
  return out;
}

NameCheck check_file_name(std::string_view name) {
  uint16_t at = 0;
  NameCheck check;
  // The length is passed explicitly, so the view need not end in a NUL.
  check.reason = dos_check_name(name.data(), checked_length(name), &at);
  if (!check.ok()) check.message = name_message(name, check.reason, at);
  return check;
}

NameCheck check_directory_path(std::string_view path) {
  uint16_t at = 0;
  NameCheck check;
  check.reason = dos_check_dir_path(path.data(), checked_length(path), &at);
  if (!check.ok()) check.message = path_message(path, check.reason, at);
  return check;
}

// The result is inverted compared with a success flag: nullopt means the name is accepted, a value
// holds the reason it is not.
std::optional<std::string> dos_name_problem(std::string_view name) {
  NameCheck check = check_file_name(name);
  if (check.ok()) return std::nullopt;
  return check.message;
}

std::optional<std::string> dos_dir_path_problem(std::string_view path) {
  NameCheck check = check_directory_path(path);
  if (check.ok()) return std::nullopt;
  return check.message;
}

// ---------------------------------------------------------------------------
// MS-DOS packed date and time
// ---------------------------------------------------------------------------

namespace {

constexpr unsigned DOS_YEAR_MIN = 1980;
// The year field has seven bits, counted from 1980, so the last year is 2107.
constexpr unsigned DOS_YEAR_MAX = 1980 + 127;

// The month must be 1 to 12, as it indexes the table unchecked. The century rule matters within
// the range: 2000 is a leap year, 2100 is not.
unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

// Converts to local time, which is what a stamp holds. Times outside 1980 to 2107 become the
// nearest end of the range and set *clamped, which must not be null.
DosStamp dos_stamp_from_time(std::time_t t, bool* clamped) {
  std::tm tm{};
  bool ok = localtime_r(&t, &tm) != nullptr;
  // When localtime_r fails, tm holds no usable date. A year far below or above the range then
  // sends the time to the clamp on its side.
  long year = ok ? long(tm.tm_year) + 1900 : (t < 0 ? 0 : 99999);
  *clamped = false;
  if (year < long(DOS_YEAR_MIN)) {
    *clamped = true;
    return {dos_pack_date(DOS_YEAR_MIN, 1, 1), dos_pack_time(0, 0, 0)};
  }
  if (year > long(DOS_YEAR_MAX)) {
    *clamped = true;
    // Seconds are stored in units of two, so 58 is the last value within a minute.
    return {dos_pack_date(DOS_YEAR_MAX, 12, 31), dos_pack_time(23, 59, 58)};
  }
  // A leap second (tm_sec 60) is stored as 58, the last even second of the minute.
  unsigned second = tm.tm_sec > 59 ? 58 : unsigned(tm.tm_sec);
  // tm_mon counts from 0, the stamp's month from 1.
  return {dos_pack_date(unsigned(year), unsigned(tm.tm_mon) + 1, unsigned(tm.tm_mday)),
          dos_pack_time(unsigned(tm.tm_hour), unsigned(tm.tm_min), second)};
}

// The date holds the year in its top 7 bits, then 4 bits of month and 5 of day. For 0x585E that is
// 1980 + 44 = 2024, month 2, day 30, which is refused because that February has 29 days.
std::optional<std::string> dos_stamp_problem(DosStamp stamp) {
  unsigned year = DOS_YEAR_MIN + (stamp.date >> 9);
  unsigned month = (stamp.date >> 5) & 15;
  unsigned day = stamp.date & 31;
  if (month < 1 || month > 12) return fmt::format("date 0x{:04X} has month {}", stamp.date, month);
  // The month test has to come first, since days_in_month may only be called with a month from 1
  // to 12.
  if (day < 1 || day > days_in_month(year, month))
    return fmt::format("date 0x{:04X} has day {} in {}-{:02}", stamp.date, day, year, month);
  unsigned hour = stamp.time >> 11;
  unsigned minute = (stamp.time >> 5) & 63;
  unsigned second = (stamp.time & 31) * 2;
  // The five-bit seconds field can hold 30 and 31, which decode to 60 and 62 and are refused here.
  if (hour > 23 || minute > 59 || second > 59)
    return fmt::format("time 0x{:04X} is {:02}:{:02}:{:02}", stamp.time, hour, minute, second);
  return std::nullopt;
}

std::time_t time_from_dos_stamp(DosStamp stamp) {
  // The installers' own conversion (format/dos_time.h), so that extract
  // stamps a file with the instant a run of the installer gives it.
  return static_cast<std::time_t>(dos_time_to_unix(stamp.date, stamp.time, [](int64_t t) {
    // The callback gives the local zone's offset from UTC at the instant asked about, so daylight
    // saving time is taken into account for that date.
    const auto at = static_cast<std::time_t>(t);
    std::tm local{};
    // If the host cannot convert the instant, it is treated as UTC.
    if (localtime_r(&at, &local) == nullptr) return int32_t{0};
    // tm_gmtoff counts seconds east of UTC, for example 3600 for a zone one hour ahead.
    return static_cast<int32_t>(local.tm_gmtoff);
  }));
}

EntryRecord make_entry_record(uint16_t kind, std::string_view name, DosStamp stamp, uint32_t size) {
  // Starting from zeros supplies the NUL after a short name and the padding behind it.
  EntryRecord r{};
  store_le16(r.bytes + ENTRY_KIND_AT, kind);
  store_le16(r.bytes + ENTRY_RESERVED_AT, 0);
  // A name longer than ENTRY_NAME_MAX is cut without notice, so callers must have checked it.
  std::copy_n(name.begin(), std::min<size_t>(name.size(), ENTRY_NAME_MAX), r.bytes + ENTRY_NAME_AT);
  store_le16(r.bytes + ENTRY_TIME_AT, stamp.time);
  store_le16(r.bytes + ENTRY_DATE_AT, stamp.date);
  store_le32(r.bytes + ENTRY_SIZE_AT, size);
  return r;
}

EntryKindWords entry_kind_words(uint16_t kind) {
  static constexpr struct {
    uint16_t kind;
    EntryKindWords words;
  } TABLE[] = {
      {ENTRY_FILE, {"file", "file"}},
      {ENTRY_DIR, {"dir", "directory"}},
      {ENTRY_KEEP, {"keep", "keep marker"}},
      {ENTRY_REPLACE, {"replace", "replace marker"}},
      {ENTRY_PAYLOAD_INFO, {"info", "payload info record"}},
      {ENTRY_FILE_INFO, {"fileinfo", "file info record"}},
  };
  for (const auto& row : TABLE)
    if (row.kind == kind) return row.words;
  // An unknown kind still gets words, so a message about a bad record can be built.
  return {"?", "entry"};
}

// The CRC covers only the bytes behind this record, so storing it here does not change the value
// it records. The bytes not set stay zero, which the reader insists on.
EntryRecord make_payload_info(uint32_t installer_length, uint32_t payload_crc) {
  EntryRecord r{};
  store_le16(r.bytes + ENTRY_KIND_AT, ENTRY_PAYLOAD_INFO);
  std::copy_n(PAYLOAD_INFO_MAGIC, 4, r.bytes + PAYLOAD_INFO_MAGIC_AT);
  store_le16(r.bytes + PAYLOAD_INFO_VERSION_AT, PAYLOAD_INFO_VERSION);
  store_le16(r.bytes + PAYLOAD_INFO_FLAGS_AT, 0);
  store_le32(r.bytes + PAYLOAD_INFO_LENGTH_AT, installer_length);
  store_le32(r.bytes + PAYLOAD_INFO_CRC_AT, payload_crc);
  return r;
}

EntryRecord make_file_info(uint32_t expanded_size, uint32_t expanded_crc, uint16_t mode) {
  EntryRecord r{};
  store_le16(r.bytes + ENTRY_KIND_AT, ENTRY_FILE_INFO);
  store_le32(r.bytes + FILE_INFO_SIZE_AT, expanded_size);
  store_le32(r.bytes + FILE_INFO_CRC_AT, expanded_crc);
  // Mode bits outside the mask are dropped, not reported.
  store_le16(r.bytes + FILE_INFO_MODE_AT, uint16_t(mode & FILE_INFO_MODE_MASK));
  return r;
}

// Does not validate, so that a bad stamp can still be shown: a date of 0 gives "1980-00-00".
std::string format_dos_date(uint16_t date) {
  return fmt::format("{:04}-{:02}-{:02}", DOS_YEAR_MIN + (date >> 9), (date >> 5) & 15, date & 31);
}

// Like the date, an invalid time is printed as it decodes: 0xFFFF gives "31:63:62".
std::string format_dos_time(uint16_t time) {
  return fmt::format("{:02}:{:02}:{:02}", time >> 11, (time >> 5) & 63, (time & 31) * 2);
}

}  // namespace kit
