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
//           is all of them in practice (see BEST_TREE_DEPTH), within each
//           parse block (DEFAULT_BLOCK_BYTES, see below). The tests
//           check it against a brute-force shortest path over every
//           (length, distance) pair. Literals::automatic runs one search and
//           two shortest paths, one per literal mode.
//
// Every parser writes a match only with a distance at most the position (no
// match reaches before the stream's first byte), a length-2 match only within
// 256 bytes, and every other match within the dictionary of the stream.
//
// Blocks. Every level parses the input in parse blocks of a fixed size
// (compress_block.h: 1 MiB), each on its own from
// its window (compress_window.h): the finders start with the 4 KiB of
// history in front of the block, and no match passes the block's end. So
// a block's tokens depend on its bytes and that history alone, and
// compress_queue.h parses the blocks of one or many streams on several
// threads at once and writes them in order: the stream is the same whatever
// the number of threads. The best level's parse is the cheapest within each
// block. The tokens of a block go through a BitSink into a BitString; the
// StreamWriter joins them behind the header. With two literal modes, each
// candidate stream goes to a Spool, and the smaller one is copied out at
// the end. The compressor opens no file: what it reads,
// writes and spools goes through ByteInput, ByteSink and SpoolFile
// (compress.h), which the caller provides (packer/files.h for files).

#include "packer/compress.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>

#include <fmt/core.h>

#include "format/stream.h"
#include "packer/compress_bits.h"
#include "packer/compress_block.h"
#include "packer/compress_detail.h"
#include "packer/compress_queue.h"
#include "packer/compress_window.h"
#include "packer/match_finder.h"

namespace kit {
namespace detail {

// Appends what it is given to a vector.
class VectorSink : public ByteSink {
 public:
  explicit VectorSink(std::vector<uint8_t>& out) : out_(out) {}
  void write(std::span<const uint8_t> bytes) override {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }

 private:
  std::vector<uint8_t>& out_;
};

namespace {

// Counts a block's parsed positions into BlockControl::done as it goes
// (every PROGRESS_STEP of them and the rest at the end), and gives up the
// block when BlockControl::cancelled is set.
class Progress {
 public:
  explicit Progress(const BlockControl& control) : control_(control) {}

  void at(uint64_t done) {
    if (done < next_) return;
    next_ = done + PROGRESS_STEP;
    add(done);
    if (control_.cancelled && control_.cancelled->load(std::memory_order_relaxed))
      throw BlockCancelled{};
  }
  void finish(uint64_t total) { add(total); }

 private:
  static constexpr uint64_t PROGRESS_STEP = uint64_t(1) << 16;
  void add(uint64_t done) {
    if (done <= reported_) return;
    if (control_.done) control_.done->fetch_add(done - reported_, std::memory_order_relaxed);
    reported_ = done;
    if (control_.tick) control_.tick();
  }
  const BlockControl& control_;
  uint64_t next_ = PROGRESS_STEP;
  uint64_t reported_ = 0;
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

// The input a slice of the chain parsers covers: small, so that the
// parsers of two literal modes look at the same bytes while they are in
// the cache.
constexpr size_t CHAIN_SLICE_BYTES = size_t(1) << 16;

class ChainParser {
 public:
  // Starts at the block's first position, with the history in the finders.
  ChainParser(const InputWindow& data, const TokenCoder& coder, SearchLimits limits, BitSink& sink)
      : data_(data),
        coder_(coder),
        limits_(limits),
        sink_(sink),
        chain_(data, coder.max_distance()),
        pairs_(data),
        i_(data.history()),
        inserted_(data.history()) {
    for (size_t j = 0; j < data.history(); ++j) insert(j);
  }

  size_t position() const { return i_; }

  // Parses on until the position reaches `target` (a match may take it
  // past) or the block ends; returns false once the whole block is parsed.
  bool run_to(size_t target) {
    while (i_ < target) {
      if (i_ >= data_.end()) return false;
      Choice m = search(i_);
      if (m.length == 0) {
        coder_.put_literal(sink_, data_[i_]);
        ++i_;
        continue;
      }
      if (limits_.lazy_length != 0) {
        while (m.length < limits_.lazy_length && i_ + 1 < data_.end()) {
          Choice next = search(i_ + 1);
          if (next.length == 0 || next.saving - int64_t(coder_.literal_cost(data_[i_])) <= m.saving)
            break;
          coder_.put_literal(sink_, data_[i_]);
          ++i_;
          m = next;
        }
      }
      coder_.put_match(sink_, m.length, m.distance);
      i_ += m.length;
      for (size_t j = inserted_; j < i_; ++j) insert(j);
      inserted_ = std::max(inserted_, i_);
    }
    return true;
  }

 private:
  void insert(size_t j) {
    chain_.insert(j);
    pairs_.insert(j);
  }

  // The candidate at i that saves the most bits (nearest first on ties),
  // then i is inserted into the finders.
  Choice search(size_t i) {
    const size_t n = data_.end();
    Choice best;
    if (i < inserted_) throw std::logic_error("compress: position searched twice");
    const uint8_t* cur = data_.at(i);
    // What the literals that a match replaces would cost, summed as far as
    // the longest match seen so far.
    int64_t literal_sum = 0;
    unsigned summed = 0;
    auto literals_up_to = [&](unsigned length) {
      for (; summed < length; ++summed) literal_sum += coder_.literal_cost(cur[summed]);
      return literal_sum;
    };
    if (unsigned d = pairs_.distance(i)) {
      int64_t s = literals_up_to(2) - int64_t(coder_.match_cost(2, d));
      if (s > 0) best = {2, d, s};
    }
    if (i + 3 <= n) {
      const unsigned limit = unsigned(std::min<size_t>(n - i, MATCH_LEN_MAX));
      unsigned longest = 2;
      chain_.walk(i, limits_.depth, [&](size_t p) {
        const uint8_t* cand = cur - (i - p);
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

  const InputWindow& data_;
  const TokenCoder& coder_;
  SearchLimits limits_;
  BitSink& sink_;
  HashChain chain_;
  NearestPair pairs_;
  size_t i_;         // the next position to parse
  size_t inserted_;  // positions below this are in the finders
};

// Runs one chain parser per coder (one or two; they differ only in literal
// mode) over the block, slice by slice, each into its sink.
void parse_chain(const InputWindow& data, std::span<const TokenCoder* const> coders,
                 std::span<BitSink* const> sinks, SearchLimits limits, Progress& progress) {
  std::vector<std::unique_ptr<ChainParser>> parsers;
  for (size_t m = 0; m < coders.size(); ++m)
    parsers.push_back(std::make_unique<ChainParser>(data, *coders[m], limits, *sinks[m]));
  for (size_t target = data.history() + CHAIN_SLICE_BYTES;; target += CHAIN_SLICE_BYTES) {
    bool more = false;
    for (auto& p : parsers) more = p->run_to(target) || more;
    if (!more) break;
    size_t slowest = target;
    for (const auto& p : parsers) slowest = std::min(slowest, p->position());
    progress.at(slowest - data.history());
  }
}

// ---------------------------------------------------------------------------
// Optimal parser (best)
// ---------------------------------------------------------------------------

// Nodes visited per position in the binary tree. A search that reaches it
// drops the older nodes below, which could hide a candidate; on the
// benchmark corpus no search does (the output is byte for byte the same as
// with no limit, the window's 4097 nodes), and the limit bounds the time
// that a contrived input could cost.
constexpr unsigned BEST_TREE_DEPTH = 1024;

// A node of the shortest path: the cheapest way found so far to reach a
// block offset, packed as cost << 32 | length << 16 | distance so that one
// integer minimum keeps the cheaper arrival (on equal cost, the shorter
// token). cost is in bits from the block start (below 2^32: a block of
// MAX_BLOCK_BYTES costs at most 14 bits a byte); length 1 is a literal.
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
  // `nodes`: the shortest path's array, kept from block to block.
  BestParse(const InputWindow& data, const TokenCoder& coder, BitSink& sink,
            std::vector<Node>& nodes)
      : data_(data), coder_(coder), sink_(sink), nodes_(nodes) {}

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

  // Walks back from the block end and writes the block's tokens. The walk
  // turns the path around in place: each node on it is overwritten with
  // the token that leaves it (read before it is overwritten: the arrival
  // there, which leads further back), so the tokens can then be written
  // from the front without a second array.
  void end_block(size_t start) {
    size_t k = nodes_.size() - 1;
    Node leaving = nodes_[k];
    while (k > 0) {
      size_t from = k - node_length(leaving);
      Node arriving = nodes_[from];
      nodes_[from] = leaving;
      leaving = arriving;
      k = from;
    }
    for (size_t at = 0; at + 1 < nodes_.size(); at += node_length(nodes_[at])) {
      const Node token = nodes_[at];
      if (node_length(token) == 1)
        coder_.put_literal(sink_, data_[start + at]);
      else
        coder_.put_match(sink_, node_length(token), node_distance(token));
    }
  }

 private:
  static constexpr Node UNREACHED = std::numeric_limits<Node>::max();
  const InputWindow& data_;
  const TokenCoder& coder_;
  BitSink& sink_;
  std::vector<Node>& nodes_;
};

// Writes the cheapest parse of the block once per coder (one or two; they
// differ only in literal mode) into the matching sink.
void parse_best(const InputWindow& data, std::span<const TokenCoder* const> coders,
                std::span<BitSink* const> sinks, BlockScratch& scratch, Progress& progress) {
  BinaryTree tree(data, coders[0]->max_distance(), BEST_TREE_DEPTH);
  NearestPair pairs(data);
  std::vector<Match> matches(BinaryTree::MAX_MATCHES);
  const size_t start = data.history();
  for (size_t j = 0; j < start; ++j) {
    pairs.insert(j);
    tree.find_and_insert(j, matches.data());
  }
  std::vector<BestParse> parses;
  for (size_t m = 0; m < coders.size(); ++m)
    parses.emplace_back(data, *coders[m], *sinks[m], scratch.nodes[m]);
  const size_t size = data.end() - start;
  for (auto& p : parses) p.begin_block(size);
  for (size_t k = 0; k < size; ++k) {
    const size_t i = start + k;
    progress.at(k);
    const unsigned pair_distance = pairs.distance(i);
    pairs.insert(i);
    const size_t count = tree.find_and_insert(i, matches.data());
    for (auto& p : parses) p.relax(k, i, size - k, pair_distance, matches.data(), count);
  }
  for (auto& p : parses) p.end_block(start);
}

// ---------------------------------------------------------------------------
// Where the streams go
// ---------------------------------------------------------------------------

// Counts what passes on to `out`, and throws StreamTooLarge past `limit`
// (0: none).
class CountingSink : public ByteSink {
 public:
  CountingSink(ByteSink& out, uint64_t limit) : out_(out), limit_(limit) {}
  void write(std::span<const uint8_t> bytes) override {
    count_ += bytes.size();
    if (limit_ != 0 && count_ > limit_)
      throw StreamTooLarge(fmt::format("the stream grows past {} bytes", limit_));
    out_.write(bytes);
  }
  uint64_t count() const { return count_; }

 private:
  ByteSink& out_;
  uint64_t limit_;
  uint64_t count_ = 0;
};

// A candidate stream of Literals::automatic, held until the smaller one is
// known: in memory up to SPOOL_MEMORY_BYTES, beyond that in a SpoolFile
// from CompressOptions::spool (or in memory, with none). A candidate that
// outgrows `limit` can never be chosen and is no longer kept, only counted;
// when every candidate has, compress gives up (StreamTooLarge).
class Spool : public ByteSink {
 public:
  Spool(const std::function<std::unique_ptr<SpoolFile>()>& make_file, uint64_t limit)
      : make_file_(make_file), limit_(limit) {}

  void write(std::span<const uint8_t> bytes) override {
    size_ += bytes.size();
    if (limit_ != 0 && size_ > limit_) {
      dropped_ = true;
      std::vector<uint8_t>().swap(memory_);
      return;
    }
    if (!file_ && (!make_file_ || memory_.size() + bytes.size() <= SPOOL_MEMORY_BYTES)) {
      memory_.insert(memory_.end(), bytes.begin(), bytes.end());
      return;
    }
    if (!file_) {
      file_ = make_file_();
      file_->write(memory_);
      std::vector<uint8_t>().swap(memory_);
    }
    file_->write(bytes);
  }

  uint64_t size() const { return size_; }
  bool dropped() const { return dropped_; }

  void copy_to(ByteSink& out) const {
    if (file_)
      file_->copy_to(out);
    else
      out.write(memory_);
  }

 private:
  const std::function<std::unique_ptr<SpoolFile>()>& make_file_;
  uint64_t limit_;
  uint64_t size_ = 0;
  bool dropped_ = false;
  std::vector<uint8_t> memory_;
  std::unique_ptr<SpoolFile> file_;
};

// Stops the work as soon as both candidates of Literals::automatic are out
// of the running.
class Watch : public ByteSink {
 public:
  Watch(Spool& spool, const Spool& other, uint64_t limit)
      : spool_(spool), other_(other), limit_(limit) {}
  void write(std::span<const uint8_t> bytes) override {
    spool_.write(bytes);
    if (spool_.dropped() && other_.dropped())
      throw StreamTooLarge(fmt::format("the stream grows past {} bytes", limit_));
  }

 private:
  Spool& spool_;
  const Spool& other_;
  uint64_t limit_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Blocks and streams
// ---------------------------------------------------------------------------

size_t block_bytes_of(const CompressOptions& options) {
  if (options.dict_bits < DICT_BITS_MIN || options.dict_bits > DICT_BITS_MAX)
    throw std::invalid_argument("compress: dict_bits must be 4, 5 or 6");
  if (options.block_bytes > MAX_BLOCK_BYTES)
    throw std::invalid_argument(
        fmt::format("compress: blocks of more than {} bytes are not supported", MAX_BLOCK_BYTES));
  if (options.block_bytes != 0) return options.block_bytes;
  return DEFAULT_BLOCK_BYTES;
}

std::span<const uint8_t> literal_modes(Literals literals) {
  static constexpr uint8_t BINARY[] = {LITERAL_MODE_BINARY};
  static constexpr uint8_t ASCII[] = {LITERAL_MODE_ASCII};
  static constexpr uint8_t BOTH[] = {LITERAL_MODE_BINARY, LITERAL_MODE_ASCII};
  return literals == Literals::automatic ? std::span<const uint8_t>(BOTH)
         : literals == Literals::ascii   ? std::span<const uint8_t>(ASCII)
                                         : std::span<const uint8_t>(BINARY);
}

void compress_block(const InputWindow& window, Level level, unsigned dict_bits,
                    std::span<const uint8_t> modes, std::span<BitString> out,
                    const BlockControl& control, BlockScratch& scratch) {
  std::vector<std::unique_ptr<TokenCoder>> coders;
  std::vector<std::unique_ptr<VectorSink>> vectors;
  std::vector<std::unique_ptr<BitSink>> sinks;
  std::vector<const TokenCoder*> coder_ptrs;
  std::vector<BitSink*> sink_ptrs;
  for (size_t m = 0; m < modes.size(); ++m) {
    out[m] = {};
    coders.push_back(std::make_unique<TokenCoder>(modes[m], dict_bits));
    vectors.push_back(std::make_unique<VectorSink>(out[m].bytes));
    sinks.push_back(std::make_unique<BitSink>(*vectors.back()));
    coder_ptrs.push_back(coders.back().get());
    sink_ptrs.push_back(sinks.back().get());
  }
  Progress progress(control);
  if (level == Level::best) {
    parse_best(window, coder_ptrs, sink_ptrs, scratch, progress);
  } else {
    const SearchLimits limits =
        level == Level::fast ? SearchLimits{4, 32, 0} : SearchLimits{24, 128, 64};
    parse_chain(window, coder_ptrs, sink_ptrs, limits, progress);
  }
  progress.finish(window.end() - window.history());
  for (size_t m = 0; m < modes.size(); ++m) {
    out[m].bits = sinks[m]->bits();
    sinks[m]->finish();
  }
}

// One candidate stream: its coder (for the header and the end code), its
// bits, and where they go.
struct StreamWriter::State {
  struct Candidate {
    Candidate(uint8_t mode, unsigned dict_bits, ByteSink& to) : coder(mode, dict_bits), bits(to) {
      // The 2-byte header: literal mode, dictionary bits. Whole bytes at the
      // start, so they are the stream's first two bytes.
      bits.put(mode, 8);
      bits.put(dict_bits, 8);
    }
    TokenCoder coder;
    BitSink bits;
  };
  State(ByteSink& out, uint64_t limit, std::function<std::unique_ptr<SpoolFile>()> spool)
      : out(out), limit(limit), make_spool(std::move(spool)) {}

  ByteSink& out;
  uint64_t limit;
  std::function<std::unique_ptr<SpoolFile>()> make_spool;
  std::unique_ptr<CountingSink> counted;  // one literal mode
  std::unique_ptr<Spool> spools[2];       // two: each candidate spooled
  std::unique_ptr<Watch> watches[2];
  std::vector<std::unique_ptr<Candidate>> candidates;
};

StreamWriter::StreamWriter(ByteSink& out, std::span<const uint8_t> modes, unsigned dict_bits,
                           uint64_t limit, std::function<std::unique_ptr<SpoolFile>()> spool)
    : state_(std::make_unique<State>(out, limit, std::move(spool))) {
  State& s = *state_;
  if (modes.size() == 1) {
    s.counted = std::make_unique<CountingSink>(out, limit);
    s.candidates.push_back(std::make_unique<State::Candidate>(modes[0], dict_bits, *s.counted));
    return;
  }
  // Both candidates are spooled; the limit applies to the one chosen.
  for (auto& spool_m : s.spools) spool_m = std::make_unique<Spool>(s.make_spool, limit);
  for (size_t m = 0; m < 2; ++m) {
    s.watches[m] = std::make_unique<Watch>(*s.spools[m], *s.spools[1 - m], limit);
    s.candidates.push_back(std::make_unique<State::Candidate>(modes[m], dict_bits, *s.watches[m]));
  }
}

StreamWriter::~StreamWriter() = default;

void StreamWriter::append(std::span<const BitString> block) {
  for (size_t m = 0; m < state_->candidates.size(); ++m)
    state_->candidates[m]->bits.append(block[m]);
}

uint64_t StreamWriter::finish() {
  State& s = *state_;
  for (auto& c : s.candidates) {
    c->coder.put_end(c->bits);
    c->bits.finish();
  }
  if (s.counted) return s.counted->count();
  // The smaller one, plain bytes on a tie.
  const Spool& chosen = s.spools[1]->size() < s.spools[0]->size() ? *s.spools[1] : *s.spools[0];
  chosen.copy_to(s.out);
  return chosen.size();
}

std::vector<uint8_t> compress_greedy_longest(std::span<const uint8_t> input, uint8_t literal_mode,
                                             unsigned dict_bits) {
  InputWindow data(input);
  TokenCoder coder(literal_mode, dict_bits);
  std::vector<uint8_t> out;
  VectorSink vector_sink(out);
  BitSink sink(vector_sink);
  sink.put(literal_mode, 8);
  sink.put(dict_bits, 8);
  BinaryTree tree(data, coder.max_distance(), BEST_TREE_DEPTH);
  NearestPair pairs(data);
  std::vector<Match> matches(BinaryTree::MAX_MATCHES);
  size_t skip_to = 0;
  for (size_t i = 0; i < input.size(); ++i) {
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
      coder.put_literal(sink, input[i]);
    }
  }
  coder.put_end(sink);
  sink.finish();
  return out;
}

}  // namespace detail

uint64_t compress(ByteInput& in, ByteSink& out, const CompressOptions& options) {
  // Counts what the input delivered, for the final progress report.
  class Counted : public ByteInput {
   public:
    explicit Counted(ByteInput& in) : in_(in) {}
    size_t read(std::span<uint8_t> bytes) override {
      size_t n = in_.read(bytes);
      count_ += n;
      return n;
    }
    uint64_t count() const { return count_; }

   private:
    ByteInput& in_;
    uint64_t count_ = 0;
  } counted(in);
  const auto& report = options.progress;
  const uint64_t expected = options.expected_bytes;
  CompressQueue queue(options.threads, [&](uint64_t parsed) {
    if (report && parsed < expected) report(parsed, expected);
  });
  uint64_t size = 0;
  QueuedStream stream;
  stream.options = options;
  stream.begin = [&](uint64_t&) -> ByteSink& { return out; };
  stream.end = [&](uint64_t stream_bytes) { size = stream_bytes; };
  queue.add(counted, std::move(stream));
  queue.finish();
  if (report) report(counted.count(), counted.count());
  return size;
}

std::vector<uint8_t> compress(std::span<const uint8_t> input, const CompressOptions& options) {
  class Memory : public ByteInput {
   public:
    explicit Memory(std::span<const uint8_t> data) : data_(data) {}
    size_t read(std::span<uint8_t> out) override {
      const size_t n = std::min(out.size(), data_.size() - at_);
      std::copy_n(data_.begin() + long(at_), n, out.begin());
      at_ += n;
      return n;
    }

   private:
    std::span<const uint8_t> data_;
    size_t at_ = 0;
  } in(input);
  CompressOptions o = options;
  o.expected_bytes = input.size();
  std::vector<uint8_t> out;
  // Room for the worst case, so the stream is never moved while it grows:
  // 9 bits per byte (14 for ASCII literals), header, end code, padding.
  out.reserve(input.size() / 8 * (options.literals == Literals::binary ? 9 : 14) + 64);
  detail::VectorSink sink(out);
  compress(in, sink, o);
  out.shrink_to_fit();
  return out;
}

}  // namespace kit
