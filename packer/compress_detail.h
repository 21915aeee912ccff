// Pieces of the compressor that the benchmarks measure on their own.

#ifndef PACKER_COMPRESS_DETAIL_H
#define PACKER_COMPRESS_DETAIL_H

#include <cstdint>
#include <span>
#include <vector>

namespace kit::detail {

// The plain greedy longest-match parse: at every position the longest match
// in the window (at its nearest distance), else the nearest length-2 match,
// else a literal, without looking at bit costs. The baseline against which
// the best level's cheapest parse is measured.
std::vector<uint8_t> compress_greedy_longest(std::span<const uint8_t> data, uint8_t literal_mode,
                                             unsigned dict_bits);

}  // namespace kit::detail

#endif  // PACKER_COMPRESS_DETAIL_H
