// mkinstaller extract: an installer's files laid out in a directory as a
// fresh installation would lay them out, without running it (see
// inspect.h). Nothing is written before verify_installer has passed the
// whole installer; every directory and file is opened below the target
// directory one component at a time, never through a symbolic link.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/core.h>

#include "format/names.h"
#include "format/payload.h"
#include "packer/error.h"
#include "packer/files.h"
#include "packer/inspect.h"

namespace kit {
namespace fs = std::filesystem;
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

// The stages of an extraction, entry by entry: a directory entry opens (and
// creates) its directory below the root, where the files after it go; a
// file is kept (a non-empty file of a keep section, as the installer keeps
// it) or decoded under the temporary name, given its mode and time, and
// moved over its name.
class Extractor {
 public:
  Extractor(const ByteSource& source, const fs::path& dir,
            const std::function<void(const std::string&)>& warning)
      : source_(source), dir_(dir), warning_(warning) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw Error(fmt::format("{}: cannot create: {}", dir.string(), ec.message()));
    root_ = Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root_.get() < 0)
      throw Error(fmt::format("{}: cannot open: {}", dir.string(), std::strerror(errno)));
    umask_ = ::umask(0);
    ::umask(umask_);
  }

  void enter(const PayloadEntry& dir_entry) {
    target_ = open_below(root_.get(), dir_entry.name, true, dir_);
  }

  void place(const PayloadEntry& e) {
    fs::path host = dir_;
    for (const auto& part : split_dos(e.path())) host /= part;
    if (kept(e, host)) {
      ++summary.kept;
      return;
    }
    TempBelow temp(target_.get(), host);
    const uint64_t bytes = decode(e, temp.fd(), host);
    finish(e, temp.fd(), host);
    temp.commit(e.name);
    ++summary.files;
    summary.bytes += bytes;
  }

  ExtractSummary summary;

 private:
  void warn(const std::string& w) const {
    if (warning_) warning_(w);
  }

  // What has the name is looked at, never opened: a non-empty file of a
  // keep section is kept, as the installer keeps it; anything else (a
  // file, a symbolic link, a FIFO, a second hard link) is replaced by the
  // new file once it is complete, never written through.
  bool kept(const PayloadEntry& e, const fs::path& host) const {
    struct stat st {};
    const bool exists = ::fstatat(target_.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(st.st_mode))
      throw Error(fmt::format("{}: cannot create: a directory is in the way", host.string()));
    return e.keep && exists && S_ISREG(st.st_mode) && st.st_size > 0;
  }

  // The file's stream, decoded into `out`; returns the bytes written.
  uint64_t decode(const PayloadEntry& e, int out, const fs::path& host) const {
    std::string write_error;
    StreamCheck s = check_stream(source_, e, [&](std::span<const uint8_t> bytes) {
      if (int err = write_all(out, bytes)) {
        write_error = std::strerror(err);
        return false;
      }
      return true;
    });
    if (!write_error.empty())
      throw Error(fmt::format("{}: write error: {}", host.string(), write_error));
    if (!s.ok()) throw Error(fmt::format("{}: {}: {}", source_.label(), e.describe(), s.problem));
    return s.expanded_bytes;
  }

  // The stored permission bits, as the umask allows (the reader has made
  // sure they are no more than 0777; without a record, a new file's), and
  // the stored time. A failure is a warning: the data is there.
  void finish(const PayloadEntry& e, int out, const fs::path& host) const {
    const mode_t mode = e.info ? mode_t(e.info->mode & FILE_INFO_MODE_MASK) : mode_t(0666);
    if (::fchmod(out, mode & ~umask_) != 0)
      warn(fmt::format("{}: cannot set the mode: {}", host.string(), std::strerror(errno)));
    if (!dos_stamp_problem(e.stamp)) {
      struct timespec times[2];
      times[0].tv_sec = times[1].tv_sec = time_from_dos_stamp(e.stamp);
      times[0].tv_nsec = times[1].tv_nsec = 0;
      if (::futimens(out, times) != 0)
        warn(fmt::format("{}: cannot set the time: {}", host.string(), std::strerror(errno)));
    }
  }

  const ByteSource& source_;
  const fs::path& dir_;
  const std::function<void(const std::string&)>& warning_;
  Fd root_;
  Fd target_;  // the directory of the last directory entry
  mode_t umask_ = 0;
};

}  // namespace

ExtractSummary extract_installer(const ByteSource& source, const fs::path& dir,
                                 const std::function<void(const std::string&)>& warning) {
  // Everything is checked, every stream decoded once, before anything is
  // written: by verify itself, so that the two refuse and warn alike. Which
  // program is in front does not matter here: extract runs none.
  VerifyReport report = verify_installer(source, {});
  if (warning)
    for (const auto& w : report.warnings) warning(w);
  if (!report.errors.empty()) throw Error(report.errors);

  Extractor extractor(source, dir, warning);
  for (const PayloadEntry& e : report.inspection.payload.entries) {
    if (e.kind == ENTRY_DIR) extractor.enter(e);
    if (e.kind == ENTRY_FILE) extractor.place(e);
  }
  return extractor.summary;
}

}  // namespace kit
