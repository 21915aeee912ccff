// Match finders over the compressor's sliding window (at most 4096 bytes).
//
// Every parse block is compressed from its window (an InputWindow: the
// block and the history in front of it, addressed by position from the
// history's first byte), and a match may only refer to bytes of that window
// before the current position, so a candidate at position p for position i
// is valid when 1 <= i - p <= max_distance. Nothing here ever looks at bytes
// outside the window, or further back than max_distance: the history of
// HISTORY_BYTES is enough. The finders keep positions, never pointers, from one
// position to the next.
//
//   NearestPair  the nearest earlier occurrence of the two bytes at i, for
//                length-2 matches (which reach only 256 bytes back; the
//                nearest one is also the cheapest, as distance code lengths
//                never decrease).
//   HashChain    chains of earlier positions with the same 3-byte hash,
//                newest first; the fast and normal levels walk a few links.
//   BinaryTree   per 3-byte hash, a binary search tree of the window's
//                suffixes, kept in heap order by age (every new position is
//                inserted at the root). Searching it yields, for every match
//                length, the nearest position with at least that length:
//                the positions that share L or more bytes with the current
//                suffix form one key range that contains the search key, and
//                the newest node of a key range in such a tree lies on the
//                search path, which visits nodes newest first. The best level
//                builds its optimal parse on exactly that list.

#ifndef PACKER_MATCH_FINDER_H
#define PACKER_MATCH_FINDER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "format/stream.h"
#include "packer/compress_window.h"

namespace kit::detail {

// Number of equal bytes at a and b, at most limit.
inline unsigned match_length(const uint8_t* a, const uint8_t* b, unsigned limit) {
  unsigned n = 0;
  while (n + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (uint64_t diff = x ^ y) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      return n + unsigned(__builtin_ctzll(diff) >> 3);
#else
      return n + unsigned(__builtin_clzll(diff) >> 3);
#endif
    }
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

inline uint32_t read3(const uint8_t* p) {
  return uint32_t(p[0]) | p[1] << 8 | p[2] << 16;
}

// ---------------------------------------------------------------------------
// Length-2 candidates
// ---------------------------------------------------------------------------

class NearestPair {
 public:
  explicit NearestPair(const InputWindow& data) : data_(data), last_(65536, -1) {}

  // The distance of the nearest earlier pair equal to the one at i if it is
  // at most LEN2_DIST_MAX back, else 0. Call before insert(i).
  unsigned distance(size_t i) const {
    if (i + 2 > data_.end()) return 0;
    int64_t p = last_[key(i)];
    return p >= 0 && i - size_t(p) <= LEN2_DIST_MAX ? unsigned(i - size_t(p)) : 0;
  }

  void insert(size_t i) {
    if (i + 2 <= data_.end()) last_[key(i)] = int32_t(i);
  }

 private:
  unsigned key(size_t i) const { return data_[i] | data_[i + 1] << 8; }
  const InputWindow& data_;
  std::vector<int32_t> last_;
};

// ---------------------------------------------------------------------------
// Hash chains (fast and normal levels)
// ---------------------------------------------------------------------------

class HashChain {
 public:
  HashChain(const InputWindow& data, unsigned max_distance)
      : data_(data), max_distance_(max_distance), head_(HASH_SIZE, -1), prev_(CHAIN_SIZE, -1) {}

  // Calls visit(position) for up to `depth` earlier positions whose 3-byte
  // hash equals that of i, newest first, stopping at max_distance or when
  // visit returns false. Call before insert(i); needs 3 bytes at i.
  template <class Visit>
  void walk(size_t i, unsigned depth, Visit&& visit) const {
    int32_t p = head_[hash(i)];
    while (p >= 0 && i - size_t(p) <= max_distance_ && depth-- > 0) {
      if (!visit(size_t(p))) return;
      p = prev_[size_t(p) & (CHAIN_SIZE - 1)];
    }
  }

  void insert(size_t i) {
    if (i + 3 > data_.end()) return;
    uint32_t h = hash(i);
    prev_[i & (CHAIN_SIZE - 1)] = head_[h];
    head_[h] = int32_t(i);
  }

 private:
  static constexpr unsigned HASH_BITS = 15;
  static constexpr size_t HASH_SIZE = size_t(1) << HASH_BITS;
  // Larger than the largest distance, so the link of a position in the
  // window is never overwritten while the position can still be matched.
  static constexpr size_t CHAIN_SIZE = 2 * HISTORY_BYTES;

  uint32_t hash(size_t i) const { return (read3(data_.at(i)) * 2654435761u) >> (32 - HASH_BITS); }

  const InputWindow& data_;
  unsigned max_distance_;
  std::vector<int32_t> head_;
  std::vector<int32_t> prev_;
};

// ---------------------------------------------------------------------------
// Binary trees (best level)
// ---------------------------------------------------------------------------

struct Match {
  uint16_t length;
  uint16_t distance;
};

class BinaryTree {
 public:
  // max_distance: the window (1024, 2048 or 4096). max_depth bounds the
  // nodes visited per position; a search that hits it detaches the older
  // nodes below (they are lost for later searches too), so it is set high
  // enough that the window's trees hardly ever reach it.
  BinaryTree(const InputWindow& data, unsigned max_distance, unsigned max_depth)
      : data_(data),
        cyclic_size_(max_distance + 1),
        max_depth_(max_depth),
        head_(HASH_SIZE, EMPTY),
        son_(2 * size_t(cyclic_size_), EMPTY) {}

  // Inserts position i and writes into `out` the matches of 3 or more bytes
  // it finds there: lengths strictly increasing, each with the nearest
  // distance that reaches it, so that for any length L the first entry whose
  // length is at least L holds the nearest distance for L. Positions must be
  // passed in order, each exactly once. Returns the number of entries.
  size_t find_and_insert(size_t i, Match* out) {
    const size_t n = data_.end();
    uint32_t cyc_pos = uint32_t(i % cyclic_size_);
    if (i + 3 > n) return 0;  // no 3-byte key: nothing later can match here either
    unsigned limit = unsigned(std::min<size_t>(n - i, MATCH_LEN_MAX));
    const uint8_t* cur = data_.at(i);
    // Positions are stored plus cyclic_size_, so 0 (EMPTY) is never valid,
    // in 32 bits: a window is far smaller than 4 GiB (a parse block, or the
    // greedy baseline's whole input of under 2 GiB), and tables of half the
    // size keep the trees of two threads in the caches at once.
    const uint32_t pos = uint32_t(i) + cyclic_size_;
    uint32_t h = hash(i);
    uint32_t cand = head_[h];
    head_[h] = pos;

    uint32_t* ptr0 = &son_[2 * size_t(cyc_pos) + 1];  // where the next greater node goes
    uint32_t* ptr1 = &son_[2 * size_t(cyc_pos)];      // where the next smaller node goes
    unsigned len0 = 0, len1 = 0;  // common prefix with the greater / smaller bound
    unsigned best = MATCH_LEN_MIN;
    size_t count = 0;
    for (unsigned depth = max_depth_;; --depth) {
      uint32_t delta = pos - cand;
      if (cand == EMPTY || delta >= cyclic_size_ || depth == 0) {
        *ptr0 = *ptr1 = EMPTY;
        return count;
      }
      uint32_t cand_cyc =
          uint32_t(cyc_pos >= delta ? cyc_pos - delta : cyc_pos + cyclic_size_ - delta);
      uint32_t* pair = &son_[2 * size_t(cand_cyc)];
      const uint8_t* pb = cur - delta;
      unsigned len = len0 < len1 ? len0 : len1;
      len += match_length(pb + len, cur + len, limit - len);
      if (len > best) {
        best = len;
        out[count++] = {uint16_t(len), uint16_t(delta)};
        if (len == limit) {
          // Equal as far as a match can see: the new node takes the old
          // one's place and subtrees; the old one is the farther twin.
          *ptr1 = pair[0];
          *ptr0 = pair[1];
          return count;
        }
      }
      if (pb[len] < cur[len]) {
        *ptr1 = cand;
        ptr1 = pair + 1;
        cand = *ptr1;
        len1 = len;
      } else {
        *ptr0 = cand;
        ptr0 = pair;
        cand = *ptr0;
        len0 = len;
      }
    }
  }

  // The most entries find_and_insert can write for one position.
  static constexpr size_t MAX_MATCHES = MATCH_LEN_MAX - MATCH_LEN_MIN;

 private:
  static constexpr unsigned HASH_BITS = 16;
  static constexpr size_t HASH_SIZE = size_t(1) << HASH_BITS;
  static constexpr uint32_t EMPTY = 0;

  uint32_t hash(size_t i) const { return (read3(data_.at(i)) * 2654435761u) >> (32 - HASH_BITS); }

  const InputWindow& data_;
  uint32_t cyclic_size_;
  unsigned max_depth_;
  std::vector<uint32_t> head_;
  std::vector<uint32_t> son_;  // [2 * cyclic position]: smaller, [+1]: greater
};

}  // namespace kit::detail

#endif  // PACKER_MATCH_FINDER_H
