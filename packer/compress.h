// The compressor: writes streams that the decoder in decompress/ reads.
//
// Every stream starts with its 2-byte header and the first bit-stream byte,
// ends with the end code whose last bit lies in the stream's last byte (the
// rest of that byte is zero bits), and never refers to data before its own
// first byte, so each stream decodes on its own whatever the decoder's
// window held before.
//
// The compressor streams: it reads its input in parse blocks of 1 MiB,
// each parsed on its own with the 4096 bytes in front of it as history
// (packer/compress_block.h), on one thread or on several at once
// (CompressOptions::threads, packer/compress_queue.h), and hands the
// stream out block by block, in order. The stream is the same byte for byte
// whatever the number of threads and however the input's reads are cut.
// Its memory is bounded per thread whatever the input's size (at the best
// level with both literal modes about 30 MB, most of it the two
// shortest-path arrays of 8 MiB and the blocks in flight; less at the
// others; bench/README.md has the figures).
// Literals::automatic makes both candidate streams at once and spools them,
// in memory up to SPOOL_MEMORY_BYTES and beyond it in a SpoolFile that the
// caller provides (mkinstaller: an unnamed temporary file next to the
// output, from packer/files.h), then copies the smaller one out. The
// compressor itself opens no file: its input, output and spool are the
// caller's.

#ifndef PACKER_COMPRESS_H
#define PACKER_COMPRESS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace kit {

enum class Literals {
  binary,     // literal mode 0: 8 plain bits per literal
  ascii,      // literal mode 1: the fixed ASCII code
  automatic,  // both, keeping the smaller stream (binary on a tie)
};

enum class Level {
  fast,    // greedy, short match search
  normal,  // the default: lazy matching
  best,    // the bit-cheapest parse over all match candidates
};

// Where the bytes to compress come from, in order.
class ByteInput {
 public:
  virtual ~ByteInput() = default;
  // Places up to out.size() bytes into out and returns how many; 0 only at
  // the end of the input. Throws to abandon the compression.
  virtual size_t read(std::span<uint8_t> out) = 0;
};

// Where a stream goes, in order. Throws to abandon the compression.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(std::span<const uint8_t> bytes) = 0;
};

// Where Literals::automatic keeps a candidate stream that outgrows memory:
// written once, in order, then copied out once (or dropped). Throws to
// abandon the compression.
class SpoolFile : public ByteSink {
 public:
  // Writes everything written so far to `out`, in order.
  virtual void copy_to(ByteSink& out) const = 0;
};

// The memory each candidate of Literals::automatic takes before it goes to
// its SpoolFile.
inline constexpr size_t SPOOL_MEMORY_BYTES = size_t(4) << 20;

struct CompressOptions {
  Literals literals = Literals::binary;
  unsigned dict_bits = 6;  // 4, 5 or 6: a dictionary of 1024, 2048 or 4096 bytes
  Level level = Level::normal;
  // If set, called on the calling thread as the work goes on with the
  // input bytes parsed and expected_bytes (while fewer are parsed), and once
  // at the end with the input's size for both.
  std::function<void(uint64_t done, uint64_t total)> progress = {};
  // A streamed input's expected size, for the progress totals (the input's
  // own end decides where the stream ends).
  uint64_t expected_bytes = 0;
  // The most bytes the stream may have; beyond it compress throws
  // StreamTooLarge as soon as it knows (for Literals::automatic, once both
  // candidates have grown past it). 0: no limit.
  uint64_t max_stream_bytes = 0;
  // Makes the SpoolFile for a candidate stream of Literals::automatic that
  // outgrows SPOOL_MEMORY_BYTES (spool_files_in, packer/files.h); unset:
  // the candidates stay in memory whatever their size.
  std::function<std::unique_ptr<SpoolFile>()> spool = {};
  // How many parse blocks are parsed at once, each on a thread of its own;
  // 1 (or 0): all on the calling thread. The stream is the same whatever
  // the number.
  unsigned threads = 1;
  // The parse block: the input is parsed in blocks of this many bytes, each
  // on its own (its matches reach back into the block before, never past
  // its end). 0: 1 MiB. It is part of what decides the stream; tests lower
  // it to see many blocks in a small input.
  size_t block_bytes = 0;
};

// The largest input compress() takes, plus one: the payload's size fields
// are signed 32-bit numbers.
inline constexpr uint64_t MAX_INPUT_BYTES = uint64_t(1) << 31;

// The stream outgrew CompressOptions::max_stream_bytes.
struct StreamTooLarge : std::length_error {
  using std::length_error::length_error;
};

// Compresses all of `in` into one complete stream written to `out`, and
// returns the stream's size. Throws std::invalid_argument for dict_bits
// outside 4 to 6, std::length_error once the input reaches MAX_INPUT_BYTES,
// StreamTooLarge, and whatever `in`, `out`, `progress` or the spool file
// throw.
uint64_t compress(ByteInput& in, ByteSink& out, const CompressOptions& options);

// The same for an input in memory, returning the stream.
std::vector<uint8_t> compress(std::span<const uint8_t> data, const CompressOptions& options);

}  // namespace kit

#endif  // PACKER_COMPRESS_H
