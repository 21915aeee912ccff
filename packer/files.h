// The packer's file layer: files that mkinstaller reads and writes in one
// pass, in bounded memory (the input of a stream, an output that appears
// only when it is complete, the compressor's spool), and the one write and
// read loop under them all. The compressor itself opens no file; pack and
// the commands hand it these.
//
// OutputFile writes into a temporary file next to its target and renames it
// over the target in commit(), so that a run that fails (or is interrupted)
// leaves the target as it was, a truncated stream or installer never looks
// like a good one, and an output may replace its own input. A target that
// exists and is no regular file (a device such as /dev/null, a FIFO) is
// written directly instead: it cannot be replaced, and renaming over it
// would put a file where the device was.

#ifndef PACKER_FILES_H
#define PACKER_FILES_H

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "packer/compress.h"

namespace kit {

// The one write loop of the packer: writes all of `bytes` to `fd`, at
// `offset` (pwrite) when one is given and at the file position otherwise,
// going on after a write that a signal cut short (EINTR) or that took only
// part of the bytes. Returns 0, or the errno of the write that failed.
int write_all(int fd, std::span<const uint8_t> bytes, std::optional<uint64_t> offset = {});

// The one positioned read loop: reads bytes.size() bytes from `offset`
// (pread), going on after EINTR and short reads. Returns how many it read:
// all of them, or fewer when the file ends first (*error = 0) or a read
// fails (*error = its errno).
size_t read_all_at(int fd, std::span<uint8_t> bytes, uint64_t offset, int* error);

// A file read from start to end; errors name the file (kit::Error).
class InputFile : public ByteInput {
 public:
  // `no_follow`: refuse a symbolic link (pack takes none from a product).
  explicit InputFile(const std::filesystem::path& path, bool no_follow = false);
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  size_t read(std::span<uint8_t> out) override;

  bool regular() const { return regular_; }
  uint64_t size() const { return size_; }  // of a regular file, when it was opened
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool regular_ = false;
  uint64_t size_ = 0;
};

class OutputFile : public ByteSink {
 public:
  explicit OutputFile(const std::filesystem::path& target);  // throws kit::Error
  ~OutputFile() override;                                    // removes an uncommitted temporary
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Appends at the end.
  void write(std::span<const uint8_t> bytes) override;
  // Overwrites bytes written before (a record whose size is known only
  // after its stream); offset + bytes.size() must not pass size().
  void write_at(uint64_t offset, std::span<const uint8_t> bytes);
  // Reads back bytes written before (bytes.size() from offset).
  void read_at(uint64_t offset, std::span<uint8_t> bytes) const;

  uint64_t size() const { return size_; }
  const std::filesystem::path& target() const { return target_; }
  // The directory the file is written in (for spool files: the same disk).
  std::filesystem::path directory() const;

  // Flushes, sets the mode (masked by the umask) and renames the file over
  // the target. `mode` is ignored for a target written directly.
  void commit(mode_t mode);

 private:
  std::filesystem::path target_;
  std::string temp_;  // empty when the target is written directly
  int fd_ = -1;
  uint64_t size_ = 0;
  bool committed_ = false;
};

// The compressor's spool (CompressOptions::spool): each SpoolFile it makes
// is an unnamed temporary file in `dir` (empty: $TMPDIR, or /tmp), gone when
// it is closed, whatever happens; on a file system without unnamed files, a
// named one removed as soon as it is open. Errors name the directory.
std::function<std::unique_ptr<SpoolFile>()> spool_files_in(std::filesystem::path dir);

}  // namespace kit

#endif  // PACKER_FILES_H
