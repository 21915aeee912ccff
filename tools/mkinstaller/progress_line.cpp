// The progress line (see progress_line.h).

#include "tools/mkinstaller/progress_line.h"

#include <unistd.h>

#include <cstdio>

#include <fmt/core.h>

namespace kit {
namespace {

// Draws, throttles and erases one status line on stderr. due() decides by the time of the last
// drawing, show() draws and records that time, and clear() erases only what is shown. The
// destructor clears too, so the line also goes when an exception ends the work.
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);

}  // namespace

ProgressLine::ProgressLine(bool enabled) : enabled_(enabled && ::isatty(STDERR_FILENO) != 0) {}

ProgressLine::~ProgressLine() {
  clear();
}

bool ProgressLine::due(bool final_state) const {
  if (!enabled_) return false;
  // The first drawing, and the first after clear(), does not wait for the interval.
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

std::string ProgressLine::bytes_text(uint64_t done, uint64_t total) const {
  constexpr double MB = 1e6;
  std::string text = fmt::format("{:.1f} of {:.1f} MB", double(done) / MB, double(total) / MB);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  if (seconds < 1 || done == 0) return text;
  const double rate = double(done) / seconds;
  // Rounded to whole seconds: 10 of 40 MB after 5 seconds is 2 MB/s and "0:15" left.
  const auto left = uint64_t(double(total > done ? total - done : 0) / rate + 0.5);
  return text + fmt::format(", {:.1f} MB/s, {}:{:02} left", rate / MB, left / 60, left % 60);
}

void ProgressLine::clear() {
  if (!shown_) return;
  fmt::print(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace kit
