// Input and output files in one pass (see files.h).

#include "packer/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

InputFile::InputFile(const std::filesystem::path& path, bool no_follow) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0));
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

// ---------------------------------------------------------------------------
// OutputFile
// ---------------------------------------------------------------------------

OutputFile::OutputFile(const std::filesystem::path& target) : target_(target) {
  struct stat st {};
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode))
    throw Error(fmt::format("{}: cannot create: {}", target.string(), std::strerror(EISDIR)));
  if (exists && !S_ISREG(st.st_mode)) {
    fd_ = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0)
      throw Error(fmt::format("{}: cannot open: {}", target.string(), std::strerror(errno)));
    return;
  }
  std::filesystem::path dir = directory();
  temp_ = (dir / fmt::format(".{}.XXXXXX", target.filename().string())).string();
  fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
  if (fd_ < 0)
    throw Error(fmt::format("{}: cannot create a file in {}: {}", target.string(), dir.string(),
                            std::strerror(errno)));
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

std::filesystem::path OutputFile::directory() const {
  return target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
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
  if (!temp_.empty()) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_, mode & ~mask) != 0 || ::fsync(fd_) != 0)
      throw Error(
          fmt::format("{}: cannot finish the file: {}", target_.string(), std::strerror(errno)));
  }
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0)
    throw Error(fmt::format("{}: write error: {}", target_.string(), std::strerror(errno)));
  if (!temp_.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0)
    throw Error(fmt::format("{}: cannot replace: {}", target_.string(), std::strerror(errno)));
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
