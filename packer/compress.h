// The compressor: writes streams that the decoder in decompress/ reads.
//
// Every stream starts with its 2-byte header and the first bit-stream byte,
// ends with the end code whose last bit lies in the stream's last byte (the
// rest of that byte is zero bits), and never refers to data before its own
// first byte, so each stream decodes on its own whatever the decoder's
// window held before.

#ifndef PACKER_COMPRESS_H
#define PACKER_COMPRESS_H

#include <cstdint>
#include <functional>
#include <span>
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

struct CompressOptions {
  Literals literals = Literals::binary;
  unsigned dict_bits = 6;  // 4, 5 or 6: a dictionary of 1024, 2048 or 4096 bytes
  Level level = Level::normal;
  // If set, called every few hundred kilobytes of work and once at the end
  // with the bytes done and the total (Literals::automatic counts its two
  // passes at the fast and normal levels), on the calling thread.
  std::function<void(uint64_t done, uint64_t total)> progress = {};
};

// The largest input compress() takes, plus one: the payload's size fields
// are signed 32-bit numbers.
inline constexpr uint64_t MAX_INPUT_BYTES = uint64_t(1) << 31;

// Compresses data into one complete stream. Throws std::invalid_argument for
// dict_bits outside 4 to 6, std::length_error for an input of MAX_INPUT_BYTES
// or more, and whatever `progress` throws; nothing else.
std::vector<uint8_t> compress(std::span<const uint8_t> data, const CompressOptions& options);

}  // namespace kit

#endif  // PACKER_COMPRESS_H
