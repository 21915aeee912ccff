// Builds installer files record by record for tests: a made-up program
// image, then entries, then the trailer. Streams are written with the
// test-side StreamWriter (literals and a few matches), so these tests do not
// depend on the compressor.

#ifndef TESTS_SUPPORT_PAYLOAD_BUILDER_H
#define TESTS_SUPPORT_PAYLOAD_BUILDER_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/crc32.h"
#include "format/payload.h"
#include "format/product_text.h"
#include "tests/support/stream_writer.h"

namespace kit::test {

// A stream that decodes to `data`: literals, with runs of a repeated byte
// as distance-1 matches so that large files stay small.
inline std::vector<uint8_t> stream_of(const std::vector<uint8_t>& data,
                                      uint8_t literal_mode = LITERAL_MODE_BINARY) {
  StreamWriter w(literal_mode, 6);
  size_t i = 0;
  while (i < data.size()) {
    size_t run = 1;
    while (i + run < data.size() && data[i + run] == data[i] && run < 519) ++run;
    w.literal(data[i]);
    if (run >= 3) {
      w.match(unsigned(run - 1), 1);
      i += run;
    } else {
      i += 1;
    }
  }
  w.end();
  return w.bytes();
}

inline std::vector<uint8_t> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

// n bytes of every value, a different run for each seed: data that the
// compressor shrinks a little and every byte of which counts.
inline std::vector<uint8_t> byte_pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t((i * 7 + seed * 13 + (i >> 5)) & 0xFF);
  return out;
}

class PayloadBuilder {
 public:
  explicit PayloadBuilder(size_t image_bytes = 100) : out_(image_bytes, 0x90) {
    if (image_bytes >= 2) out_[0] = 'M', out_[1] = 'Z';
  }
  // In front of the payload, a real installer program (a stub's image).
  explicit PayloadBuilder(const std::vector<uint8_t>& image) : out_(image) {}

  // Writes the payload's offset into the program's product text block, as
  // mkinstaller does for a payload with integrity records.
  PayloadBuilder& mark_payload_offset() {
    const std::string_view marker(PRODUCT_MARKER, PRODUCT_MARKER_BYTES);
    auto at = std::search(out_.begin(), out_.begin() + long(image_), marker.begin(), marker.end());
    if (at != out_.begin() + long(image_))
      store_le32(&*at + offsetof(ProductText, payload_offset), uint32_t(image_));
    return *this;
  }

  PayloadBuilder& dir(const std::string& name) { return record(ENTRY_DIR, name); }
  PayloadBuilder& keep() { return record(ENTRY_KEEP, ""); }
  PayloadBuilder& replace() { return record(ENTRY_REPLACE, ""); }

  // With integrity records: build() puts an ENTRY_PAYLOAD_INFO first, and
  // every file() gets an ENTRY_FILE_INFO (size, CRC-32, mode) before it.
  PayloadBuilder& integrity(uint16_t mode = 0644) {
    integrity_ = true;
    mode_ = mode;
    return *this;
  }

  PayloadBuilder& file(const std::string& name, const std::vector<uint8_t>& contents,
                       uint16_t date = 0x1AB4, uint16_t time = 0x1400) {
    if (integrity_)
      file_info(uint32_t(contents.size()),
                crc32_update(0, contents.data(), uint32_t(contents.size())), mode_);
    return file_stream(name, stream_of(contents), date, time);
  }

  // An ENTRY_FILE_INFO record as given.
  PayloadBuilder& file_info(uint32_t size, uint32_t crc, uint16_t mode) {
    uint8_t r[ENTRY_RECORD_BYTES] = {};
    store_le16(r + ENTRY_KIND_AT, ENTRY_FILE_INFO);
    store_le32(r + FILE_INFO_SIZE_AT, size);
    store_le32(r + FILE_INFO_CRC_AT, crc);
    store_le16(r + FILE_INFO_MODE_AT, mode);
    out_.insert(out_.end(), r, r + ENTRY_RECORD_BYTES);
    return *this;
  }
  PayloadBuilder& file(const std::string& name, const std::string& contents, uint16_t date = 0x1AB4,
                       uint16_t time = 0x1400) {
    return file(name, bytes_of(contents), date, time);
  }

  // A file entry with the given stream bytes; `size` overrides the record's
  // size field (for damaged payloads).
  PayloadBuilder& file_stream(const std::string& name, const std::vector<uint8_t>& stream,
                              uint16_t date = 0x1AB4, uint16_t time = 0x1400,
                              std::optional<uint32_t> size = std::nullopt) {
    record(ENTRY_FILE, name, time, date, size.value_or(uint32_t(stream.size())));
    out_.insert(out_.end(), stream.begin(), stream.end());
    return *this;
  }

  // Any record. A name of 14 characters or more fills the field without NUL.
  PayloadBuilder& record(uint16_t kind, const std::string& name, uint16_t time = 0,
                         uint16_t date = 0, uint32_t size = 0) {
    uint8_t r[ENTRY_RECORD_BYTES] = {};
    store_le16(r + ENTRY_KIND_AT, kind);
    std::memcpy(r + ENTRY_NAME_AT, name.data(), std::min<size_t>(name.size(), ENTRY_NAME_BYTES));
    store_le16(r + ENTRY_TIME_AT, time);
    store_le16(r + ENTRY_DATE_AT, date);
    store_le32(r + ENTRY_SIZE_AT, size);
    out_.insert(out_.end(), r, r + ENTRY_RECORD_BYTES);
    return *this;
  }

  PayloadBuilder& raw(const std::vector<uint8_t>& bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
  }

  size_t image_bytes() const { return image_; }

  // The installer file; the trailer points at the first record unless told
  // otherwise. With integrity(), the first record is an ENTRY_PAYLOAD_INFO
  // that holds the file's length and the CRC-32 of every byte after it up
  // to the trailer.
  std::vector<uint8_t> build(std::optional<uint32_t> trailer = std::nullopt) const {
    std::vector<uint8_t> file(out_.begin(), out_.begin() + long(image_));
    if (integrity_) {
      uint8_t r[ENTRY_RECORD_BYTES] = {};
      store_le16(r + ENTRY_KIND_AT, ENTRY_PAYLOAD_INFO);
      std::memcpy(r + PAYLOAD_INFO_MAGIC_AT, PAYLOAD_INFO_MAGIC, 4);
      store_le16(r + PAYLOAD_INFO_VERSION_AT, PAYLOAD_INFO_VERSION);
      store_le32(r + PAYLOAD_INFO_LENGTH_AT,
                 uint32_t(out_.size() + ENTRY_RECORD_BYTES + TRAILER_BYTES));
      const uint8_t* rest = out_.data() + image_;
      store_le32(r + PAYLOAD_INFO_CRC_AT, crc32_update(0, rest, uint32_t(out_.size() - image_)));
      file.insert(file.end(), r, r + ENTRY_RECORD_BYTES);
    }
    file.insert(file.end(), out_.begin() + long(image_), out_.end());
    uint32_t t = trailer.value_or(uint32_t(image_));
    for (int i = 0; i < 4; ++i) file.push_back(uint8_t(t >> (8 * i)));
    return file;
  }

 private:
  std::vector<uint8_t> out_;
  size_t image_ = out_.size();
  bool integrity_ = false;
  uint16_t mode_ = 0644;
};

}  // namespace kit::test

#endif  // TESTS_SUPPORT_PAYLOAD_BUILDER_H
