// The compressor: three parsers over one token coder.
//
// The format's codes are fixed, so the exact cost in bits of every literal
// and every (length, distance) pair is known up front (TokenCoder). The
// levels differ only in how they choose tokens:
//
//   fast    greedy: at each position the candidate that saves the most bits
//           among a few hash-chain links, taken at once.
//   normal  the same search, deeper, with one step of lazy evaluation: a
//           match is put off by one literal when the match at the next
//           position saves more than that literal costs.
//   best    the cheapest parse: a shortest path over positions 0..n where
//           position i has an edge to i + 1 (the literal) and to i + L for
//           every length L a match can have there, each weighted with its
//           exact bit count. For each L the binary tree finder gives the
//           nearest distance that reaches L, and since distance code lengths
//           never decrease with the distance, that is the cheapest match of
//           length L; length 2 takes the nearest pair within 256 bytes. The
//           parse is therefore the smallest possible stream of this format
//           for the candidates the finder sees, which for the 4 KiB window
//           is all of them in practice (see BEST_TREE_DEPTH).
//
// Every parser writes a match only with a distance at most the position (no
// match reaches before the stream's first byte), a length-2 match only within
// 256 bytes, and every other match within the dictionary of the stream.

#include "packer/compress.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "decompress/format.h"
#include "packer/compress_bits.h"
#include "packer/compress_detail.h"
#include "packer/match_finder.h"

namespace kit {
namespace detail {
namespace {

// ---------------------------------------------------------------------------
// Literal costs of a run of bytes
// ---------------------------------------------------------------------------

// What literals cost over any range of the input, so that a match can be
// scored by the bits it saves. Binary literals cost 9 bits each; ASCII ones
// are summed from a prefix table.
class LiteralCosts {
 public:
  LiteralCosts(std::span<const uint8_t> data, const TokenCoder& coder)
      : ascii_(coder.literal_mode() == LITERAL_MODE_ASCII) {
    if (!ascii_) return;
    prefix_.resize(data.size() + 1);
    uint64_t sum = 0;
    for (size_t i = 0; i < data.size(); ++i) {
      prefix_[i] = sum;
      sum += coder.literal_cost(data[i]);
    }
    prefix_[data.size()] = sum;
  }

  int64_t sum(size_t i, size_t length) const {
    return ascii_ ? int64_t(prefix_[i + length] - prefix_[i]) : int64_t(9 * length);
  }

 private:
  bool ascii_;
  std::vector<uint64_t> prefix_;
};

struct Choice {
  unsigned length = 0;  // 0: no match worth taking
  unsigned distance = 0;
  int64_t saving = 0;  // bits saved against literals; > 0 when length > 0
};

// ---------------------------------------------------------------------------
// Greedy and lazy parsers (fast, normal)
// ---------------------------------------------------------------------------

struct SearchLimits {
  unsigned depth;        // hash-chain links walked per position
  unsigned nice_length;  // stop searching at a match this long
  unsigned lazy_length;  // normal: no lazy look-ahead behind a match this long; 0 = greedy
};

class ChainParser {
 public:
  ChainParser(std::span<const uint8_t> data, const TokenCoder& coder, SearchLimits limits,
              BitSink& sink)
      : data_(data),
        coder_(coder),
        limits_(limits),
        sink_(sink),
        lits_(data, coder),
        chain_(data, coder.max_distance()),
        pairs_(data) {}

  void run() {
    const size_t n = data_.size();
    size_t i = 0;
    while (i < n) {
      Choice m = search(i);
      if (m.length == 0) {
        coder_.put_literal(sink_, data_[i]);
        ++i;
        continue;
      }
      if (limits_.lazy_length != 0) {
        while (m.length < limits_.lazy_length && i + 1 < n) {
          Choice next = search(i + 1);
          if (next.length == 0 || next.saving - int64_t(coder_.literal_cost(data_[i])) <= m.saving)
            break;
          coder_.put_literal(sink_, data_[i]);
          ++i;
          m = next;
        }
      }
      coder_.put_match(sink_, m.length, m.distance);
      i += m.length;
      for (size_t j = inserted_; j < i; ++j) insert(j);
      inserted_ = std::max(inserted_, i);
    }
  }

 private:
  void insert(size_t j) {
    chain_.insert(j);
    pairs_.insert(j);
  }

  // The candidate at i that saves the most bits (nearest first on ties),
  // then i is inserted into the finders.
  Choice search(size_t i) {
    const size_t n = data_.size();
    Choice best;
    if (i < inserted_) throw std::logic_error("compress: position searched twice");
    if (unsigned d = pairs_.distance(i)) {
      int64_t s = lits_.sum(i, 2) - int64_t(coder_.match_cost(2, d));
      if (s > 0) best = {2, d, s};
    }
    if (i + 3 <= n) {
      const unsigned limit = unsigned(std::min<size_t>(n - i, MATCH_LEN_MAX));
      const uint8_t* cur = &data_[i];
      unsigned longest = 2;
      chain_.walk(i, limits_.depth, [&](size_t p) {
        const uint8_t* cand = &data_[p];
        // Only a longer match can save more, so test the byte that would make
        // it longer first.
        if (cand[longest] != cur[longest]) return true;
        unsigned len = match_length(cand, cur, limit);
        if (len <= longest) return true;
        longest = len;
        unsigned d = unsigned(i - p);
        int64_t s = lits_.sum(i, len) - int64_t(coder_.match_cost(len, d));
        if (s > best.saving) best = {len, d, s};
        return len < limits_.nice_length && len < limit;
      });
    }
    insert(i);
    inserted_ = i + 1;
    return best;
  }

  std::span<const uint8_t> data_;
  const TokenCoder& coder_;
  SearchLimits limits_;
  BitSink& sink_;
  LiteralCosts lits_;
  HashChain chain_;
  NearestPair pairs_;
  size_t inserted_ = 0;  // positions below this are in the finders
};

// ---------------------------------------------------------------------------
// Optimal parser (best)
// ---------------------------------------------------------------------------

// Nodes visited per position in the binary tree. A 4 KiB window rarely
// holds trees this deep; when one does, the older nodes below are dropped.
constexpr unsigned BEST_TREE_DEPTH = 1024;

// Parses that long are split into blocks, which bounds the memory of the
// shortest path to 8 bytes per input byte of one block. A match never
// crosses a block end (it may still reach back into the previous block).
constexpr size_t BEST_BLOCK_BYTES = size_t(16) << 20;

struct Node {
  uint32_t cost;    // bits from the block start to here
  uint16_t length;  // the token that arrives here: 1 = literal, else match length
  uint16_t distance;
};

void parse_best(std::span<const uint8_t> data, const TokenCoder& coder, BitSink& sink) {
  const size_t n = data.size();
  BinaryTree tree(data, coder.max_distance(), BEST_TREE_DEPTH);
  NearestPair pairs(data);
  std::vector<Match> matches(BinaryTree::MAX_MATCHES);
  std::vector<Node> nodes;
  std::vector<Node> path;
  constexpr uint32_t UNREACHED = std::numeric_limits<uint32_t>::max();

  for (size_t start = 0; start < n; start += BEST_BLOCK_BYTES) {
    const size_t end = std::min(n, start + BEST_BLOCK_BYTES);
    const size_t size = end - start;
    nodes.assign(size + 1, Node{UNREACHED, 0, 0});
    nodes[0].cost = 0;
    for (size_t k = 0; k < size; ++k) {
      const size_t i = start + k;
      const uint32_t here = nodes[k].cost;  // always reached: the literal path
      {
        uint32_t c = here + coder.literal_cost(data[i]);
        if (c < nodes[k + 1].cost) nodes[k + 1] = {c, 1, 0};
      }
      const size_t room = size - k;  // a match ends at the block end at the latest
      if (unsigned d = pairs.distance(i); d != 0 && room >= 2) {
        uint32_t c = here + coder.match_cost(2, d);
        if (c < nodes[k + 2].cost) nodes[k + 2] = {c, 2, uint16_t(d)};
      }
      pairs.insert(i);
      size_t count = tree.find_and_insert(i, matches.data());
      unsigned from = 3;
      for (size_t m = 0; m < count && from <= room; ++m) {
        const unsigned d = matches[m].distance;
        const unsigned to = unsigned(std::min<size_t>(matches[m].length, room));
        const uint32_t base = here + coder.distance_cost(3, d);
        for (unsigned len = from; len <= to; ++len) {
          uint32_t c = base + coder.length_cost(len);
          if (c < nodes[k + len].cost) nodes[k + len] = {c, uint16_t(len), uint16_t(d)};
        }
        from = to + 1;
      }
    }
    // Walk back from the block end, then write the tokens forwards.
    path.clear();
    for (size_t k = size; k > 0; k -= nodes[k].length) path.push_back(nodes[k]);
    size_t i = start;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      if (it->length == 1)
        coder.put_literal(sink, data[i]);
      else
        coder.put_match(sink, it->length, it->distance);
      i += it->length;
    }
  }
}

// ---------------------------------------------------------------------------
// One stream
// ---------------------------------------------------------------------------

std::vector<uint8_t> compress_one(std::span<const uint8_t> data, uint8_t literal_mode,
                                  unsigned dict_bits, Level level) {
  TokenCoder coder(literal_mode, dict_bits);
  std::vector<uint8_t> out{literal_mode, uint8_t(dict_bits)};
  out.reserve(data.size() / 2 + 16);
  BitSink sink(out);
  switch (level) {
    case Level::fast:
      ChainParser(data, coder, {4, 32, 0}, sink).run();
      break;
    case Level::normal:
      ChainParser(data, coder, {24, 128, 64}, sink).run();
      break;
    case Level::best:
      parse_best(data, coder, sink);
      break;
  }
  coder.put_end(sink);
  sink.finish();
  return out;
}

}  // namespace

std::vector<uint8_t> compress_greedy_longest(std::span<const uint8_t> data, uint8_t literal_mode,
                                             unsigned dict_bits) {
  TokenCoder coder(literal_mode, dict_bits);
  std::vector<uint8_t> out{literal_mode, uint8_t(dict_bits)};
  BitSink sink(out);
  BinaryTree tree(data, coder.max_distance(), BEST_TREE_DEPTH);
  NearestPair pairs(data);
  std::vector<Match> matches(BinaryTree::MAX_MATCHES);
  size_t skip_to = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    // Every position goes into the finders, also those inside a match.
    unsigned d2 = pairs.distance(i);
    pairs.insert(i);
    size_t count = tree.find_and_insert(i, matches.data());
    if (i < skip_to) continue;
    if (count > 0) {
      const Match& m = matches[count - 1];
      coder.put_match(sink, m.length, m.distance);
      skip_to = i + m.length;
    } else if (d2 != 0) {
      coder.put_match(sink, 2, d2);
      skip_to = i + 2;
    } else {
      coder.put_literal(sink, data[i]);
    }
  }
  coder.put_end(sink);
  sink.finish();
  return out;
}

}  // namespace detail

std::vector<uint8_t> compress(std::span<const uint8_t> data, const CompressOptions& options) {
  if (options.dict_bits < DICT_BITS_MIN || options.dict_bits > DICT_BITS_MAX)
    throw std::invalid_argument("compress: dict_bits must be 4, 5 or 6");
  switch (options.literals) {
    case Literals::binary:
      return detail::compress_one(data, LITERAL_MODE_BINARY, options.dict_bits, options.level);
    case Literals::ascii:
      return detail::compress_one(data, LITERAL_MODE_ASCII, options.dict_bits, options.level);
    case Literals::automatic: {
      auto binary =
          detail::compress_one(data, LITERAL_MODE_BINARY, options.dict_bits, options.level);
      auto ascii = detail::compress_one(data, LITERAL_MODE_ASCII, options.dict_bits, options.level);
      return ascii.size() < binary.size() ? std::move(ascii) : std::move(binary);
    }
  }
  throw std::invalid_argument("compress: unknown literal mode");
}

}  // namespace kit
