// Name, path and time-stamp rules shared by the payload writer and reader.

#include "packer/payload_rules.h"

#include <algorithm>
#include <array>

#include <fmt/core.h>

namespace kit {
namespace {

constexpr std::string_view DOS_PUNCTUATION = "!#$%&'()-@^_`{}~";
constexpr size_t BASE_MAX = 8;
constexpr size_t EXT_MAX = 3;

bool is_dos_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         DOS_PUNCTUATION.find(c) != std::string_view::npos;
}

// The MS-DOS character devices; a name with one of these bases (whatever
// its extension) opens the device.
bool is_device_name(std::string_view base) {
  static constexpr std::array<std::string_view, 5> fixed = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  for (auto d : fixed)
    if (base == d) return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

std::string describe_char(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02X}", u);
}

}  // namespace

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
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

std::optional<std::string> dos_name_problem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  for (char c : name) {
    if (c == '.') continue;
    if (c >= 'a' && c <= 'z') return fmt::format("lower-case letter {}", describe_char(c));
    if (c == '/' || c == '\\') return fmt::format("{} separator in a name", describe_char(c));
    if (c == ':') return "':' (a drive letter) in a name";
    if (!is_dos_name_char(c))
      return fmt::format("{} is not allowed in an MS-DOS name", describe_char(c));
  }
  if (name == "." || name == "..") return fmt::format("'{}' is not a file name", name);
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  if (base.empty()) return "no base name before the dot";
  if (base.size() > BASE_MAX)
    return fmt::format("the base name has {} characters (8 at most)", base.size());
  if (dot != std::string_view::npos) {
    std::string_view ext = name.substr(dot + 1);
    if (ext.find('.') != std::string_view::npos) return "more than one dot";
    if (ext.empty()) return "the name ends with a dot";
    if (ext.size() > EXT_MAX)
      return fmt::format("the extension has {} characters (3 at most)", ext.size());
  }
  if (is_device_name(base)) return fmt::format("'{}' is the name of an MS-DOS device", base);
  return std::nullopt;
}

std::optional<std::string> dos_dir_path_problem(std::string_view path) {
  if (path == ".") return std::nullopt;
  if (path.empty()) return "the path is empty";
  if (path.size() > ENTRY_NAME_MAX)
    return fmt::format("the path has {} characters ({} at most)", path.size(), int(ENTRY_NAME_MAX));
  if (path.find('/') != std::string_view::npos)
    return "'/' in a path (components are joined by '\\')";
  if (path.find(':') != std::string_view::npos) return "':' (a drive letter) in a path";
  if (path.front() == '\\') return "the path starts with '\\' (an absolute path)";
  if (path.back() == '\\') return "the path ends with '\\'";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty()) return "two '\\' in a row";
    if (part == "..") return "'..' leads out of the installation directory";
    if (part == ".") return "'.' as a component of a longer path";
    if (auto p = dos_name_problem(part)) return fmt::format("component '{}': {}", part, *p);
    start = end + 1;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// MS-DOS packed date and time
// ---------------------------------------------------------------------------

namespace {

constexpr unsigned DOS_YEAR_MIN = 1980;
constexpr unsigned DOS_YEAR_MAX = 1980 + 127;

unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

DosStamp dos_stamp_from_time(std::time_t t, bool* clamped) {
  std::tm tm{};
  bool ok = localtime_r(&t, &tm) != nullptr;
  long year = ok ? long(tm.tm_year) + 1900 : (t < 0 ? 0 : 99999);
  *clamped = false;
  if (year < long(DOS_YEAR_MIN)) {
    *clamped = true;
    return {dos_pack_date(DOS_YEAR_MIN, 1, 1), dos_pack_time(0, 0, 0)};
  }
  if (year > long(DOS_YEAR_MAX)) {
    *clamped = true;
    return {dos_pack_date(DOS_YEAR_MAX, 12, 31), dos_pack_time(23, 59, 58)};
  }
  // A leap second (tm_sec 60) is stored as 58, the last even second of the minute.
  unsigned second = tm.tm_sec > 59 ? 58 : unsigned(tm.tm_sec);
  return {dos_pack_date(unsigned(year), unsigned(tm.tm_mon) + 1, unsigned(tm.tm_mday)),
          dos_pack_time(unsigned(tm.tm_hour), unsigned(tm.tm_min), second)};
}

std::optional<std::string> dos_stamp_problem(DosStamp stamp) {
  unsigned year = DOS_YEAR_MIN + (stamp.date >> 9);
  unsigned month = (stamp.date >> 5) & 15;
  unsigned day = stamp.date & 31;
  if (month < 1 || month > 12) return fmt::format("date 0x{:04X} has month {}", stamp.date, month);
  if (day < 1 || day > days_in_month(year, month))
    return fmt::format("date 0x{:04X} has day {} in {}-{:02}", stamp.date, day, year, month);
  unsigned hour = stamp.time >> 11;
  unsigned minute = (stamp.time >> 5) & 63;
  unsigned second = (stamp.time & 31) * 2;
  if (hour > 23 || minute > 59 || second > 59)
    return fmt::format("time 0x{:04X} is {:02}:{:02}:{:02}", stamp.time, hour, minute, second);
  return std::nullopt;
}

std::time_t time_from_dos_stamp(DosStamp stamp) {
  std::tm tm{};
  tm.tm_year = int(DOS_YEAR_MIN + (stamp.date >> 9)) - 1900;
  tm.tm_mon = int((stamp.date >> 5) & 15) - 1;
  tm.tm_mday = int(stamp.date & 31);
  tm.tm_hour = int(stamp.time >> 11);
  tm.tm_min = int((stamp.time >> 5) & 63);
  tm.tm_sec = int((stamp.time & 31) * 2);
  tm.tm_isdst = -1;  // local time, with whatever daylight saving time applied then
  return std::mktime(&tm);
}

EntryRecord make_entry_record(uint16_t kind, std::string_view name, DosStamp stamp, uint32_t size) {
  EntryRecord r{};
  store_le16(r.bytes + ENTRY_KIND_AT, kind);
  store_le16(r.bytes + ENTRY_RESERVED_AT, 0);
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
  return {"?", "entry"};
}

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
  store_le16(r.bytes + FILE_INFO_MODE_AT, uint16_t(mode & FILE_INFO_MODE_MASK));
  return r;
}

bool is_installer_temp_name(std::string_view name) {
  return name.substr(0, name.find('.')) == INSTALLER_TEMP_BASE ||
         std::find(std::begin(INSTALLER_TEMP_NAMES), std::end(INSTALLER_TEMP_NAMES), name) !=
             std::end(INSTALLER_TEMP_NAMES);
}

std::string format_dos_date(uint16_t date) {
  return fmt::format("{:04}-{:02}-{:02}", DOS_YEAR_MIN + (date >> 9), (date >> 5) & 15, date & 31);
}

std::string format_dos_time(uint16_t time) {
  return fmt::format("{:02}:{:02}:{:02}", time >> 11, (time >> 5) & 63, (time & 31) * 2);
}

}  // namespace kit
