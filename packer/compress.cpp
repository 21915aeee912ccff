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
//           is all of them in practice (see BEST_TREE_DEPTH); inputs over
//           8 MiB are parsed in 8 MiB blocks (BEST_BLOCK_BYTES). The tests
//           check it against a brute-force shortest path over every
//           (length, distance) pair. Literals::automatic runs one search and
//           two shortest paths, one per literal mode.
//
// Every parser writes a match only with a distance at most the position (no
// match reaches before the stream's first byte), a length-2 match only within
// 256 bytes, and every other match within the dictionary of the stream.

#include "packer/compress.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>

#include "decompress/format.h"
#include "packer/compress_bits.h"
#include "packer/compress_detail.h"
#include "packer/match_finder.h"

namespace kit {
namespace detail {
namespace {

// Reports progress through the caller's callback, at most every
// PROGRESS_STEP positions.
class Progress {
 public:
  Progress(const std::function<void(uint64_t, uint64_t)>& report, uint64_t total)
      : report_(report), total_(total) {}

  void at(uint64_t done) {
    if (done >= next_ && report_) {
      report_(done, total_);
      next_ = done + PROGRESS_STEP;
    }
  }
  void done() {
    if (report_) report_(total_, total_);
  }

 private:
  static constexpr uint64_t PROGRESS_STEP = uint64_t(1) << 18;
  const std::function<void(uint64_t, uint64_t)>& report_;
  uint64_t total_;
  uint64_t next_ = PROGRESS_STEP;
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
  // Progress is reported as progress_base plus the position.
  ChainParser(std::span<const uint8_t> data, const TokenCoder& coder, SearchLimits limits,
              BitSink& sink, Progress& progress, uint64_t progress_base)
      : data_(data),
        coder_(coder),
        limits_(limits),
        sink_(sink),
        progress_(progress),
        progress_base_(progress_base),
        chain_(data, coder.max_distance()),
        pairs_(data) {}

  void run() {
    const size_t n = data_.size();
    size_t i = 0;
    while (i < n) {
      progress_.at(progress_base_ + i);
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
    // What the literals that a match replaces would cost, summed as far as
    // the longest match seen so far.
    int64_t literal_sum = 0;
    unsigned summed = 0;
    auto literals_up_to = [&](unsigned length) {
      for (; summed < length; ++summed) literal_sum += coder_.literal_cost(data_[i + summed]);
      return literal_sum;
    };
    if (unsigned d = pairs_.distance(i)) {
      int64_t s = literals_up_to(2) - int64_t(coder_.match_cost(2, d));
      if (s > 0) best = {2, d, s};
    }
    if (i + 3 <= n) {
      const unsigned limit = unsigned(std::min<size_t>(n - i, MATCH_LEN_MAX));
      const uint8_t* cur = &data_[i];
      unsigned longest = 2;
      chain_.walk(i, limits_.depth, [&](size_t p) {
        const uint8_t* cand = &data_[p];
        // Candidates come nearest first, so only a longer match can save
        // more: test the byte that would make it longer first.
        if (cand[longest] != cur[longest]) return true;
        unsigned len = match_length(cand, cur, limit);
        if (len <= longest) return true;
        longest = len;
        unsigned d = unsigned(i - p);
        int64_t s = literals_up_to(len) - int64_t(coder_.match_cost(len, d));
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
  Progress& progress_;
  uint64_t progress_base_;
  HashChain chain_;
  NearestPair pairs_;
  size_t inserted_ = 0;  // positions below this are in the finders
};

// ---------------------------------------------------------------------------
// Optimal parser (best)
// ---------------------------------------------------------------------------

// Nodes visited per position in the binary tree. A search that reaches it
// drops the older nodes below, which could hide a candidate; on the
// benchmark corpus no search does (the output is byte for byte the same as
// with no limit, the window's 4097 nodes), and the limit bounds the time
// that a contrived input could cost.
constexpr unsigned BEST_TREE_DEPTH = 1024;

// Parses that long are split into blocks, which bounds the memory of the
// shortest path to 8 bytes per input byte and literal mode. A match never
// crosses a block end (it may still reach back into the previous block), so
// the parse is the cheapest within each block.
constexpr size_t BEST_BLOCK_BYTES = size_t(8) << 20;

// A node of the shortest path: the cheapest way found so far to reach a
// block offset, packed as cost << 32 | length << 16 | distance so that one
// integer minimum keeps the cheaper arrival (on equal cost, the shorter
// token). cost is in bits from the block start (below 2^32: a block of
// 8 MiB costs at most 14 bits a byte); length 1 is a literal.
using Node = uint64_t;

constexpr Node make_node(uint32_t cost, unsigned length, unsigned distance) {
  return Node(cost) << 32 | Node(length) << 16 | distance;
}
constexpr uint32_t node_cost(Node n) {
  return uint32_t(n >> 32);
}
constexpr unsigned node_length(Node n) {
  return unsigned(n >> 16) & 0xFFFF;
}
constexpr unsigned node_distance(Node n) {
  return unsigned(n) & 0xFFFF;
}

// One shortest path per literal mode: the match candidates are the same for
// both, only the literal weights differ, so Literals::automatic searches once
// and parses twice.
class BestParse {
 public:
  BestParse(std::span<const uint8_t> data, const TokenCoder& coder, BitSink& sink)
      : data_(data), coder_(coder), sink_(sink) {}

  void begin_block(size_t size) {
    nodes_.assign(size + 1, UNREACHED);
    nodes_[0] = make_node(0, 0, 0);
  }

  // Relaxes the edges out of block offset k (input position i): the literal,
  // the length-2 match at distance pair_distance (0: none) and every length
  // of the tree's matches, up to `room` bytes.
  void relax(size_t k, size_t i, size_t room, unsigned pair_distance, const Match* matches,
             size_t count) {
    Node* nodes = nodes_.data() + k;
    const uint32_t here = node_cost(nodes[0]);  // always reached: the literal path
    nodes[1] = std::min(nodes[1], make_node(here + coder_.literal_cost(data_[i]), 1, 0));
    if (pair_distance != 0 && room >= 2) {
      nodes[2] = std::min(nodes[2],
                          make_node(here + coder_.match_cost(2, pair_distance), 2, pair_distance));
    }
    unsigned from = 3;
    for (size_t m = 0; m < count && from <= room; ++m) {
      const unsigned d = matches[m].distance;
      const unsigned to = unsigned(std::min<size_t>(matches[m].length, room));
      const Node base = make_node(here + coder_.distance_cost(3, d), 0, d);
      // The hot loop of the best level: one edge per length, branch-free.
      for (unsigned len = from; len <= to; ++len) {
        Node candidate = base + (Node(coder_.length_cost(len)) << 32 | Node(len) << 16);
        nodes[len] = std::min(nodes[len], candidate);
      }
      from = to + 1;
    }
  }

  // Walks back from the block end and writes the block's tokens.
  void end_block(size_t start) {
    path_.clear();
    for (size_t k = nodes_.size() - 1; k > 0; k -= node_length(nodes_[k]))
      path_.push_back(nodes_[k]);
    size_t i = start;
    for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
      const unsigned length = node_length(*it);
      if (length == 1)
        coder_.put_literal(sink_, data_[i]);
      else
        coder_.put_match(sink_, length, node_distance(*it));
      i += length;
    }
  }

 private:
  static constexpr Node UNREACHED = std::numeric_limits<Node>::max();
  std::span<const uint8_t> data_;
  const TokenCoder& coder_;
  BitSink& sink_;
  std::vector<Node> nodes_;
  std::vector<Node> path_;
};

// Writes the cheapest parse of data once per coder (one or two; they differ
// only in literal mode) into the matching sink.
void parse_best(std::span<const uint8_t> data, std::span<const TokenCoder* const> coders,
                std::span<BitSink* const> sinks, Progress& progress) {
  const size_t n = data.size();
  BinaryTree tree(data, coders[0]->max_distance(), BEST_TREE_DEPTH);
  NearestPair pairs(data);
  std::vector<Match> matches(BinaryTree::MAX_MATCHES);
  std::vector<BestParse> parses;
  for (size_t m = 0; m < coders.size(); ++m) parses.emplace_back(data, *coders[m], *sinks[m]);

  for (size_t start = 0; start < n; start += BEST_BLOCK_BYTES) {
    const size_t size = std::min(n - start, BEST_BLOCK_BYTES);
    for (auto& p : parses) p.begin_block(size);
    for (size_t k = 0; k < size; ++k) {
      const size_t i = start + k;
      progress.at(i);
      const unsigned pair_distance = pairs.distance(i);
      pairs.insert(i);
      const size_t count = tree.find_and_insert(i, matches.data());
      for (auto& p : parses) p.relax(k, i, size - k, pair_distance, matches.data(), count);
    }
    for (auto& p : parses) p.end_block(start);
  }
}

// ---------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------

// Compresses data once per literal mode in `modes` (one or two), returning
// the streams in the same order.
std::vector<std::vector<uint8_t>> compress_streams(std::span<const uint8_t> data,
                                                   std::span<const uint8_t> modes,
                                                   const CompressOptions& options) {
  const unsigned dict_bits = options.dict_bits;
  const Level level = options.level;
  std::vector<TokenCoder> coders;
  std::vector<std::vector<uint8_t>> streams(modes.size());
  std::vector<BitSink> sinks;
  coders.reserve(modes.size());
  sinks.reserve(modes.size());
  for (size_t m = 0; m < modes.size(); ++m) {
    coders.emplace_back(modes[m], dict_bits);
    // Room for the worst case, so the stream is never moved while it grows:
    // 9 bits per byte (14 for ASCII literals), header, end code, padding.
    streams[m].reserve(data.size() / 8 * (modes[m] == LITERAL_MODE_ASCII ? 14 : 9) + 64);
    streams[m] = {modes[m], uint8_t(dict_bits)};
    sinks.emplace_back(streams[m]);
  }

  if (level == Level::best) {
    std::vector<const TokenCoder*> coder_ptrs;
    std::vector<BitSink*> sink_ptrs;
    for (size_t m = 0; m < modes.size(); ++m) {
      coder_ptrs.push_back(&coders[m]);
      sink_ptrs.push_back(&sinks[m]);
    }
    Progress progress(options.progress, data.size());
    parse_best(data, coder_ptrs, sink_ptrs, progress);
    progress.done();
  } else {
    const SearchLimits limits =
        level == Level::fast ? SearchLimits{4, 32, 0} : SearchLimits{24, 128, 64};
    Progress progress(options.progress, uint64_t(data.size()) * modes.size());
    for (size_t m = 0; m < modes.size(); ++m)
      ChainParser(data, coders[m], limits, sinks[m], progress, uint64_t(data.size()) * m).run();
    progress.done();
  }

  for (size_t m = 0; m < modes.size(); ++m) {
    coders[m].put_end(sinks[m]);
    sinks[m].finish();
    streams[m].shrink_to_fit();
  }
  return streams;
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
  // The match finders keep positions in 32-bit signed integers; a payload
  // stores no file of 2 GiB or more anyway.
  if (data.size() >= MAX_INPUT_BYTES)
    throw std::length_error("compress: inputs of 2 GiB or more are not supported");
  static constexpr uint8_t BINARY[] = {LITERAL_MODE_BINARY};
  static constexpr uint8_t ASCII[] = {LITERAL_MODE_ASCII};
  static constexpr uint8_t BOTH[] = {LITERAL_MODE_BINARY, LITERAL_MODE_ASCII};
  switch (options.literals) {
    case Literals::binary:
      return std::move(detail::compress_streams(data, BINARY, options)[0]);
    case Literals::ascii:
      return std::move(detail::compress_streams(data, ASCII, options)[0]);
    case Literals::automatic: {
      auto both = detail::compress_streams(data, BOTH, options);
      return std::move(both[1].size() < both[0].size() ? both[1] : both[0]);
    }
  }
  throw std::invalid_argument("compress: unknown literal mode");
}

}  // namespace kit
