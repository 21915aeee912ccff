// Byte sources (see byte_source.h).

#include "packer/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/core.h>

#include "format/crc32.h"
#include "packer/error.h"
#include "packer/files.h"

namespace kit {

void MemorySource::read(uint64_t offset, std::span<uint8_t> out) const {
  // Subtracting instead of adding offset and length avoids 64-bit wraparound; the first test keeps
  // the difference from going negative. With 10 bytes, 3 from offset 8 throws (3 > 2), while 0
  // from offset 10 passes.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset)
    throw Error(fmt::format("{}: read past the end of the file at offset {}", label_, offset));
  if (out.empty()) return;  // memcpy wants real pointers even for 0 bytes
  std::memcpy(out.data(), bytes_.data() + offset, out.size());
}

FileSource::FileSource(const std::string& path) : label_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw Error(fmt::format("{}: cannot open: {}", path, std::strerror(errno)));
  struct stat st {};
  // A constructor that throws never runs its destructor, so each failure from here on closes the
  // descriptor itself.
  if (::fstat(fd_, &st) != 0) {
    // Saved first because close may overwrite errno.
    int e = errno;
    ::close(fd_);
    throw Error(fmt::format("{}: cannot stat: {}", path, std::strerror(e)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw Error(fmt::format("{}: not a regular file", path));
  }
  // Taken once at opening; a later truncation shows up only as a short read.
  size_ = uint64_t(st.st_size);
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

void FileSource::read(uint64_t offset, std::span<uint8_t> out) const {
  int e = 0;
  const size_t done = read_all_at(fd_, out, offset, &e);
  // Tested before the length, since a failed read may also be short.
  if (e != 0)
    throw Error(
        fmt::format("{}: read error at offset {}: {}", label_, offset + done, std::strerror(e)));
  if (done < out.size())
    throw Error(fmt::format("{}: the file ended at offset {} (it shrank while being read)", label_,
                            offset + done));
}

uint32_t crc32_of_range(const ByteSource& source, uint64_t from, uint64_t to) {
  std::vector<uint8_t> block(size_t(1) << 20);
  uint32_t crc = 0;
  // An empty or reversed range reads nothing and gives 0.
  for (uint64_t at = from; at < to;) {
    // For 2.5 MiB the blocks are 1, 1 and 0.5 MiB, each continuing the previous CRC.
    size_t n = size_t(std::min<uint64_t>(block.size(), to - at));
    source.read(at, {block.data(), n});
    crc = crc32_update(crc, block.data(), uint32_t(n));
    at += n;
  }
  return crc;
}

}  // namespace kit
