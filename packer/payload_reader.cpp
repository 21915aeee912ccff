// The strict payload reader and the stream check.

#include "packer/payload_reader.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include <fmt/core.h>

#include "decompress/expand.h"
#include "format/crc32.h"
#include "format/stream.h"
#include "packer/dual_stub.h"
#include "packer/error.h"
#include "packer/stub.h"

namespace kit {

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

std::string PayloadEntry::path() const {
  if (dir.empty() || dir == ".") return name;
  return dir + "\\" + name;
}

std::string PayloadEntry::describe() const {
  if (kind == ENTRY_FILE) return fmt::format("file {} at offset {}", path(), offset);
  if (kind == ENTRY_DIR) return fmt::format("directory {} at offset {}", name, offset);
  return fmt::format("{} at offset {}", entry_kind_words(kind).phrase, offset);
}

// ---------------------------------------------------------------------------
// The walk
// ---------------------------------------------------------------------------

namespace {

// Why the structure of the file is refused, before the file's name is put
// in front. `at_start`: the very first thing read (the size, the trailer,
// the first record) is wrong, so the file is most likely no installer at
// all rather than a damaged one.
struct Refusal {
  std::string reason;
  bool at_start = false;
};

[[noreturn]] void refuse_entry(uint64_t offset, const std::string& what, bool at_start) {
  throw Refusal{fmt::format("entry at offset {}: {}", offset, what), at_start};
}

// The file's size, within what an installer can be.
uint64_t checked_size(const ByteSource& source) {
  uint64_t size = source.size();
  if (size < TRAILER_BYTES)
    throw Refusal{
        fmt::format("{} bytes is too short to hold a payload (the trailer alone is 4)", size),
        true};
  if (size > INSTALLER_SIZE_MAX)
    throw Refusal{fmt::format("{} bytes; an installer cannot be larger than {} bytes (it counts "
                              "positions in signed 32 bits)",
                              size, INSTALLER_SIZE_MAX),
                  true};
  return size;
}

// The program in front of the payload is read this far at most when it is
// searched for its product text block.
constexpr uint64_t PROGRAM_SCAN_MAX = uint64_t(16) << 20;

// Whether the 26 bytes are a payload info record by kind and magic (its
// other fields are checked where the walk meets it).
bool looks_like_payload_info(const EntryRecord& r) {
  return entry_u16(&r, ENTRY_KIND_AT) == ENTRY_PAYLOAD_INFO &&
         std::memcmp(r.bytes + PAYLOAD_INFO_MAGIC_AT, PAYLOAD_INFO_MAGIC, 4) == 0;
}

// Where the program in front says that its payload starts (0: it does not
// say). The two programs of a dos+windows file must say the same: each
// installer looks for its payload where its own program says.
uint64_t named_payload_offset(std::span<const uint8_t> head) {
  const auto texts = program_texts(head);
  std::optional<uint64_t> named;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (!texts[i]) continue;
    if (named && *named != texts[i]->payload_offset)
      throw Refusal{
          fmt::format("its MS-DOS program says that the payload starts at offset {}, "
                      "its Windows program at {}",
                      *named, texts[i]->payload_offset)};
    named = texts[i]->payload_offset;
  }
  return named.value_or(0);
}

// Where the payload starts.
struct Location {
  uint64_t first = 0;  // the first record's offset, by the trailer
  uint64_t named = 0;  // ... by the program's payload_offset (0: not named)
};

// The first record's offset, from the trailer, checked against the
// program's payload_offset when that names a payload info record: then the
// file is known to be one of the kit's installers, and a file of another
// length than the record's, or a trailer that points elsewhere, is named as
// exactly that. Fills in `where` as it goes, so that a refusal can tell
// whether the program named its payload.
void locate_payload(const ByteSource& source, uint64_t file_size, Location& where) {
  const uint64_t trailer_at = file_size - TRAILER_BYTES;
  uint8_t trailer[TRAILER_BYTES];
  source.read(trailer_at, trailer);
  const uint64_t first = load_le32(trailer);

  // The program lies in front of the first record; with no sound trailer,
  // anywhere near the start.
  std::vector<uint8_t> head(std::min(first <= trailer_at ? first : file_size, PROGRAM_SCAN_MAX));
  source.read(0, head);
  const uint64_t named = named_payload_offset(head);
  where.first = first;
  where.named = named;
  if (named != 0) {
    if (named + ENTRY_RECORD_BYTES > file_size)
      throw Refusal{
          fmt::format("the program says that the payload starts at offset {}, but "
                      "the file ends at {}: it is cut short",
                      named, file_size)};
    EntryRecord r;
    source.read(named, r.bytes);
    if (looks_like_payload_info(r)) {
      const uint64_t length = entry_u32(&r, PAYLOAD_INFO_LENGTH_AT);
      if (length != file_size)
        throw Refusal{
            fmt::format("the file has {} bytes, but its payload info record at offset {} says the "
                        "installer has {}: it is {} by {} bytes",
                        file_size, named, length, file_size < length ? "cut short" : "extended",
                        file_size < length ? length - file_size : file_size - length)};
      if (first != named)
        throw Refusal{
            fmt::format("bad trailer: it points at offset {}, but the payload starts "
                        "at {} (the program's payload offset)",
                        first, named)};
    }
  }
  if (first > trailer_at)
    throw Refusal{fmt::format("bad trailer: it points at offset {}, past the trailer itself at {}",
                              first, trailer_at),
                  true};
}

// The name field of a file or directory record, up to its NUL.
std::string record_name(const EntryRecord& r, const PayloadEntry& e) {
  const char* name_at = reinterpret_cast<const char*>(r.bytes + ENTRY_NAME_AT);
  const char* nul = static_cast<const char*>(std::memchr(name_at, 0, ENTRY_NAME_BYTES));
  if (!nul)
    refuse_entry(
        e.offset,
        fmt::format("the {} name '{}' has no NUL in its {} bytes", entry_kind_words(e.kind).phrase,
                    printable({name_at, ENTRY_NAME_BYTES}), int(ENTRY_NAME_BYTES)),
        false);
  return std::string(name_at, nul);
}

// Whether bytes [from, to) of the record are all zero.
bool zero_filled(const EntryRecord& r, size_t from, size_t to) {
  return std::all_of(r.bytes + from, r.bytes + to, [](uint8_t b) { return b == 0; });
}

// The fields of an ENTRY_PAYLOAD_INFO, which must be the first record.
PayloadInfo read_payload_info(const EntryRecord& r, const PayloadEntry& e, bool at_start) {
  if (!at_start)
    refuse_entry(e.offset, "a payload info record that is not the payload's first record", false);
  if (std::memcmp(r.bytes + PAYLOAD_INFO_MAGIC_AT, PAYLOAD_INFO_MAGIC, 4) != 0)
    refuse_entry(
        e.offset,
        fmt::format("payload info record: magic '{}', not '{}'",
                    printable({reinterpret_cast<const char*>(r.bytes) + PAYLOAD_INFO_MAGIC_AT, 4}),
                    PAYLOAD_INFO_MAGIC),
        at_start);
  uint16_t version = entry_u16(&r, PAYLOAD_INFO_VERSION_AT);
  if (version != PAYLOAD_INFO_VERSION)
    refuse_entry(e.offset,
                 fmt::format("payload info record: version {}; this mkinstaller reads version {}",
                             version, int(PAYLOAD_INFO_VERSION)),
                 false);
  uint16_t flags = entry_u16(&r, PAYLOAD_INFO_FLAGS_AT);
  if (flags != 0)
    refuse_entry(e.offset,
                 fmt::format("payload info record: flags 0x{:04X}; none is defined", flags), false);
  if (!zero_filled(r, PAYLOAD_INFO_CRC_AT + 4, ENTRY_RECORD_BYTES))
    refuse_entry(e.offset, "payload info record: its last 6 bytes are not zero", false);
  return {e.offset, entry_u32(&r, PAYLOAD_INFO_LENGTH_AT), entry_u32(&r, PAYLOAD_INFO_CRC_AT)};
}

// The fields of an ENTRY_FILE_INFO (whether a file record follows it is
// checked by the walk).
FileInfo read_file_info(const EntryRecord& r, const PayloadEntry& e) {
  FileInfo info{e.offset, entry_u32(&r, FILE_INFO_SIZE_AT), entry_u32(&r, FILE_INFO_CRC_AT),
                entry_u16(&r, FILE_INFO_MODE_AT)};
  if (info.mode > FILE_INFO_MODE_MASK)
    refuse_entry(
        e.offset,
        fmt::format("file info record: mode 0{:o} is more than permission bits (0777)", info.mode),
        false);
  if (!zero_filled(r, FILE_INFO_MODE_AT + 2, ENTRY_RECORD_BYTES))
    refuse_entry(e.offset, "file info record: its last 12 bytes are not zero", false);
  return info;
}

// The fields of the record `r` at e.offset by its kind, checked; returns
// how many bytes of data follow the record (`left` remain before the
// trailer). at_start: it is the payload's first record.
uint64_t read_fields(const EntryRecord& r, PayloadEntry& e, uint64_t left, bool at_start,
                     std::optional<PayloadInfo>& info) {
  switch (e.kind) {
    case ENTRY_KEEP:
    case ENTRY_REPLACE:
      // Markers have no name, stamp or data; their other fields are never read.
      return 0;
    // A temporary name of the installer is not refused here: LayoutWalk
    // names it as a layout problem, so that list can still show the file.
    case ENTRY_DIR: {
      e.name = record_name(r, e);
      NameCheck check = check_directory_path(e.name);
      if (!check.ok() && check.reason != NAME_RESERVED)
        refuse_entry(e.offset,
                     fmt::format("bad directory path '{}': {}", printable(e.name), check.message),
                     at_start);
      return 0;
    }
    case ENTRY_FILE: {
      e.name = record_name(r, e);
      NameCheck check = check_file_name(e.name);
      if (!check.ok() && check.reason != NAME_RESERVED)
        refuse_entry(e.offset,
                     fmt::format("bad file name '{}': {}", printable(e.name), check.message),
                     at_start);
      e.stamp = {entry_u16(&r, ENTRY_DATE_AT), entry_u16(&r, ENTRY_TIME_AT)};
      e.size = entry_u32(&r, ENTRY_SIZE_AT);
      if (e.size > left)
        refuse_entry(
            e.offset,
            fmt::format("file {}: its size {} reaches past the trailer ({} bytes are left)", e.name,
                        e.size, left),
            at_start);
      return e.size;
    }
    case ENTRY_PAYLOAD_INFO:
      info = read_payload_info(r, e, at_start);
      return 0;
    case ENTRY_FILE_INFO:
      e.info = read_file_info(r, e);
      return 0;
    default:
      refuse_entry(e.offset, fmt::format("unknown kind {}", e.kind), at_start);
  }
}

// The records one after another, as the installer reads them, up to the
// trailer: every record whole, every kind known and in its place, every
// name sound, every file's data inside the payload.
std::vector<PayloadEntry> read_records(const ByteSource& source, uint64_t first,
                                       uint64_t trailer_at, std::optional<PayloadInfo>& info) {
  std::vector<PayloadEntry> entries;
  uint64_t pos = first;
  while (pos < trailer_at) {
    const bool at_start = pos == first;
    if (trailer_at - pos < ENTRY_RECORD_BYTES)
      refuse_entry(pos,
                   fmt::format("only {} bytes are left before the trailer; a record needs {}",
                               trailer_at - pos, int(ENTRY_RECORD_BYTES)),
                   at_start);
    EntryRecord r;
    source.read(pos, r.bytes);
    PayloadEntry e;
    e.offset = pos;
    e.kind = entry_u16(&r, ENTRY_KIND_AT);
    pos += ENTRY_RECORD_BYTES;
    pos += read_fields(r, e, trailer_at - pos, at_start, info);

    // A file info record describes the record right after it, which must
    // be a file.
    if (!entries.empty() && entries.back().kind == ENTRY_FILE_INFO) {
      if (e.kind != ENTRY_FILE)
        refuse_entry(entries.back().offset,
                     fmt::format("a file info record followed by a {} at offset {} instead of a "
                                 "file record",
                                 entry_kind_words(e.kind).phrase, e.offset),
                     false);
      e.info = entries.back().info;
    }
    entries.push_back(std::move(e));
  }
  if (!entries.empty() && entries.back().kind == ENTRY_FILE_INFO)
    refuse_entry(entries.back().offset, "a file info record with no file record after it", false);
  return entries;
}

// Whether a file name, or a component of a directory path, is one of the
// installer's temporary names (the only reason the walk lets through).
bool names_temp_file(const PayloadEntry& e) {
  const NameCheck check =
      e.kind == ENTRY_FILE ? check_file_name(e.name) : check_directory_path(e.name);
  return check.reason == NAME_RESERVED;
}

// The sections and target directories as a fresh and an update installation
// follow them, and the order and naming rules of an installation, entry by
// entry: a marker switches the section, a directory entry the target
// directories, a file goes where they point.
class LayoutWalk {
 public:
  explicit LayoutWalk(Payload& p) : p_(p) {}

  // Fills in each entry's section and each file's directory.
  void run() {
    for (PayloadEntry& e : p_.entries) {
      if (e.kind == ENTRY_KEEP || e.kind == ENTRY_REPLACE) keep_ = e.kind == ENTRY_KEEP;
      e.keep = keep_;
      if ((e.kind == ENTRY_FILE || e.kind == ENTRY_DIR) && names_temp_file(e))
        problem(e.offset,
                fmt::format("{} {} has the name of a file the installer makes while it decodes "
                            "({}.*, {})",
                            entry_kind_words(e.kind).phrase, e.name, TEMP_BASE, CONFIG_TEMP_NAME),
                true);
      if (e.kind == ENTRY_DIR) enter(e);
      if (e.kind == ENTRY_FILE) place(e);
    }
  }

 private:
  void problem(uint64_t offset, std::string message, bool error) {
    p_.problems.push_back({offset, std::move(message), error});
  }

  // A directory entry: after its parent, and the target of the files that
  // follow (in an update installation only in a replace section).
  void enter(const PayloadEntry& e) {
    size_t cut = e.name.rfind('\\');
    if (cut != std::string::npos && !dirs_named_.contains(e.name.substr(0, cut)))
      problem(e.offset,
              fmt::format("directory {} comes before any entry for its parent {}", e.name,
                          e.name.substr(0, cut)),
              true);
    dirs_named_.insert(e.name);
    fresh_dir_ = e.name;
    have_dir_ = true;
    if (!keep_) {
      update_dir_ = e.name;
      have_update_dir_ = true;
    }
  }

  // A file: in a directory, the same for a fresh and an update installation,
  // with a real date and time, and (a warning) stored once.
  void place(PayloadEntry& e) {
    if (have_dir_) e.dir = fresh_dir_;
    if (!have_dir_)
      problem(e.offset,
              fmt::format("file {} comes before any directory entry: it has no target directory",
                          e.name),
              true);
    else if (!keep_ && (have_update_dir_ != have_dir_ || update_dir_ != fresh_dir_))
      problem(e.offset,
              fmt::format("file {}: an update installation would put it into {} instead of {} "
                          "(its replace section names no directory of its own before it)",
                          e.path(), have_update_dir_ ? update_dir_ : "no directory", fresh_dir_),
              true);
    if (auto why = dos_stamp_problem(e.stamp))
      problem(e.offset, fmt::format("file {}: {}", e.path(), *why), true);
    if (have_dir_) {
      // Sound, if odd: the installer writes both, in order, by the rules of
      // their sections (a later copy in a replace section wins; one in a
      // keep section is passed over once the first gave the file data).
      auto [it, fresh] = files_seen_.emplace(e.path(), e.offset);
      if (!fresh)
        problem(e.offset,
                fmt::format("file {} is stored twice (also at offset {}); the installer writes "
                            "both, in order",
                            e.path(), it->second),
                false);
    }
  }

  Payload& p_;
  bool keep_ = false;
  bool have_dir_ = false, have_update_dir_ = false;
  std::string fresh_dir_, update_dir_;  // the targets of a fresh and of an update installation
  std::set<std::string> dirs_named_{"."};
  std::map<std::string, uint64_t> files_seen_;
};

}  // namespace

Payload read_payload(const ByteSource& source) {
  Payload p;
  Location where;
  try {
    p.file_size = checked_size(source);
    locate_payload(source, p.file_size, where);
    p.first_entry_offset = where.first;
    p.entries = read_records(source, p.first_entry_offset, p.file_size - TRAILER_BYTES, p.info);
    // Found by the trailer rather than by the program: the same length check.
    if (p.info && p.info->length != p.file_size)
      throw Refusal{
          fmt::format("the file has {} bytes, but its payload info record at offset {} "
                      "says the installer has {}",
                      p.file_size, p.info->offset, p.info->length)};
  } catch (const Refusal& r) {
    // Refused at the first thing read: most likely some other file, unless
    // its program says where its payload is (then it is a damaged one).
    if (r.at_start && where.named == 0)
      throw Error(fmt::format("{}: not an installer ({})", source.label(), r.reason));
    throw Error(fmt::format("{}: {}", source.label(), r.reason));
  }
  LayoutWalk(p).run();
  return p;
}

uint32_t payload_crc(const ByteSource& source, const Payload& p) {
  return crc32_of_range(source, p.info->offset + ENTRY_RECORD_BYTES, p.file_size - TRAILER_BYTES);
}

// ---------------------------------------------------------------------------
// Stream check
// ---------------------------------------------------------------------------

namespace {

// The decoder's callbacks take no context; this is the one stream in flight.
struct Feed {
  const ByteSource* source = nullptr;
  uint64_t pos = 0;
  uint64_t left = 0;  // of the entry's bytes
  std::string read_error;
  const ExpandSink* sink = nullptr;
  bool sink_stopped = false;
  uint64_t expanded = 0;
  uint32_t crc = 0;
};
Feed feed;

// Hands out exactly the entry's bytes, then 0: what the installer does at
// the end of a file's data.
uint16_t read_entry(uint8_t* buffer, uint16_t* count) {
  if (!feed.read_error.empty() || feed.sink_stopped || feed.left == 0) return 0;
  uint16_t n = uint16_t(std::min<uint64_t>(*count, feed.left));
  try {
    feed.source->read(feed.pos, {buffer, n});
  } catch (const Error& e) {
    feed.read_error = e.what();
    return 0;
  }
  feed.pos += n;
  feed.left -= n;
  return n;
}

uint16_t write_entry(const uint8_t* buffer, uint16_t* count) {
  feed.expanded += *count;
  feed.crc = crc32_update(feed.crc, buffer, *count);
  if (feed.sink && *feed.sink && !feed.sink_stopped && *count > 0)
    if (!(*feed.sink)({buffer, *count})) feed.sink_stopped = true;
  return *count;
}

}  // namespace

StreamCheck check_stream(const ByteSource& source, const PayloadEntry& entry,
                         const ExpandSink& sink) {
  static std::unique_ptr<ExpandWork> work = std::make_unique<ExpandWork>();
  feed = Feed{};
  feed.source = &source;
  feed.pos = entry.data_offset();
  feed.left = entry.size;
  feed.sink = &sink;
  uint16_t result = expand_stream(read_entry, write_entry, work.get());
  uint8_t end = expand_stream_end(result, work.get());
  Feed done = std::move(feed);
  feed = Feed{};

  StreamCheck check;
  check.expanded_bytes = done.expanded;
  check.expanded_crc = done.crc;
  // The decoder refuses a first read of 4 bytes or fewer before it writes
  // anything, so the installer leaves such a file empty: whatever those
  // bytes are (the 4-byte stream of an empty file among them), they stand
  // for an empty file.
  check.too_short = result == EXPAND_SHORT_INPUT;
  if (!check.too_short) {
    uint8_t header[2];
    source.read(entry.data_offset(), header);
    check.literal_mode = header[0];
    check.dict_bits = header[1];
  }

  if (!done.read_error.empty())
    check.problem = done.read_error;
  else if (done.sink_stopped)
    check.problem = "the decoded bytes could not be written";
  else if (result == EXPAND_BAD_DICTIONARY)
    check.problem =
        fmt::format("bad stream header: dictionary size byte {} (4, 5 or 6)", check.dict_bits);
  else if (result == EXPAND_BAD_LITERAL_MODE)
    check.problem =
        fmt::format("bad stream header: literal mode byte {} (0 or 1)", check.literal_mode);
  else if (end == EXPAND_END_CODE_EARLY)
    check.problem = fmt::format(
        "the stream's end code comes before the end of its {} bytes (bytes follow it that are no "
        "part of the stream)",
        entry.size);
  else if (end == EXPAND_END_CUT)
    check.problem = fmt::format("the stream is cut short: no end code in its {} bytes", entry.size);
  else if (end != EXPAND_END_CODE && !check.too_short)
    check.problem = fmt::format("the decoder returned {}", result);
  // What the file's integrity record says it decodes to.
  else if (entry.info && check.expanded_bytes != entry.info->size)
    check.problem =
        fmt::format("it decodes to {} bytes, but its file info record at offset {} says {}",
                    check.expanded_bytes, entry.info->offset, entry.info->size);
  else if (entry.info && check.expanded_crc != entry.info->crc)
    check.problem = fmt::format(
        "the decoded bytes have CRC-32 {:08X}, but its file info record at offset {} says {:08X}",
        check.expanded_crc, entry.info->offset, entry.info->crc);
  return check;
}

}  // namespace kit
