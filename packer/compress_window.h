// The compressor's view of one parse block: the block's bytes, and in front
// of them the bytes of the stream before the block that its matches may
// reach back into (at most HISTORY_BYTES).
//
//   0            history                                        end()
//   |-- earlier --|------------------ the block -------------------|
//
// Parsers and match finders address it by position from its first byte.
// The history is only looked at, never parsed again: the finders are filled
// with its positions before the block's first position is searched. The
// window ends where the block ends, so no match reaches past the block, and
// what a block's parse chooses depends on its own bytes and its history
// alone, never on how the stream was cut into reads or on which thread ran
// the block before it.

#ifndef PACKER_COMPRESS_WINDOW_H
#define PACKER_COMPRESS_WINDOW_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace kit::detail {

class InputWindow {
 public:
  // `bytes`: the history (its first `history` bytes), then the block.
  explicit InputWindow(std::span<const uint8_t> bytes, size_t history = 0)
      : data_(bytes.data()), history_(history), end_(bytes.size()) {
    if (history > bytes.size()) throw std::logic_error("compress: history beyond the block");
  }

  InputWindow(const InputWindow&) = delete;
  InputWindow& operator=(const InputWindow&) = delete;

  // The byte at `pos`, and a pointer to it (pos < end()).
  uint8_t operator[](size_t pos) const { return data_[pos]; }
  const uint8_t* at(size_t pos) const { return data_ + pos; }

  // The block's first position, and the end of the block.
  size_t history() const { return history_; }
  size_t end() const { return end_; }

 private:
  const uint8_t* data_;
  size_t history_;
  size_t end_;
};

}  // namespace kit::detail

#endif  // PACKER_COMPRESS_WINDOW_H
