// The encoder's side of the stream format: how each token is written and
// what it costs in bits.
//
// The codes are fixed, so the exact size of every token is known before a
// single bit is written. The parsers of compress.cpp choose their tokens by
// these costs, and TokenCoder turns a token into the one bit string that the
// decoder reads back:
//
//   literal   0, then 8 plain bits (literal mode 0) or the byte's ASCII code
//   match     1, length code + extra bits, distance code + low bits
//   end code  1, length code 15 + 8 extra bits all ones (16 bits)
//
// A length-2 match has 2 low distance bits and so reaches 256 bytes back;
// every longer match has dict_bits low bits and reaches 64 << dict_bits.
// All tables come from format/stream.h; nothing here restates a code.

#ifndef PACKER_COMPRESS_BITS_H
#define PACKER_COMPRESS_BITS_H

#include <array>
#include <cstdint>
#include <vector>

#include "format/payload.h"
#include "format/stream.h"
#include "packer/compress.h"

namespace kit::detail {

// A piece of a stream that need not end on a byte boundary: `bits` bits,
// in the order BitSink writes them, the last byte padded with zero bits.
// Each parse block's tokens are one, joined in block order by append().
struct BitString {
  std::vector<uint8_t> bytes;
  uint64_t bits = 0;
};

// Bits in stream order: each put() appends `count` bits of `value`, least
// significant first, and bytes fill from their least significant bit. The
// bytes go out to a ByteSink in blocks of BUFFER_BYTES as they are
// completed.
class BitSink {
 public:
  explicit BitSink(ByteSink& out) : out_(out) {}
  BitSink(const BitSink&) = delete;
  BitSink& operator=(const BitSink&) = delete;

  // value must have no bits set at or above `count`; count is at most 32.
  void put(uint32_t value, unsigned count) {
    bits_ += count;
    acc_ |= uint64_t(value) << fill_;
    fill_ += count;
    if (fill_ >= 32) {
      store_le32(buffer_ + used_, uint32_t(acc_));
      used_ += 4;
      if (used_ == BUFFER_BYTES) flush();
      acc_ >>= 32;
      fill_ -= 32;
    }
  }

  // Appends the bits of `piece`, wherever the last put() left off.
  void append(const BitString& piece) {
    const uint8_t* p = piece.bytes.data();
    uint64_t left = piece.bits;
    for (; left >= 32; left -= 32, p += 4) put(load_le32(p), 32);
    for (; left >= 8; left -= 8) put(*p++, 8);
    if (left > 0) put(*p, unsigned(left));  // the padding bits above them are zero
  }

  // The bits put so far.
  uint64_t bits() const { return bits_; }

  // Writes the bits still held; the last byte is padded with zero bits.
  void finish() {
    while (fill_ > 0) {
      if (used_ == BUFFER_BYTES) flush();
      buffer_[used_++] = uint8_t(acc_);
      acc_ >>= 8;
      fill_ = fill_ > 8 ? fill_ - 8 : 0;
    }
    flush();
  }

 private:
  static constexpr size_t BUFFER_BYTES = size_t(1) << 16;  // a multiple of 4: put() stores words
  static_assert(BUFFER_BYTES % 4 == 0, "put() fills the buffer 4 bytes at a time");

  void flush() {
    if (used_ > 0) out_.write({buffer_, used_});
    used_ = 0;
  }

  ByteSink& out_;
  uint64_t bits_ = 0;
  uint64_t acc_ = 0;
  unsigned fill_ = 0;  // bits held in acc_, below 32 between calls
  size_t used_ = 0;    // bytes of buffer_ not yet written out
  uint8_t buffer_[BUFFER_BYTES];
};

// A bit string of up to 32 bits, ready for BitSink::put.
struct Bits {
  uint32_t value = 0;
  uint8_t count = 0;
};

// Every token of one stream, encoded and priced. Built once per stream
// (a few kilobytes of tables).
class TokenCoder {
 public:
  TokenCoder(uint8_t literal_mode, unsigned dict_bits)
      : literal_mode_(literal_mode), dict_bits_(dict_bits), max_distance_(64u << dict_bits) {
    for (unsigned c = 0; c < 256; ++c) {
      if (literal_mode == LITERAL_MODE_ASCII)
        literal_[c] = {uint32_t(ASCII_CODES[c]) << 1, uint8_t(1 + ASCII_CODE_LENGTHS[c])};
      else
        literal_[c] = {uint32_t(c) << 1, 9};
    }
    for (unsigned v = 0; v <= LEN_VALUE_END; ++v) {
      unsigned i = LEN_CODE_COUNT - 1;
      while (LEN_BASES[i] > v) --i;
      unsigned code_bits = LEN_CODE_LENGTHS[i];
      length_[v] = {
          1u | uint32_t(LEN_CODES[i]) << 1 | uint32_t(v - LEN_BASES[i]) << (1 + code_bits),
          uint8_t(1 + code_bits + LEN_EXTRA_BITS[i])};
    }
    for (unsigned d = 1; d <= max_distance_; ++d) distance_[d] = distance_bits(d, dict_bits);
    for (unsigned d = 1; d <= LEN2_DIST_MAX; ++d) distance2_[d] = distance_bits(d, 2);
  }

  uint8_t literal_mode() const { return literal_mode_; }
  unsigned dict_bits() const { return dict_bits_; }
  // The farthest distance of a match of 3 bytes or more.
  unsigned max_distance() const { return max_distance_; }

  const Bits& literal(uint8_t c) const { return literal_[c]; }
  unsigned literal_cost(uint8_t c) const { return literal_[c].count; }

  // Length 2 to 518 at distance 1 to 256 (length 2) or 1 to max_distance().
  unsigned match_cost(unsigned length, unsigned distance) const {
    return length_[length - MATCH_LEN_MIN].count + distance_cost(length, distance);
  }
  unsigned length_cost(unsigned length) const { return length_[length - MATCH_LEN_MIN].count; }
  unsigned distance_cost(unsigned length, unsigned distance) const {
    return length == MATCH_LEN_MIN ? distance2_[distance].count : distance_[distance].count;
  }

  void put_literal(BitSink& sink, uint8_t c) const {
    sink.put(literal_[c].value, literal_[c].count);
  }
  void put_match(BitSink& sink, unsigned length, unsigned distance) const {
    const Bits& l = length_[length - MATCH_LEN_MIN];
    const Bits& d = length == MATCH_LEN_MIN ? distance2_[distance] : distance_[distance];
    sink.put(l.value | d.value << l.count, l.count + d.count);  // at most 16 + 14 bits
  }
  void put_end(BitSink& sink) const {
    sink.put(length_[LEN_VALUE_END].value, length_[LEN_VALUE_END].count);
  }

 private:
  // Distance code of (d - 1) >> low_bits, then the low bits as a plain number.
  static Bits distance_bits(unsigned d, unsigned low_bits) {
    unsigned h = (d - 1) >> low_bits;
    unsigned code_bits = DIST_CODE_LENGTHS[h];
    return {uint32_t(DIST_CODES[h]) | uint32_t((d - 1) & ((1u << low_bits) - 1)) << code_bits,
            uint8_t(code_bits + low_bits)};
  }

  uint8_t literal_mode_;
  unsigned dict_bits_;
  unsigned max_distance_;
  std::array<Bits, 256> literal_;
  std::array<Bits, LEN_VALUE_END + 1> length_;     // by length value (length - 2); 517 = end
  std::array<Bits, HISTORY_BYTES + 1> distance_;   // matches of 3+ bytes, by distance
  std::array<Bits, LEN2_DIST_MAX + 1> distance2_;  // length-2 matches, by distance
};

static_assert(HISTORY_BYTES == (DIST_CODE_COUNT << DICT_BITS_MAX),
              "the distance table must cover the largest dictionary");

}  // namespace kit::detail

#endif  // PACKER_COMPRESS_BITS_H
