// The compress queue (see compress_queue.h).

#include "packer/compress_queue.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "format/stream.h"
#include "packer/compress_block.h"

namespace kit {
namespace {

using detail::BitString;

// A stream on its way through the queue.
struct Stream {
  QueuedStream task;
  size_t block_bytes = 0;
  std::span<const uint8_t> modes;
  std::unique_ptr<detail::StreamWriter> writer;  // from its first item's writing on
};

// A block of a stream (its history, then its bytes), or the stream's end.
struct Item {
  std::shared_ptr<Stream> stream;
  bool end = false;
  std::vector<uint8_t> bytes;
  size_t history = 0;
  std::array<BitString, 2> tokens;  // per literal mode, once parsed
  std::exception_ptr error;         // instead of the tokens
  bool done = false;                // parsed (guarded by the queue's mutex)
};

// How much a read asks for at a time: a block is read in pieces, so that
// a small file does not cost a whole block's buffer.
constexpr size_t READ_BYTES = size_t(1) << 20;

// Appends up to `count` bytes of `in` to `bytes`; returns true at the
// input's end (a read that gave nothing).
bool read_block(ByteInput& in, std::vector<uint8_t>& bytes, size_t count) {
  const size_t want = bytes.size() + count;
  while (bytes.size() < want) {
    const size_t at = bytes.size();
    bytes.resize(at + std::min(want - at, READ_BYTES));
    const size_t n = in.read({bytes.data() + at, bytes.size() - at});
    bytes.resize(at + n);
    if (n == 0) return true;
  }
  return false;
}

// Hands the stream's error to its `failed`, then throws it on.
[[noreturn]] void fail(const Stream& s) {
  if (s.task.failed) s.task.failed(std::current_exception());
  throw;
}

}  // namespace

class CompressQueue::Impl {
 public:
  Impl(unsigned threads, std::function<void(uint64_t)> progress)
      : progress_(std::move(progress)), max_in_flight_(threads > 1 ? 2 * size_t(threads) : 1) {
    if (threads > 1) {
      control_.tick = [this] { done_cv_.notify_all(); };
      for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
    } else {
      control_.tick = [this] { report(); };
    }
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cancelled_ = true;
    work_cv_.notify_all();
    for (auto& w : workers_) w.join();
  }

  void add(ByteInput& in, QueuedStream task) {
    auto s = std::make_shared<Stream>();
    s->task = std::move(task);
    try {
      s->block_bytes = detail::block_bytes_of(s->task.options);
      s->modes = detail::literal_modes(s->task.options.literals);
    } catch (...) {
      fail(*s);
    }
    std::vector<uint8_t> history;
    uint64_t total = 0;
    for (bool at_end = false; !at_end;) {
      make_room();
      auto item = std::make_shared<Item>();
      item->stream = s;
      item->bytes = history;
      item->history = history.size();
      try {
        at_end = read_block(in, item->bytes, s->block_bytes);
        total += item->bytes.size() - item->history;
        if (total >= MAX_INPUT_BYTES)
          throw std::length_error("compress: inputs of 2 GiB or more are not supported");
      } catch (...) {
        fail_reading(*s);
      }
      if (item->bytes.size() == item->history) break;
      const size_t keep = std::min(item->bytes.size(), size_t(HISTORY_BYTES));
      history.assign(item->bytes.end() - long(keep), item->bytes.end());
      queue(std::move(item));
    }
    make_room();
    auto end = std::make_shared<Item>();
    end->stream = std::move(s);
    end->end = true;
    end->done = true;
    in_flight_.push_back(std::move(end));
    write_parsed(false);
  }

  void finish() {
    while (!in_flight_.empty()) write_parsed(true);
    report();
  }

 private:
  // A stream's input failed: what was read before it is written first, so
  // that an error there is the one reported, as with one thread (where it
  // would have stopped the work before this read).
  [[noreturn]] void fail_reading(const Stream& s) {
    while (!in_flight_.empty()) write_parsed(true);
    fail(s);
  }

  void make_room() {
    while (in_flight_.size() >= max_in_flight_) write_parsed(true);
  }

  void queue(std::shared_ptr<Item> item) {
    if (workers_.empty()) {
      parse(*item, scratch_);
      item->done = true;
    } else {
      std::lock_guard lock(mutex_);
      pending_.push_back(item);
      work_cv_.notify_one();
    }
    in_flight_.push_back(std::move(item));
  }

  // A worker: parses the pending blocks until the queue stops.
  void work() {
    detail::BlockScratch scratch;
    std::unique_lock lock(mutex_);
    for (;;) {
      work_cv_.wait(lock, [this] { return stop_ || !pending_.empty(); });
      if (stop_) return;
      std::shared_ptr<Item> item = std::move(pending_.front());
      pending_.pop_front();
      lock.unlock();
      parse(*item, scratch);
      lock.lock();
      item->done = true;
      done_cv_.notify_all();
    }
  }

  void parse(Item& item, detail::BlockScratch& scratch) {
    const Stream& s = *item.stream;
    try {
      detail::InputWindow window(item.bytes, item.history);
      detail::compress_block(window, s.task.options.level, s.task.options.dict_bits, s.modes,
                             std::span(item.tokens).first(s.modes.size()), control_, scratch);
    } catch (...) {
      item.error = std::current_exception();
    }
    std::vector<uint8_t>().swap(item.bytes);
  }

  // Writes the parsed items at the front; with `wait`, waits for the first
  // one to be parsed, drawing the progress meanwhile.
  void write_parsed(bool wait) {
    while (!in_flight_.empty()) {
      Item& front = *in_flight_.front();
      {
        std::unique_lock lock(mutex_);
        while (!front.done) {
          if (!wait) return;
          done_cv_.wait_for(lock, std::chrono::milliseconds(100));
          lock.unlock();
          report();
          lock.lock();
        }
      }
      write(front);
      in_flight_.pop_front();
      wait = false;
    }
  }

  void write(Item& item) {
    Stream& s = *item.stream;
    try {
      if (item.error) std::rethrow_exception(item.error);
      if (!s.writer) {
        uint64_t limit = s.task.options.max_stream_bytes;
        ByteSink& out = s.task.begin(limit);
        s.writer = std::make_unique<detail::StreamWriter>(out, s.modes, s.task.options.dict_bits,
                                                          limit, s.task.options.spool);
      }
      if (!item.end) {
        s.writer->append(std::span(item.tokens).first(s.modes.size()));
        return;
      }
      const uint64_t size = s.writer->finish();
      s.writer.reset();
      report();
      if (s.task.end) s.task.end(size);
    } catch (...) {
      fail(s);
    }
  }

  void report() {
    const uint64_t now = parsed_.load(std::memory_order_relaxed);
    if (!progress_ || now == reported_) return;
    reported_ = now;
    progress_(now);
  }

  std::function<void(uint64_t)> progress_;
  const size_t max_in_flight_;
  std::deque<std::shared_ptr<Item>> in_flight_;  // read, not yet written: the calling thread's
  detail::BlockScratch scratch_;                 // the calling thread's, with no workers

  std::mutex mutex_;
  std::condition_variable work_cv_;            // pending_ or stop_ changed
  std::condition_variable done_cv_;            // a block was parsed, or progress made
  std::deque<std::shared_ptr<Item>> pending_;  // not yet taken by a worker
  bool stop_ = false;
  std::atomic<bool> cancelled_ = false;
  std::atomic<uint64_t> parsed_ = 0;
  uint64_t reported_ = 0;
  detail::BlockControl control_{&parsed_, &cancelled_, {}};
  std::vector<std::thread> workers_;  // last: they start once the rest is set up
};

CompressQueue::CompressQueue(unsigned threads, std::function<void(uint64_t)> progress)
    : impl_(std::make_unique<Impl>(threads, std::move(progress))) {}

CompressQueue::~CompressQueue() = default;

void CompressQueue::add(ByteInput& in, QueuedStream stream) {
  impl_->add(in, std::move(stream));
}

void CompressQueue::finish() {
  impl_->finish();
}

}  // namespace kit
