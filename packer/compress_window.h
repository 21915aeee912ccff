// The compressor's view of its input: a window over absolute positions
// 0..n-1 that holds the part the parsers can still look at.
//
// Parsers and match finders address the input by absolute position, as if
// it were one array; the window maps a position to its byte while the byte
// is held. It is either the whole input (handed over in memory: nothing is
// copied) or a buffer filled from a ByteInput as the parsers move on:
//
//         floor          position i of the slowest parser      end
//   ... ----|-------------------|--------------------------------|---- not read yet
//           |<- HISTORY_BYTES ->|<-- at least LOOKAHEAD_BYTES -->|
//
// need(p) reads on until the window ends at p or beyond (or the input
// ends); set_floor(f) tells it that nothing below f will be looked at
// again, so that those bytes may be dropped to make room. Pointers from
// at() stay valid until the next need().
//
// The finders test "i + k > n" to stop at the input's end; they test it
// against end(), which is the real n once the input is used up, and until
// then lies at least LOOKAHEAD_BYTES beyond every position they test, so
// either way the answer is the one the whole input gives. That is what
// keeps a streamed stream the same, byte for byte, as one from memory.

#ifndef PACKER_COMPRESS_WINDOW_H
#define PACKER_COMPRESS_WINDOW_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>

#include "format/stream.h"
#include "packer/compress.h"

namespace kit::detail {

// What the parsers look at around position i: matches reach back at most
// HISTORY_BYTES (the largest dictionary); a search at i reads up to
// i + MATCH_LEN_MAX - 1, and the positions a match at i covers are hashed
// later with their next 3 bytes, up to i + MATCH_LEN_MAX + 1. The lazy
// parser searches at i + 1 as well, but calls need() for that search itself.
inline constexpr size_t LOOKAHEAD_BYTES = MATCH_LEN_MAX + 3;

class InputWindow {
 public:
  // The whole input, in memory already.
  explicit InputWindow(std::span<const uint8_t> all)
      : data_(all.data()), end_(all.size()), eof_(true) {
    if (all.size() >= MAX_INPUT_BYTES)
      throw std::length_error("compress: inputs of 2 GiB or more are not supported");
  }

  // An input read from `in` as needed, holding `capacity` bytes (more only
  // when a parser needs more than that at once). The buffer is not cleared:
  // only bytes read into it are ever looked at.
  InputWindow(ByteInput& in, size_t capacity)
      : in_(&in), buffer_(new uint8_t[capacity]), capacity_(capacity) {
    data_ = buffer_.get();
  }

  InputWindow(const InputWindow&) = delete;
  InputWindow& operator=(const InputWindow&) = delete;

  // The byte at `pos`, and a pointer to it; pos must be held (floor <= pos < end).
  uint8_t operator[](size_t pos) const { return data_[pos - base_]; }
  const uint8_t* at(size_t pos) const { return data_ + (pos - base_); }

  // The end of the bytes held: the input's size once at_end().
  size_t end() const { return end_; }
  bool at_end() const { return eof_; }

  void set_floor(size_t floor) {
    if (floor > floor_) floor_ = floor;
  }

  // Makes the input available up to `pos_end`, or to its end.
  void need(size_t pos_end) {
    if (pos_end > end_ && !eof_) fill(pos_end);
  }

 private:
  void fill(size_t pos_end) {
    // Room first: drop what lies below the floor, then grow if that is not
    // enough for the bytes between the floor and pos_end.
    if (pos_end - base_ > capacity_ && floor_ > base_) {
      std::memmove(buffer_.get(), buffer_.get() + (floor_ - base_), end_ - floor_);
      base_ = floor_;
    }
    if (pos_end - base_ > capacity_) {
      std::unique_ptr<uint8_t[]> larger(new uint8_t[pos_end - base_]);
      std::memcpy(larger.get(), buffer_.get(), end_ - base_);
      buffer_ = std::move(larger);
      capacity_ = pos_end - base_;
    }
    data_ = buffer_.get();
    // Then as much as fits, so that reads come in large blocks.
    while (end_ < pos_end && !eof_) {
      std::span<uint8_t> room(buffer_.get() + (end_ - base_), capacity_ - (end_ - base_));
      size_t n = in_->read(room);
      if (n == 0) eof_ = true;
      end_ += n;
      if (end_ >= MAX_INPUT_BYTES)
        throw std::length_error("compress: inputs of 2 GiB or more are not supported");
    }
  }

  ByteInput* in_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  const uint8_t* data_ = nullptr;  // the byte at position base_
  size_t base_ = 0;
  size_t end_ = 0;
  size_t floor_ = 0;
  bool eof_ = false;
};

}  // namespace kit::detail

#endif  // PACKER_COMPRESS_WINDOW_H
