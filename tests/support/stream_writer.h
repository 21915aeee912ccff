// A hand-driven writer of compressed streams, one token at a time, for tests
// that need exact bit patterns (a cut inside a distance, a given match at a
// given position) and for reference models of the decoder.

#ifndef TESTS_SUPPORT_STREAM_WRITER_H
#define TESTS_SUPPORT_STREAM_WRITER_H

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "format/stream.h"

namespace kit::test {

// Bits go out least significant first, byte by byte. A prefix code's table
// value is its first bit at bit 0, so put_bits writes codes too.
class BitWriter {
 public:
  void put_bits(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      if (bit_count_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= uint8_t(1u << (bit_count_ % 8));
      ++bit_count_;
    }
  }
  size_t bit_count() const { return bit_count_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t bit_count_ = 0;
};

class StreamWriter {
 public:
  // The two raw header bytes; the bit stream starts with the third byte.
  explicit StreamWriter(uint8_t literal_mode = LITERAL_MODE_BINARY, uint8_t dict_bits = 6)
      : literal_mode_(literal_mode), dict_bits_(dict_bits) {}

  StreamWriter& literal(uint8_t c) {
    bits_.put_bits(0, 1);  // flag: literal
    if (literal_mode_ == LITERAL_MODE_ASCII)
      bits_.put_bits(ASCII_CODES[c], ASCII_CODE_LENGTHS[c]);
    else
      bits_.put_bits(c, 8);
    return *this;
  }

  StreamWriter& literals(const std::string& text) {
    for (unsigned char c : text) literal(c);
    return *this;
  }

  StreamWriter& match(unsigned length, unsigned distance) {
    if (length < MATCH_LEN_MIN || length > MATCH_LEN_MAX) throw std::invalid_argument("length");
    unsigned low_bits = length == MATCH_LEN_MIN ? 2 : dict_bits_;
    if (distance < 1 || ((distance - 1) >> low_bits) >= DIST_CODE_COUNT)
      throw std::invalid_argument("distance");
    length_value(length - MATCH_LEN_MIN);
    unsigned h = (distance - 1) >> low_bits;
    bits_.put_bits(DIST_CODES[h], DIST_CODE_LENGTHS[h]);                // distance code
    bits_.put_bits((distance - 1) & ((1u << low_bits) - 1), low_bits);  // low bits
    return *this;
  }

  StreamWriter& end() {
    length_value(LEN_VALUE_END);
    return *this;
  }

  // Raw bits, for streams that stop inside a token.
  StreamWriter& raw(uint32_t value, unsigned count) {
    bits_.put_bits(value, count);
    return *this;
  }

  // Flag 1 and a length code with its extra bits, without the distance.
  StreamWriter& length_value(unsigned v) {
    unsigned i = LEN_CODE_COUNT - 1;
    while (LEN_BASES[i] > v) --i;
    bits_.put_bits(1, 1);  // flag: match or end code
    bits_.put_bits(LEN_CODES[i], LEN_CODE_LENGTHS[i]);
    bits_.put_bits(v - LEN_BASES[i], LEN_EXTRA_BITS[i]);
    return *this;
  }

  size_t bit_count() const { return bits_.bit_count(); }

  std::vector<uint8_t> bytes() const {
    const std::vector<uint8_t>& body = bits_.bytes();
    std::vector<uint8_t> out(2 + body.size());
    out[0] = literal_mode_;
    out[1] = dict_bits_;
    std::copy(body.begin(), body.end(), out.begin() + 2);
    return out;
  }

 private:
  uint8_t literal_mode_;
  uint8_t dict_bits_;
  BitWriter bits_;
};

inline std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace kit::test

#endif  // TESTS_SUPPORT_STREAM_WRITER_H
