// A stand-in for the installer that drives the POSIX console exactly as the
// installer does (hide the cursor, clear, draw, show the cursor) but can be
// held in the middle of its run, so that the end-to-end tests can interrupt
// it at a known moment and look at the terminal it leaves behind.
//
//   console_probe run           draw, show the cursor at (1, 24), end
//   console_probe hold READY    draw, write the process id to READY, then wait
//                               (cursor hidden, autowrap off) for a signal; on
//                               it, end as an interrupted installer does: the
//                               cursor below the display, the terminal handed
//                               back, one line on standard error, and the end
//                               by the signal
//   console_probe stuck READY   the same, but the first signal is never acted
//                               on (as a run whose clean-up does not end):
//                               only a second one ends it

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

void write_text(const std::string& text) {
  plat_console_write(text.data(), static_cast<uint16_t>(text.size()));
}

void draw() {
  plat_console_clear();
  write_text("             PROBE TITLE\r\n");
  write_text(std::string(80, '\xC4'));  // row 3; wraps to (1, 4)
  plat_console_goto(1, 24);
  write_text(std::string(80, '\xC4'));  // row 24; wraps to (1, 25) without a scroll
  plat_console_goto(3, 14);
  write_text(std::string(76, '\xB1'));
  plat_console_goto(3, 14);
  write_text(std::string(38, '\xDB'));
  plat_progress(38);  // as the installer's bar tells it
}

}  // namespace

int main(int argc, char** argv) {
  const bool hold = argc == 3 && std::strcmp(argv[1], "hold") == 0;
  const bool stuck = argc == 3 && std::strcmp(argv[1], "stuck") == 0;
  if (!hold && !stuck && !(argc == 2 && std::strcmp(argv[1], "run") == 0)) {
    std::fprintf(stderr, "usage: console_probe run | console_probe hold|stuck READY-FILE\n");
    return 2;
  }
  posix_console_start();
  uint16_t start, end;
  read_cursor_shape(&start, &end);
  write_cursor_shape(0x30, 0);
  draw();
  if (hold || stuck) {
    if (FILE* ready = std::fopen(argv[2], "w")) {
      std::fprintf(ready, "%ld\n", static_cast<long>(getpid()));
      std::fclose(ready);
    }
    // Redrawn after every signal, as an installer redraws its bar after
    // every read: a stopped and continued probe draws its display afresh.
    while (stuck || !plat_interrupted()) {
      pause();
      plat_progress(38);
    }
  }
  plat_console_goto(1, 24);
  write_cursor_shape(start, end);
  posix_console_finish();
  if (hold) {
    std::fprintf(stderr, "console_probe: interrupted\n");
    return posix_console_end_by_signal();
  }
  return 0;
}
