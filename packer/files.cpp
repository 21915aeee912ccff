// Input and output files in one pass (see files.h).

#include "packer/files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include <fmt/core.h>

#include "packer/error.h"

namespace kit {

// ---------------------------------------------------------------------------
// Loops
// ---------------------------------------------------------------------------

int write_all(int fd, std::span<const uint8_t> bytes, std::optional<uint64_t> offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    const uint8_t* from = bytes.data() + done;
    const size_t count = bytes.size() - done;
    ssize_t n =
        offset ? ::pwrite(fd, from, count, off_t(*offset + done)) : ::write(fd, from, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += size_t(n);
  }
  return 0;
}

size_t read_all_at(int fd, std::span<uint8_t> bytes, uint64_t offset, int* error) {
  *error = 0;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *error = errno;
    if (n <= 0) break;
    done += size_t(n);
  }
  return done;
}

// ---------------------------------------------------------------------------
// InputFile
// ---------------------------------------------------------------------------

FileIdentity identity_of(const struct stat& st) {
  return {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
          int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)};
}

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "a regular file";
}

Error changed(const std::filesystem::path& path, const std::string& how = {}) {
  return Error(fmt::format("{} changed while it was being packed{}", path.string(), how));
}

}  // namespace

InputFile::InputFile(const std::filesystem::path& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw Error(fmt::format("{}: cannot open: {}", path.string(), std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    int e = errno;
    ::close(fd_);
    throw Error(fmt::format("{}: cannot stat: {}", path.string(), std::strerror(e)));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd_);
    throw Error(fmt::format("{}: read error: {}", path.string(), std::strerror(EISDIR)));
  }
  regular_ = S_ISREG(st.st_mode);
  size_ = regular_ ? uint64_t(st.st_size) : 0;
}

InputFile::InputFile(const std::filesystem::path& path, const FileIdentity& expected)
    : path_(path), expected_(expected) {
  // O_NONBLOCK: an open that would wait (a FIFO without a writer) returns
  // at once; the checks below then refuse what was opened.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) {
    if (errno == ELOOP || errno == ENOENT || errno == ENXIO)
      throw changed(path, errno == ELOOP ? " (it is a symbolic link now)" : " (it is gone)");
    throw Error(fmt::format("{}: cannot open: {}", path.string(), std::strerror(errno)));
  }
  struct stat st {};
  const bool stat_ok = ::fstat(fd_, &st) == 0;
  const int e = errno;
  if (!stat_ok || !S_ISREG(st.st_mode) || identity_of(st) != expected) {
    ::close(fd_);
    fd_ = -1;
    if (!stat_ok) throw Error(fmt::format("{}: cannot stat: {}", path.string(), std::strerror(e)));
    if (!S_ISREG(st.st_mode))
      throw changed(path, fmt::format(" (it is {} now)", kind_of(st.st_mode)));
    throw changed(path);
  }
  // Reads of a regular file never wait anyway; the flag goes for clarity.
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  regular_ = true;
  size_ = expected.size;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

size_t InputFile::read(std::span<uint8_t> out) {
  for (;;) {
    ssize_t n = ::read(fd_, out.data(), out.size());
    if (n >= 0) return size_t(n);
    if (errno != EINTR)
      throw Error(fmt::format("{}: read error: {}", path_.string(), std::strerror(errno)));
  }
}

void InputFile::check_unchanged(uint64_t bytes_read) const {
  if (!expected_) return;
  struct stat open_file {
  }, named{};
  if (::fstat(fd_, &open_file) != 0 || identity_of(open_file) != *expected_ ||
      bytes_read != expected_->size)
    throw changed(path_);
  if (::lstat(path_.c_str(), &named) != 0 || identity_of(named) != *expected_)
    throw changed(path_, " (another file has its name now)");
}

// ---------------------------------------------------------------------------
// Temporaries removed when a signal ends the program
// ---------------------------------------------------------------------------

namespace {

// The names of the temporary files that exist now, for the handler of
// SIGINT, SIGTERM and SIGHUP to remove before the signal ends the program as
// it would have without the handler. The handler takes no lock: a slot's
// name is written before the slot is marked used, and the file is made only
// after that; it is marked free only after the file is gone or renamed.
struct CleanupSlot {
  std::atomic<bool> used{false};
  std::atomic<bool> claimed{false};
  char path[PATH_MAX]{};
};
CleanupSlot cleanup_slots[8];

extern "C" void remove_temporaries_and_die(int sig) {
  for (CleanupSlot& slot : cleanup_slots)
    if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.path);
  // SA_RESETHAND put the default action back; SA_NODEFER lets it act now.
  ::raise(sig);
}

void install_cleanup_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      ::sigaction(sig, nullptr, &old);
      if (old.sa_handler == SIG_IGN) continue;  // started under nohup: stays ignored
      struct sigaction act {};
      act.sa_handler = remove_temporaries_and_die;
      act.sa_flags = SA_RESETHAND | SA_NODEFER;
      sigemptyset(&act.sa_mask);
      ::sigaction(sig, &act, nullptr);
    }
  });
}

// Claims a slot for `path` (throws when all are taken or the name is too
// long); the file may be made once this returns.
CleanupSlot& remember_temporary(const std::string& path) {
  install_cleanup_handlers();
  if (path.size() >= PATH_MAX)
    throw Error(fmt::format("{}: the name is too long for a temporary file", path));
  for (CleanupSlot& slot : cleanup_slots) {
    if (slot.claimed.exchange(true)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.used.store(true, std::memory_order_release);
    return slot;
  }
  throw Error(fmt::format("{}: too many temporary files at once", path));
}

void forget_temporary(const std::string& path) {
  for (CleanupSlot& slot : cleanup_slots)
    if (slot.used.load(std::memory_order_acquire) && path == slot.path) {
      slot.used.store(false, std::memory_order_release);
      slot.claimed.store(false);
      return;
    }
}

// A name in `dir` that no file has now: ".NAME.XXXXXX" with six random
// letters and digits, as mkstemp would choose.
std::string unused_name(const std::filesystem::path& dir, const std::string& name) {
  static constexpr char LETTERS[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (;;) {
    std::string suffix(6, ' ');
    for (char& c : suffix) c = LETTERS[random() % (sizeof LETTERS - 1)];
    std::string candidate = (dir / fmt::format(".{}.{}", name, suffix)).string();
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// OutputFile
// ---------------------------------------------------------------------------

std::filesystem::path output_target(const std::filesystem::path& path, bool stream_allowed) {
  if (path.empty()) throw Error("no output file given");
  const std::string shown = path.string();
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT)
    throw Error(fmt::format("{}: cannot create: {}", shown, std::strerror(errno)));
  if (exists && S_ISDIR(st.st_mode)) throw Error(fmt::format("{}: is a directory", shown));
  if (exists && !S_ISREG(st.st_mode)) {
    if (stream_allowed) return path;
    throw Error(
        fmt::format("{}: is {}; an installer is written only to a regular file (it is completed in "
                    "place, then renamed over the file)",
                    shown, kind_of(st.st_mode)));
  }
  // Follow the links one by one to the name of the file itself.
  std::filesystem::path name = path;
  for (int links = 0;; ++links) {
    struct stat link {};
    if (::lstat(name.c_str(), &link) != 0) break;  // the name to create
    if (!S_ISLNK(link.st_mode)) break;
    if (links == 40) throw Error(fmt::format("{}: too many levels of symbolic links", shown));
    std::string to(PATH_MAX, '\0');
    ssize_t n = ::readlink(name.c_str(), to.data(), to.size());
    if (n < 0)
      throw Error(fmt::format("{}: cannot read the link {}: {}", shown, name.string(),
                              std::strerror(errno)));
    to.resize(size_t(n));
    name = std::filesystem::path(to).is_absolute() ? std::filesystem::path(to)
                                                   : name.parent_path() / to;
  }
  // The name found must be the file the path opens (a link in /proc to a
  // deleted file or to a pipe names no file that a rename could replace).
  struct stat found {};
  const bool found_exists = ::lstat(name.c_str(), &found) == 0;
  if (exists != found_exists ||
      (exists && (found.st_dev != st.st_dev || found.st_ino != st.st_ino)))
    throw Error(fmt::format("{}: names no file that can be replaced by its name", shown));
  std::filesystem::path dir = name.has_parent_path() ? name.parent_path() : ".";
  struct stat dir_st {};
  if (::stat(dir.c_str(), &dir_st) != 0 || !S_ISDIR(dir_st.st_mode))
    throw Error(fmt::format("{}: the directory {} does not exist", shown, dir.string()));
  return name;
}

OutputFile::OutputFile(const std::filesystem::path& path, Target kind, Temporary temporary)
    : target_(path), final_(output_target(path, kind == Target::stream_allowed)) {
  struct stat st {};
  if (::stat(final_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    fd_ = ::open(final_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0)
      throw Error(fmt::format("{}: cannot open: {}", target_.string(), std::strerror(errno)));
    direct_ = true;
    return;
  }
  create_temporary(temporary);
}

std::filesystem::path OutputFile::directory() const {
  return final_.has_parent_path() ? final_.parent_path() : std::filesystem::path(".");
}

// An unnamed file in the target's directory where the file system has them
// and /proc lets it be linked to a name at the end; a named one otherwise.
void OutputFile::create_temporary(Temporary temporary) {
  const std::filesystem::path dir = directory();
  if (temporary == Temporary::unnamed_where_possible && ::access("/proc/self/fd", X_OK) == 0) {
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      unnamed_ = true;
      return;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      throw Error(fmt::format("{}: cannot create a file in {}: {}", target_.string(), dir.string(),
                              std::strerror(errno)));
  }
  // Named before it exists, so that the signal handler knows it from the start.
  for (;;) {
    temp_ = unused_name(dir, final_.filename().string());
    remember_temporary(temp_);
    fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) return;
    const int e = errno;
    forget_temporary(temp_);
    temp_.clear();
    if (e != EEXIST)
      throw Error(fmt::format("{}: cannot create a file in {}: {}", target_.string(), dir.string(),
                              std::strerror(e)));
  }
}

// Gives the unnamed temporary a name in the target's directory, for the
// rename: the only moment it can be left behind, so the name is known to
// the signal handler first.
void OutputFile::name_temporary() {
  temp_ = unused_name(directory(), final_.filename().string());
  remember_temporary(temp_);
  const std::string proc = fmt::format("/proc/self/fd/{}", fd_);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    const int e = errno;
    forget_temporary(temp_);
    temp_.clear();
    throw Error(fmt::format("{}: cannot finish the file: {}", target_.string(), std::strerror(e)));
  }
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) {
    ::unlink(temp_.c_str());
    forget_temporary(temp_);
  }
}

void OutputFile::write(std::span<const uint8_t> bytes) {
  if (int e = write_all(fd_, bytes))
    throw Error(fmt::format("{}: write error: {}", target_.string(), std::strerror(e)));
  size_ += bytes.size();
}

void OutputFile::write_at(uint64_t offset, std::span<const uint8_t> bytes) {
  if (int e = write_all(fd_, bytes, offset))
    throw Error(fmt::format("{}: write error: {}", target_.string(), std::strerror(e)));
}

void OutputFile::read_at(uint64_t offset, std::span<uint8_t> bytes) const {
  int e = 0;
  if (read_all_at(fd_, bytes, offset, &e) < bytes.size())
    throw Error(fmt::format("{}: cannot read back what was written: {}", target_.string(),
                            e != 0 ? std::strerror(e) : "the file is shorter"));
}

void OutputFile::commit(mode_t mode) {
  if (!direct_) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_, mode & ~mask) != 0 || ::fsync(fd_) != 0)
      throw Error(
          fmt::format("{}: cannot finish the file: {}", target_.string(), std::strerror(errno)));
    if (unnamed_) name_temporary();
  }
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0)
    throw Error(fmt::format("{}: write error: {}", target_.string(), std::strerror(errno)));
  if (!direct_) {
    if (::rename(temp_.c_str(), final_.c_str()) != 0)
      throw Error(fmt::format("{}: cannot replace: {}", target_.string(), std::strerror(errno)));
    forget_temporary(temp_);
    // The new name on disk too, as far as the directory lets itself be synced.
    int dir = ::open(directory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  committed_ = true;
}

// ---------------------------------------------------------------------------
// Spool files
// ---------------------------------------------------------------------------

namespace {

class TempSpoolFile : public SpoolFile {
 public:
  explicit TempSpoolFile(std::filesystem::path dir) : dir_(std::move(dir)) {
    if (dir_.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      dir_ = tmp && *tmp ? tmp : "/tmp";
    }
    fd_ = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      // No unnamed files on this file system: a named one, unlinked at once.
      std::string name = (dir_ / ".kit-spool.XXXXXX").string();
      fd_ = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd_ >= 0) ::unlink(name.c_str());
    }
    if (fd_ < 0)
      throw Error(fmt::format("{}: cannot create a spool file for a stream: {}", dir_.string(),
                              std::strerror(errno)));
  }
  ~TempSpoolFile() override { ::close(fd_); }
  TempSpoolFile(const TempSpoolFile&) = delete;
  TempSpoolFile& operator=(const TempSpoolFile&) = delete;

  void write(std::span<const uint8_t> bytes) override {
    if (int e = write_all(fd_, bytes))
      throw Error(fmt::format("{}: cannot write a spool file for a stream: {}", dir_.string(),
                              std::strerror(e)));
    size_ += bytes.size();
  }

  void copy_to(ByteSink& out) const override {
    std::vector<uint8_t> block(size_t(1) << 20);
    for (uint64_t at = 0; at < size_;) {
      const size_t n = size_t(std::min<uint64_t>(block.size(), size_ - at));
      int e = 0;
      if (read_all_at(fd_, {block.data(), n}, at, &e) < n)
        throw Error(fmt::format("{}: cannot read back a spooled stream: {}", dir_.string(),
                                e != 0 ? std::strerror(e) : "the file is shorter"));
      out.write({block.data(), n});
      at += n;
    }
  }

 private:
  std::filesystem::path dir_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace

std::function<std::unique_ptr<SpoolFile>()> spool_files_in(std::filesystem::path dir) {
  return [dir = std::move(dir)] { return std::make_unique<TempSpoolFile>(dir); };
}

}  // namespace kit
