// The one progress display of mkinstaller (pack and compress): a single
// status line on stderr, drawn only when stderr is a terminal, so that
// scripts and logs see nothing but results and errors. It is redrawn at
// most ten times a second (a final state is drawn at once), cleared before
// any other message is printed, and cleared when the work is done or
// abandoned.

#ifndef TOOLS_MKINSTALLER_PROGRESS_LINE_H
#define TOOLS_MKINSTALLER_PROGRESS_LINE_H

#include <chrono>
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

 private:
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace kit

#endif  // TOOLS_MKINSTALLER_PROGRESS_LINE_H
