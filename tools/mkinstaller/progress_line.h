// The one progress display of mkinstaller (pack and compress): a single
// status line on stderr, drawn only when stderr is a terminal (and the
// command was not asked to be quiet), so that scripts and logs see nothing
// but results and errors. It is drawn from the calling thread only: the
// compression's threads add up their progress, which that thread reads. It
// is redrawn at most ten times a second (a final state is drawn at once),
// cleared before any other message is printed, and cleared when the work is
// done or abandoned.

#ifndef TOOLS_MKINSTALLER_PROGRESS_LINE_H
#define TOOLS_MKINSTALLER_PROGRESS_LINE_H

#include <chrono>
#include <cstdint>
#include <string>

namespace kit {

class ProgressLine {
 public:
  // Draws nothing unless `enabled` and stderr is a terminal.
  explicit ProgressLine(bool enabled = true);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Whether show() would draw now: lets a caller skip building the text.
  bool due(bool final_state = false) const;

  // Draws `text` (one line, no newline) in place of the last one, if due.
  void show(const std::string& text, bool final_state = false);

  // Removes the line, so that the next output starts on a clean line.
  void clear();

  // "12.3 of 256.0 MB, 14.1 MB/s, 0:17 left": bytes done of `total`, the
  // rate since the line was made, and the time left at that rate (the
  // rate and time once a second has passed).
  std::string bytes_text(uint64_t done, uint64_t total) const;

 private:
  bool enabled_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace kit

#endif  // TOOLS_MKINSTALLER_PROGRESS_LINE_H
