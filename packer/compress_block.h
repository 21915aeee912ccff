// The compressor's unit of work: one parse block, and the stream that its
// blocks are joined into.
//
// A stream's input is cut into blocks of a fixed size (block_bytes_of), from
// its first byte on. Each block is parsed on its own: its match finders are
// filled with the HISTORY_BYTES in front of it (the bytes its matches may
// reach back into), and no match reaches past its end. So the tokens of a
// block depend on the input alone, and blocks can be parsed in any order, on
// any thread, and give the same stream. Each block's tokens are a BitString
// per literal mode; a StreamWriter joins them in order behind the stream's
// header and ends the stream.

#ifndef PACKER_COMPRESS_BLOCK_H
#define PACKER_COMPRESS_BLOCK_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "packer/compress.h"
#include "packer/compress_bits.h"
#include "packer/compress_window.h"

namespace kit::detail {

// The parse block of every level: small enough that a thread holds little
// (the best level's shortest path takes 8 bytes per block byte and literal
// mode: 8 MiB each) and that the last blocks of a product keep every
// thread busy until shortly before the end; large enough that what the
// block ends cost (no match across them) is a few bytes per MiB.
inline constexpr size_t DEFAULT_BLOCK_BYTES = size_t(1) << 20;
// The largest block CompressOptions::block_bytes may ask for: the best
// level's path costs must stay below 2^32 bits (14 bits a byte at most).
inline constexpr size_t MAX_BLOCK_BYTES = size_t(64) << 20;

// The block size of `options`: its block_bytes, or DEFAULT_BLOCK_BYTES. Throws
// std::invalid_argument for one above MAX_BLOCK_BYTES, and for dict_bits
// outside 4 to 6.
size_t block_bytes_of(const CompressOptions& options);

// The literal modes that `literals` makes streams in: one, or two for
// Literals::automatic (binary first).
std::span<const uint8_t> literal_modes(Literals literals);

// Thrown out of compress_block once BlockControl::cancelled is set.
struct BlockCancelled {};

// How a block reports its progress and learns that it is no longer wanted.
struct BlockControl {
  std::atomic<uint64_t>* done = nullptr;  // input bytes parsed, added as it goes
  const std::atomic<bool>* cancelled = nullptr;
  std::function<void()> tick = {};  // after each addition to *done
};

// What a thread keeps from one block to the next, so that the memory is
// not mapped afresh for every block: the best level's shortest-path
// arrays, one per literal mode.
struct BlockScratch {
  std::vector<uint64_t> nodes[2];
};

// Parses the block of `window` (its positions history() to end()) once per
// literal mode in `modes`, the tokens of modes[m] into out[m] (no header,
// no end code).
void compress_block(const InputWindow& window, Level level, unsigned dict_bits,
                    std::span<const uint8_t> modes, std::span<BitString> out,
                    const BlockControl& control, BlockScratch& scratch);

// One stream, written to `out` block after block: the header at once, each
// block's tokens as they are appended, the end code in finish(). With two
// literal modes, both candidates are spooled (in memory up to
// SPOOL_MEMORY_BYTES, then in a SpoolFile from `spool`) and finish() copies
// the smaller one out (binary on a tie). Throws StreamTooLarge as soon as
// the stream (with two modes: both candidates) grows past `limit` (0: none).
class StreamWriter {
 public:
  StreamWriter(ByteSink& out, std::span<const uint8_t> modes, unsigned dict_bits, uint64_t limit,
               std::function<std::unique_ptr<SpoolFile>()> spool);
  ~StreamWriter();
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // A block's tokens, one BitString per literal mode.
  void append(std::span<const BitString> block);
  // Ends the stream and returns its size in bytes.
  uint64_t finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kit::detail

#endif  // PACKER_COMPRESS_BLOCK_H
