// The progress line (see progress_line.h).

#include "tools/mkinstaller/progress_line.h"

#include <unistd.h>

#include <cstdio>

#include <fmt/core.h>

namespace kit {
namespace {

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);

}  // namespace

ProgressLine::ProgressLine(bool enabled) : enabled_(enabled && ::isatty(STDERR_FILENO) != 0) {}

ProgressLine::~ProgressLine() {
  clear();
}

bool ProgressLine::due(bool final_state) const {
  if (!enabled_) return false;
  return !shown_ || final_state || std::chrono::steady_clock::now() - last_ >= REDRAW_INTERVAL;
}

void ProgressLine::show(const std::string& text, bool final_state) {
  if (!due(final_state)) return;
  last_ = std::chrono::steady_clock::now();
  // Carriage return, the text, then erase whatever a longer line left.
  fmt::print(stderr, "\r{}\033[K", text);
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::clear() {
  if (!shown_) return;
  fmt::print(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace kit
