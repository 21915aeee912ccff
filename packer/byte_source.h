// Random access to the bytes of an installer, wherever they are: a file
// (read with pread, never loaded whole), memory, or the output that pack is
// writing. The payload reader, inspection and pack's integrity record all
// read through it, and the one CRC-32 over a range of bytes is taken here.

#ifndef PACKER_BYTE_SOURCE_H
#define PACKER_BYTE_SOURCE_H

#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace kit {

// Random access to the bytes of an installer.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Reads exactly out.size() bytes from offset; throws kit::Error if it cannot.
  virtual void read(uint64_t offset, std::span<uint8_t> out) const = 0;
  // Names the file in messages.
  virtual const std::string& label() const = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(std::span<const uint8_t> bytes, std::string label)
      : bytes_(bytes), label_(std::move(label)) {}
  uint64_t size() const override { return bytes_.size(); }
  void read(uint64_t offset, std::span<uint8_t> out) const override;
  const std::string& label() const override { return label_; }

 private:
  std::span<const uint8_t> bytes_;
  std::string label_;
};

// A file, read with pread; never loaded as a whole.
class FileSource : public ByteSource {
 public:
  explicit FileSource(const std::string& path);  // throws kit::Error
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  uint64_t size() const override { return size_; }
  void read(uint64_t offset, std::span<uint8_t> out) const override;
  const std::string& label() const override { return label_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string label_;
};

// The CRC-32 (format/crc32.h) of bytes [from, to) of `source`, read in
// blocks of 1 MiB.
uint32_t crc32_of_range(const ByteSource& source, uint64_t from, uint64_t to);

}  // namespace kit

#endif  // PACKER_BYTE_SOURCE_H
