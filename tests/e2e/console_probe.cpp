// A stand-in for the installer that drives the POSIX console exactly as the
// installer does (hide the cursor, clear, draw, show the cursor) but can be
// held in the middle of its run, so that the end-to-end tests can interrupt
// it at a known moment and look at the terminal it leaves behind.
//
//   console_probe run           draw, show the cursor at (1, 24), end
//   console_probe hold READY    draw, write the process id to READY, then wait
//                               (cursor hidden, autowrap off) for a signal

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
  if (!hold && !(argc == 2 && std::strcmp(argv[1], "run") == 0)) {
    std::fprintf(stderr, "usage: console_probe run | console_probe hold READY-FILE\n");
    return 2;
  }
  posix_console_start();
  uint16_t start, end;
  read_cursor_shape(&start, &end);
  write_cursor_shape(0x30, 0);
  draw();
  if (hold) {
    if (FILE* ready = std::fopen(argv[2], "w")) {
      std::fprintf(ready, "%ld\n", static_cast<long>(getpid()));
      std::fclose(ready);
    }
    for (;;) {
      pause();
    }
  }
  plat_console_goto(1, 24);
  write_cursor_shape(start, end);
  posix_console_finish();
  return 0;
}
