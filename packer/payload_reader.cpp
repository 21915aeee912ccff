// The strict payload reader and the stream check.

#include "packer/payload_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include <fmt/core.h>

#include "decompress/expand.h"
#include "packer/error.h"

namespace kit {

// ---------------------------------------------------------------------------
// Sources
// ---------------------------------------------------------------------------

void MemorySource::read(uint64_t offset, std::span<uint8_t> out) const {
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset)
    throw Error(fmt::format("{}: read past the end of the file at offset {}", label_, offset));
  if (out.empty()) return;  // memcpy wants real pointers even for 0 bytes
  std::memcpy(out.data(), bytes_.data() + offset, out.size());
}

FileSource::FileSource(const std::string& path) : label_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw Error(fmt::format("{}: cannot open: {}", path, std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    int e = errno;
    ::close(fd_);
    throw Error(fmt::format("{}: cannot stat: {}", path, std::strerror(e)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw Error(fmt::format("{}: not a regular file", path));
  }
  size_ = uint64_t(st.st_size);
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

void FileSource::read(uint64_t offset, std::span<uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw Error(fmt::format("{}: read error at offset {}: {}", label_, offset + done,
                              std::strerror(errno)));
    if (n == 0)
      throw Error(fmt::format("{}: the file ended at offset {} (it shrank while being read)",
                              label_, offset + done));
    done += size_t(n);
  }
}

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

namespace {

const char* kind_word(uint16_t kind) {
  switch (kind) {
    case ENTRY_FILE:
      return "file";
    case ENTRY_DIR:
      return "directory";
    case ENTRY_KEEP:
      return "keep marker";
    case ENTRY_REPLACE:
      return "replace marker";
    default:
      return "entry";
  }
}

}  // namespace

std::string PayloadEntry::path() const {
  if (dir.empty() || dir == ".") return name;
  return dir + "\\" + name;
}

std::string PayloadEntry::describe() const {
  if (kind == ENTRY_FILE) return fmt::format("file {} at offset {}", path(), offset);
  if (kind == ENTRY_DIR) return fmt::format("directory {} at offset {}", name, offset);
  return fmt::format("{} at offset {}", kind_word(kind), offset);
}

// ---------------------------------------------------------------------------
// The walk
// ---------------------------------------------------------------------------

Payload read_payload(const ByteSource& source) {
  const std::string& label = source.label();
  Payload p;
  p.file_size = source.size();
  if (p.file_size < TRAILER_BYTES)
    throw Error(fmt::format("{}: {} bytes is too short to hold a payload (the trailer alone is 4)",
                            label, p.file_size));
  if (p.file_size > INSTALLER_SIZE_MAX)
    throw Error(
        fmt::format("{}: {} bytes; an installer cannot be larger than {} bytes (it counts "
                    "positions in signed 32 bits)",
                    label, p.file_size, INSTALLER_SIZE_MAX));

  const uint64_t trailer_at = p.file_size - TRAILER_BYTES;
  uint8_t trailer[TRAILER_BYTES];
  source.read(trailer_at, trailer);
  p.first_entry_offset = uint64_t(trailer[0]) | uint64_t(trailer[1]) << 8 |
                         uint64_t(trailer[2]) << 16 | uint64_t(trailer[3]) << 24;
  if (p.first_entry_offset > trailer_at)
    throw Error(
        fmt::format("{}: bad trailer: it points at offset {}, past the trailer itself at {}", label,
                    p.first_entry_offset, trailer_at));

  auto fail = [&](uint64_t offset, const std::string& what) {
    throw Error(fmt::format("{}: entry at offset {}: {}", label, offset, what));
  };

  bool keep = false;
  bool have_dir = false, have_update_dir = false;
  std::string fresh_dir, update_dir;  // the targets of a fresh and of an update installation
  std::set<std::string> dirs_named{"."};
  std::map<std::string, uint64_t> files_seen;
  auto problem = [&](uint64_t offset, std::string message, bool breaks_fresh) {
    p.problems.push_back({offset, std::move(message), breaks_fresh});
  };

  uint64_t pos = p.first_entry_offset;
  while (pos < trailer_at) {
    if (trailer_at - pos < ENTRY_RECORD_BYTES)
      fail(pos, fmt::format("only {} bytes are left before the trailer; a record needs {}",
                            trailer_at - pos, int(ENTRY_RECORD_BYTES)));
    EntryRecord r;
    source.read(pos, r.bytes);
    PayloadEntry e;
    e.offset = pos;
    e.kind = entry_u16(&r, ENTRY_KIND_AT);
    e.keep = keep;
    pos += ENTRY_RECORD_BYTES;

    if (e.kind == ENTRY_KEEP || e.kind == ENTRY_REPLACE) {
      // Markers have no name, stamp or data; their other fields are never read.
      keep = e.kind == ENTRY_KEEP;
      e.keep = keep;
      p.entries.push_back(std::move(e));
      continue;
    }
    if (e.kind != ENTRY_FILE && e.kind != ENTRY_DIR)
      fail(e.offset, fmt::format("unknown kind {}", e.kind));

    const char* name_at = reinterpret_cast<const char*>(r.bytes + ENTRY_NAME_AT);
    const char* nul = static_cast<const char*>(std::memchr(name_at, 0, ENTRY_NAME_BYTES));
    if (!nul)
      fail(e.offset, fmt::format("the {} name '{}' has no NUL in its {} bytes", kind_word(e.kind),
                                 printable({name_at, ENTRY_NAME_BYTES}), int(ENTRY_NAME_BYTES)));
    e.name.assign(name_at, nul);

    if (e.kind == ENTRY_DIR) {
      if (auto why = dos_dir_path_problem(e.name))
        fail(e.offset, fmt::format("bad directory path '{}': {}", printable(e.name), *why));
      size_t cut = e.name.rfind('\\');
      if (cut != std::string::npos && !dirs_named.contains(e.name.substr(0, cut)))
        problem(e.offset,
                fmt::format("directory {} comes before any entry for its parent {}", e.name,
                            e.name.substr(0, cut)),
                true);
      dirs_named.insert(e.name);
      fresh_dir = e.name;
      have_dir = true;
      if (!keep) {
        update_dir = e.name;
        have_update_dir = true;
      }
      p.entries.push_back(std::move(e));
      continue;
    }

    // ENTRY_FILE
    if (auto why = dos_name_problem(e.name))
      fail(e.offset, fmt::format("bad file name '{}': {}", printable(e.name), *why));
    e.stamp = {entry_u16(&r, ENTRY_DATE_AT), entry_u16(&r, ENTRY_TIME_AT)};
    e.size = entry_u32(&r, ENTRY_SIZE_AT);
    if (e.size > trailer_at - pos)
      fail(e.offset,
           fmt::format("file {}: its size {} reaches past the trailer ({} bytes are left)", e.name,
                       e.size, trailer_at - pos));
    pos += e.size;

    if (have_dir) e.dir = fresh_dir;
    if (!have_dir)
      problem(e.offset,
              fmt::format("file {} comes before any directory entry: it has no target directory",
                          e.name),
              true);
    else if (!keep && (have_update_dir != have_dir || update_dir != fresh_dir))
      problem(e.offset,
              fmt::format("file {}: an update installation would put it into {} instead of {} "
                          "(its replace section names no directory of its own before it)",
                          e.path(), have_update_dir ? update_dir : "no directory", fresh_dir),
              false);
    if (auto why = dos_stamp_problem(e.stamp))
      problem(e.offset, fmt::format("file {}: {}", e.path(), *why), false);
    if (have_dir) {
      auto [it, fresh] = files_seen.emplace(e.path(), e.offset);
      if (!fresh)
        problem(e.offset,
                fmt::format("file {} is stored twice (also at offset {})", e.path(), it->second),
                false);
    }
    p.entries.push_back(std::move(e));
  }
  return p;
}

// ---------------------------------------------------------------------------
// Stream check
// ---------------------------------------------------------------------------

namespace {

// Zero bytes handed to the decoder after the entry's last byte. A sound
// stream has its end code complete by then, and the decoder stops without
// asking again (spare bytes after the end code change nothing). A stream cut
// short goes on decoding: zero bits never form the end code (its last 8 bits
// are ones), so the decoder turns the padding into output until it runs dry
// and asks again. 8 bytes complete any token, the longest being 30 bits.
constexpr uint16_t END_PROBE_BYTES = 8;

// The decoder's callbacks take no context; this is the one stream in flight.
struct Feed {
  const ByteSource* source = nullptr;
  uint64_t pos = 0;
  uint64_t left = 0;         // of the entry's bytes
  bool probed = false;       // the decoder asked for input after the last byte
  bool asked_again = false;  // ... and again after the probe
  std::string read_error;
  const ExpandSink* sink = nullptr;
  bool sink_stopped = false;
  uint64_t expanded = 0;
};
Feed feed;

uint16_t read_entry(uint8_t* buffer, uint16_t* count) {
  if (!feed.read_error.empty() || feed.sink_stopped) return 0;
  if (feed.left > 0) {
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
  if (!feed.probed) {
    feed.probed = true;
    std::memset(buffer, 0, END_PROBE_BYTES);
    return END_PROBE_BYTES;
  }
  feed.asked_again = true;
  return 0;
}

uint16_t write_entry(const uint8_t* buffer, uint16_t* count) {
  feed.expanded += *count;
  if (feed.sink && *feed.sink && !feed.sink_stopped && *count > 0)
    if (!(*feed.sink)({buffer, *count})) feed.sink_stopped = true;
  return *count;
}

}  // namespace

StreamCheck check_stream(const ByteSource& source, const PayloadEntry& entry,
                         const ExpandSink& sink) {
  StreamCheck check;
  if (entry.size <= 4) return check;  // an empty file

  static std::unique_ptr<ExpandWork> work = std::make_unique<ExpandWork>();
  feed = Feed{};
  feed.source = &source;
  feed.pos = entry.data_offset();
  feed.left = entry.size;
  feed.sink = &sink;
  uint16_t result = expand_stream(read_entry, write_entry, work.get());
  Feed done = std::move(feed);
  feed = Feed{};

  uint8_t header[2];
  source.read(entry.data_offset(), header);
  check.literal_mode = header[0];
  check.dict_bits = header[1];
  check.expanded_bytes = done.expanded;

  // A sound stream takes nothing from the probe but the end code's last
  // bits, so its output and count are exact. A stream cut short turns the
  // probe into output too; it fails below, and callers that write files
  // check every stream before they write any (extract).
  if (!done.read_error.empty())
    check.problem = done.read_error;
  else if (done.sink_stopped)
    check.problem = "the decoded bytes could not be written";
  else if (result == EXPAND_BAD_DICTIONARY)
    check.problem =
        fmt::format("bad stream header: dictionary size byte {} (4, 5 or 6)", header[1]);
  else if (result == EXPAND_BAD_LITERAL_MODE)
    check.problem = fmt::format("bad stream header: literal mode byte {} (0 or 1)", header[0]);
  else if (result != EXPAND_OK && result != EXPAND_ABORTED)
    check.problem = fmt::format("the decoder returned {}", result);
  else if (!done.probed)
    check.problem = fmt::format(
        "the stream's end code comes before the end of its {} bytes (bytes follow it that are no "
        "part of the stream)",
        entry.size);
  else if (done.asked_again || result == EXPAND_ABORTED)
    check.problem = fmt::format("the stream is cut short: no end code in its {} bytes", entry.size);
  return check;
}

}  // namespace kit
