// mkinstaller list, extract and verify (see inspect.h).

#include "packer/inspect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/core.h>

#include "format/payload.h"
#include "packer/error.h"
#include "packer/files.h"

namespace kit {
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Inspection
// ---------------------------------------------------------------------------

namespace {

// The stub is read whole to look for its product texts; beyond this it is
// only described by its size.
constexpr uint64_t STUB_SCAN_MAX = 16u << 20;

// ELF header fields (the same offsets in 32- and 64-bit files).
constexpr size_t ELF_DATA_AT = 5;  // 1: little-endian, 2: big-endian
constexpr size_t ELF_MACHINE_AT = 18;
constexpr uint16_t EM_X86_64 = 62;
constexpr uint16_t EM_AARCH64 = 183;

// The target of a program by its executable header, or "" for none known.
std::string program_target(std::span<const uint8_t> head) {
  if (head.size() >= 2 && head[0] == 'M' && head[1] == 'Z') return "MS-DOS";
  static constexpr uint8_t ELF_MAGIC[] = {0x7F, 'E', 'L', 'F'};
  if (head.size() < ELF_MACHINE_AT + 2 || !std::equal(ELF_MAGIC, ELF_MAGIC + 4, head.begin()))
    return "";
  uint16_t machine = load_le16(head.data() + ELF_MACHINE_AT);
  if (head[ELF_DATA_AT] == 2) machine = uint16_t(machine >> 8 | machine << 8);
  if (machine == EM_X86_64) return "Linux x86-64";
  if (machine == EM_AARCH64) return "Linux aarch64";
  return fmt::format("ELF machine {}", machine);
}

StubInfo inspect_stub(const ByteSource& source, uint64_t bytes) {
  StubInfo info;
  info.bytes = bytes;
  std::vector<uint8_t> head(std::min(bytes, STUB_SCAN_MAX));
  source.read(0, head);
  info.mz = head.size() >= 2 && head[0] == 'M' && head[1] == 'Z';
  if (info.mz) {
    try {
      info.image_end = mz_image_end(head, source.label());
    } catch (const Error& e) {
      info.header_problem = e.what();
    }
  }
  info.texts = find_product_text(head);
  info.kit = info.texts.has_value();
  info.target = program_target(head);
  return info;
}

}  // namespace

std::string StubInfo::describe() const {
  if (bytes == 0) return "no program at all";
  if (kit)
    return target.empty() ? "the kit's installer text block, in a program of unknown format"
                          : "the kit's installer program for " + target;
  if (target.empty()) return "an unknown program (no MZ or ELF header)";
  return "an unknown program (" + target + ")";
}

Inspection inspect_installer(const ByteSource& source) {
  Inspection in;
  in.payload = read_payload(source);
  in.stub = inspect_stub(source, in.payload.first_entry_offset);
  in.streams.resize(in.payload.entries.size());
  bool marker_seen = false;
  for (size_t i = 0; i < in.payload.entries.size(); ++i) {
    const PayloadEntry& e = in.payload.entries[i];
    if (e.kind == ENTRY_KEEP || e.kind == ENTRY_REPLACE) {
      ++in.sections;
      marker_seen = true;
    }
    if (e.kind == ENTRY_DIR) ++in.directories;
    if (e.kind != ENTRY_FILE) continue;
    // Entries before the first marker form a replace section of their own.
    if (!marker_seen) {
      ++in.sections;
      marker_seen = true;
    }
    ++in.files;
    in.streams[i] = check_stream(source, e);
    if (!in.streams[i].ok()) ++in.damaged;
    in.bytes_expanded += in.streams[i].expanded_bytes;
    in.bytes_packed += e.size;
  }
  if (in.payload.info) in.payload_crc = payload_crc(source, in.payload);
  return in;
}

// ---------------------------------------------------------------------------
// verify
// ---------------------------------------------------------------------------

VerifyReport verify_installer(const ByteSource& source) {
  VerifyReport r;
  r.inspection = inspect_installer(source);
  const Inspection& in = r.inspection;
  const std::string& label = source.label();
  for (const auto& pr : in.payload.problems)
    (pr.error ? r.errors : r.warnings)
        .push_back(fmt::format("{}: entry at offset {}: {}", label, pr.offset, pr.message));
  for (size_t i = 0; i < in.payload.entries.size(); ++i)
    if (!in.streams[i].ok())
      r.errors.push_back(fmt::format("{}: {}: {}", label, in.payload.entries[i].describe(),
                                     in.streams[i].problem));
  // Last: the check of everything at once, after those that name the place.
  if (!in.payload_crc_ok())
    r.errors.push_back(fmt::format(
        "{}: the payload's CRC-32 is {:08X}, but its payload info record at offset {} says {:08X}: "
        "bytes between offsets {} and {} were changed",
        label, *in.payload_crc, in.payload.info->offset, in.payload.info->crc,
        in.payload.info->offset + ENTRY_RECORD_BYTES, in.payload.file_size - TRAILER_BYTES));
  if (!in.stub.header_problem.empty())
    r.warnings.push_back(in.stub.header_problem);
  else if (in.stub.image_end && *in.stub.image_end != in.stub.bytes)
    r.warnings.push_back(fmt::format(
        "{}: the MZ header says the program image ends at offset {}, but the payload starts at {}",
        label, *in.stub.image_end, in.stub.bytes));
  if (in.payload.entries.empty())
    r.warnings.push_back(
        fmt::format("{}: the payload is empty; the installer installs nothing", label));
  if (!in.stub.kit)
    r.warnings.push_back(
        fmt::format("{}: the program in front of the payload is {}, not one of the kit's installer "
                    "programs: running the file runs it",
                    label, in.stub.describe()));
  return r;
}

// ---------------------------------------------------------------------------
// extract
// ---------------------------------------------------------------------------

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::vector<std::string> split_dos(const std::string& path) {
  std::vector<std::string> parts;
  if (path == ".") return parts;
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    parts.push_back(path.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// Opens (creating it when `create`) the directory `dos_path` below root, one
// component at a time, never following a symbolic link.
Fd open_below(int root, const std::string& dos_path, bool create, const fs::path& dir) {
  Fd cur(::dup(root));
  std::string host_path;
  for (const std::string& part : split_dos(dos_path)) {
    host_path += (host_path.empty() ? "" : "/") + part;
    if (create && ::mkdirat(cur.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
      throw Error(fmt::format("{}: cannot create directory: {}", (dir / host_path).string(),
                              std::strerror(errno)));
    int fd = ::openat(cur.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      throw Error(fmt::format("{}: cannot open directory (a symbolic link or not a directory?): {}",
                              (dir / host_path).string(), std::strerror(errno)));
    cur = Fd(fd);
  }
  return cur;
}

}  // namespace

namespace {

// A new file under the installer's temporary name in a directory, written
// and then moved over its final name (renameat replaces whatever had the
// name without opening it); removed again if it is not.
class TempBelow {
 public:
  TempBelow(int dir, const fs::path& final_path) : dir_(dir), final_(final_path) {
    ::unlinkat(dir_, NAME, 0);  // one left by an interrupted run
    fd_ = ::openat(dir_, NAME, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0)
      throw Error(fmt::format("{}: cannot create: {}", final_.string(), std::strerror(errno)));
  }
  ~TempBelow() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlinkat(dir_, NAME, 0);
  }
  TempBelow(const TempBelow&) = delete;
  TempBelow& operator=(const TempBelow&) = delete;

  int fd() const { return fd_; }

  void commit(const std::string& name) {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0)
      throw Error(fmt::format("{}: write error: {}", final_.string(), std::strerror(errno)));
    if (::renameat(dir_, NAME, dir_, name.c_str()) != 0)
      throw Error(fmt::format("{}: cannot replace: {}", final_.string(), std::strerror(errno)));
    committed_ = true;
  }

 private:
  static constexpr const char* NAME = TEMP_NAME;  // no stored name is this (NAME_RESERVED)
  int dir_;
  fs::path final_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace

ExtractSummary extract_installer(const ByteSource& source, const fs::path& dir,
                                 const std::function<void(const std::string&)>& warning) {
  auto warn = [&](const std::string& w) {
    if (warning) warning(w);
  };
  const std::string& label = source.label();

  // Everything is checked, every stream decoded once, before anything is
  // written: by verify itself, so that the two refuse and warn alike.
  VerifyReport report = verify_installer(source);
  for (const auto& w : report.warnings) warn(w);
  if (!report.errors.empty()) throw Error(report.errors);
  const Inspection& in = report.inspection;

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw Error(fmt::format("{}: cannot create: {}", dir.string(), ec.message()));
  Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0)
    throw Error(fmt::format("{}: cannot open: {}", dir.string(), std::strerror(errno)));

  const mode_t umask_now = ::umask(0);
  ::umask(umask_now);
  ExtractSummary summary;
  Fd target;
  for (const PayloadEntry& e : in.payload.entries) {
    if (e.kind == ENTRY_DIR) {
      target = open_below(root.get(), e.name, true, dir);
      continue;
    }
    if (e.kind != ENTRY_FILE) continue;

    fs::path host = dir;
    for (const auto& part : split_dos(e.path())) host /= part;
    // What has the name is looked at, never opened: a non-empty file of a
    // keep section is kept, as the installer keeps it; anything else (a
    // file, a symbolic link, a FIFO, a second hard link) is replaced by the
    // new file once it is complete, never written through.
    struct stat st {};
    const bool exists = ::fstatat(target.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(st.st_mode))
      throw Error(fmt::format("{}: cannot create: a directory is in the way", host.string()));
    if (e.keep && exists && S_ISREG(st.st_mode) && st.st_size > 0) {
      ++summary.kept;  // the installer keeps a non-empty file of a keep section
      continue;
    }
    TempBelow temp(target.get(), host);
    int out = temp.fd();
    std::string write_error;
    StreamCheck s = check_stream(source, e, [&](std::span<const uint8_t> bytes) {
      if (int err = write_all(out, bytes)) {
        write_error = std::strerror(err);
        return false;
      }
      return true;
    });
    if (!write_error.empty())
      throw Error(fmt::format("{}: write error: {}", host.string(), write_error));
    if (!s.ok()) throw Error(fmt::format("{}: {}: {}", label, e.describe(), s.problem));
    // The stored permission bits, as the umask allows (the reader has made
    // sure they are no more than 0777); without a record, a new file's.
    const mode_t mode = e.info ? mode_t(e.info->mode & FILE_INFO_MODE_MASK) : mode_t(0666);
    if (::fchmod(out, mode & ~umask_now) != 0)
      warn(fmt::format("{}: cannot set the mode: {}", host.string(), std::strerror(errno)));
    if (!dos_stamp_problem(e.stamp)) {
      struct timespec times[2];
      times[0].tv_sec = times[1].tv_sec = time_from_dos_stamp(e.stamp);
      times[0].tv_nsec = times[1].tv_nsec = 0;
      if (::futimens(out, times) != 0)
        warn(fmt::format("{}: cannot set the time: {}", host.string(), std::strerror(errno)));
    }
    temp.commit(e.name);
    ++summary.files;
    summary.bytes += s.expanded_bytes;
  }
  return summary;
}

}  // namespace kit
