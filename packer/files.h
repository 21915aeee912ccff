// The packer's file layer: files that mkinstaller reads and writes in one
// pass, in bounded memory (the input of a stream, an output that appears
// only when it is complete, the compressor's spool), and the one write and
// read loop under them all. The compressor itself opens no file; pack and
// the commands hand it these.
//
// A product file is read as the file the walk of the product saw, or not at
// all: it is opened without following a link and without waiting (a FIFO
// put in its place would block the open until a writer came), must still be
// a regular file of the same identity (device, inode, size, modification
// time), and after its last byte both the open file and the name in the
// product must still be that file, with exactly as many bytes read as it
// holds. A file that a build or an editor changes while pack reads it stops
// pack, instead of going into an installer as neither version.
//
// OutputFile writes the file that its path finally names (through any
// symbolic links, so that a link stays a link to the new file): into a
// temporary file in that file's directory, renamed over it in commit(), so
// that a run that fails (or is interrupted) leaves the target as it was, a
// truncated stream or installer never looks like a good one, and an output
// may replace its own input. The temporary has no name where the file
// system allows it (O_TMPFILE), so not even a kill can leave it behind; it
// gets one only for the rename. A named temporary (no unnamed files on the
// file system, or no /proc to link one from) is removed on every way out,
// SIGINT, SIGTERM and SIGHUP included. An output that exists and is no
// regular file (a device, a FIFO, a socket) is refused, or, where the
// caller writes a plain stream (OutputFile::Target::stream_allowed), written
// directly: renaming over it would put a file where the device was.

#ifndef PACKER_FILES_H
#define PACKER_FILES_H

#include <sys/stat.h>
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

// What tells one version of a file from another (see above).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity identity_of(const struct stat& st);

// A file read from start to end; errors name the file (kit::Error).
class InputFile : public ByteInput {
 public:
  explicit InputFile(const std::filesystem::path& path);
  // A product file, which must be the file the walk saw (see above).
  InputFile(const std::filesystem::path& path, const FileIdentity& expected);
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  size_t read(std::span<uint8_t> out) override;

  // A product file after its last byte: throws "FILE changed while it was
  // being packed" unless the open file and the name are still the file the
  // walk saw and `bytes_read` is its size.
  void check_unchanged(uint64_t bytes_read) const;

  bool regular() const { return regular_; }
  uint64_t size() const { return size_; }  // of a regular file, when it was opened
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool regular_ = false;
  uint64_t size_ = 0;
  std::optional<FileIdentity> expected_;
};

// The file that `path` finally names, through every symbolic link on the
// way, for an output: the file itself when it exists (then a regular file:
// anything else throws, unless `stream_allowed`, when the device or FIFO
// itself is returned), or the name to create. Throws kit::Error for a
// directory, a directory that does not exist, a link loop, or a name that
// leads nowhere a file can be made (a pipe behind /proc/self/fd, a deleted
// file).
std::filesystem::path output_target(const std::filesystem::path& path, bool stream_allowed);

class OutputFile : public ByteSink {
 public:
  enum class Target { regular_file, stream_allowed };
  // Temporary::named is what a file system without unnamed files gets;
  // tests ask for it to see the signal handler at work.
  enum class Temporary { unnamed_where_possible, named };
  // Throws kit::Error.
  explicit OutputFile(const std::filesystem::path& path, Target kind = Target::regular_file,
                      Temporary temporary = Temporary::unnamed_where_possible);
  ~OutputFile() override;  // removes an uncommitted temporary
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
  // The path as given: what messages name.
  const std::filesystem::path& target() const { return target_; }
  // The directory the file is written in (for spool files: the same disk).
  std::filesystem::path directory() const;

  // Flushes, sets the mode (masked by the umask) and renames the file over
  // the target. `mode` is ignored for a target written directly.
  void commit(mode_t mode);

 private:
  void create_temporary(Temporary temporary);
  void name_temporary();

  std::filesystem::path target_;
  std::filesystem::path final_;  // the file the path names, through links
  bool direct_ = false;          // a device or FIFO, written directly
  bool unnamed_ = false;         // an O_TMPFILE, named only for the rename
  std::string temp_;             // the temporary's name, once it has one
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
