// Builds installer files record by record for tests: a made-up program
// image, then entries, then the trailer. Streams are written with the
// test-side StreamWriter (literals and a few matches), so these tests do not
// depend on the compressor.

#ifndef TESTS_SUPPORT_PAYLOAD_BUILDER_H
#define TESTS_SUPPORT_PAYLOAD_BUILDER_H

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "installer/payload.h"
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

class PayloadBuilder {
 public:
  explicit PayloadBuilder(size_t image_bytes = 100) : out_(image_bytes, 0x90) {
    if (image_bytes >= 2) out_[0] = 'M', out_[1] = 'Z';
  }

  PayloadBuilder& dir(const std::string& name) { return record(ENTRY_DIR, name); }
  PayloadBuilder& keep() { return record(ENTRY_KEEP, ""); }
  PayloadBuilder& replace() { return record(ENTRY_REPLACE, ""); }

  PayloadBuilder& file(const std::string& name, const std::vector<uint8_t>& contents,
                       uint16_t date = 0x1AB4, uint16_t time = 0x1400) {
    return file_stream(name, stream_of(contents), date, time);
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
    put16(r + ENTRY_KIND_AT, kind);
    std::memcpy(r + ENTRY_NAME_AT, name.data(), std::min<size_t>(name.size(), ENTRY_NAME_BYTES));
    put16(r + ENTRY_TIME_AT, time);
    put16(r + ENTRY_DATE_AT, date);
    put16(r + ENTRY_SIZE_AT, uint16_t(size));
    put16(r + ENTRY_SIZE_AT + 2, uint16_t(size >> 16));
    out_.insert(out_.end(), r, r + ENTRY_RECORD_BYTES);
    return *this;
  }

  PayloadBuilder& raw(const std::vector<uint8_t>& bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
  }

  size_t image_bytes() const { return image_; }

  // The installer file; the trailer points at the first record unless told
  // otherwise.
  std::vector<uint8_t> build(std::optional<uint32_t> trailer = std::nullopt) const {
    std::vector<uint8_t> file = out_;
    uint32_t t = trailer.value_or(uint32_t(image_));
    for (int i = 0; i < 4; ++i) file.push_back(uint8_t(t >> (8 * i)));
    return file;
  }

 private:
  static void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
  }
  std::vector<uint8_t> out_;
  size_t image_ = out_.size();
};

}  // namespace kit::test

#endif  // TESTS_SUPPORT_PAYLOAD_BUILDER_H
