// Runs expand_stream over an in-memory stream and records every callback
// call, so tests can check the exact call pattern as well as the output.
//
// The callbacks get no context argument, so the harness state is one
// process-wide object, as it would be in any caller of the decoder.

#ifndef TESTS_SUPPORT_EXPAND_HARNESS_H
#define TESTS_SUPPORT_EXPAND_HARNESS_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "decompress/expand.h"

namespace kit::test {

struct ExpandRun {
  uint16_t result = 0;
  std::vector<uint8_t> output;
  std::vector<uint16_t> read_counts;  // what each read call returned
  std::vector<uint16_t> write_sizes;  // the size word of each write call
  bool calls_ok = true;               // every request was 2048 into in_buf, every
                                      // write inside the window
};

// Hands out the input in blocks: the first block is `first_block` bytes (at
// most 2048), every later one `block` bytes.
class ExpandHarness {
 public:
  // The work area, filled with 0xA5 so that a read of a field the decoder
  // failed to set shows up in the output.
  ExpandHarness() : work_(std::make_unique<ExpandWork>()) { poison(); }

  void poison() { std::memset(work_.get(), 0xA5, sizeof(ExpandWork)); }
  ExpandWork* work() { return work_.get(); }

  ExpandRun run(const std::vector<uint8_t>& input, size_t block = 2048, size_t first_block = 2048) {
    state_ = State{&input, 0, block, first_block, true, {}};
    current_ = this;
    state_.run.result = expand_stream(&read_cb, &write_cb, work_.get());
    current_ = nullptr;
    return state_.run;
  }

 private:
  struct State {
    const std::vector<uint8_t>* input;
    size_t pos;
    size_t block;
    size_t first_block;
    bool first;
    ExpandRun run;
  };

  static uint16_t read_cb(uint8_t* buffer, uint16_t* count) {
    State& s = current_->state_;
    ExpandWork* w = current_->work_.get();
    if (*count != EXPAND_IN_BUF_BYTES || buffer != expand_in_buf(w)) s.run.calls_ok = false;
    size_t want = s.first ? s.first_block : s.block;
    s.first = false;
    if (want > *count) want = *count;
    size_t n = std::min(want, s.input->size() - s.pos);
    std::memcpy(buffer, s.input->data() + s.pos, n);
    s.pos += n;
    s.run.read_counts.push_back(uint16_t(n));
    return uint16_t(n);
  }

  static uint16_t write_cb(const uint8_t* buffer, uint16_t* count) {
    State& s = current_->state_;
    ExpandWork* w = current_->work_.get();
    if (buffer < w->window || buffer + *count > w->window + EXPAND_WINDOW_BYTES)
      s.run.calls_ok = false;
    s.run.write_sizes.push_back(*count);
    s.run.output.insert(s.run.output.end(), buffer, buffer + *count);
    *count = 0xDEAD;  // the decoder must not look at it again
    return 0;
  }

  static inline ExpandHarness* current_ = nullptr;
  std::unique_ptr<ExpandWork> work_;
  State state_{};
};

}  // namespace kit::test

#endif  // TESTS_SUPPORT_EXPAND_HARNESS_H
