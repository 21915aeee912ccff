// The console and cursor-shape half of platform.h on a Unix terminal.
//
// A thin layer over term::Terminal (terminal.h), which holds the shadow
// 80x25 screen and turns it into output bytes. This file adds what touches
// the process: standard output and whether it is a terminal, the locale's
// charset, the terminal's size, and the signals that can end the run while
// the cursor is hidden and autowrap is off.
//
// Every console operation is rendered and written at once, in one write(2)
// where the terminal takes it, so the display follows the installer as it
// works; the renderer sends only cells whose glyph changed, so the progress
// bar, redrawn after every 2 KB read, costs nothing until it grows a cell.
//
// While the display is up the terminal does not echo typed keys: they would
// land wherever the hidden cursor stands, in the middle of the display (a
// Ctrl-C as "^C" in the progress bar). The keys stay queued for whatever reads
// the terminal next; its settings are put back at the end, or by the signal
// handler on an interrupt.
//
// When standard output is not a terminal (a log, a pipe) nothing is written
// while the installer runs, and posix_console_finish prints the final display
// as 25 lines of text, so that a log shows what the screen showed.

#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix/posix.h"
#include "platform/posix/terminal.h"

namespace {

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// What the signal handler writes: fixed when the console starts, so that the
// handler only calls write(2). Set before the handlers are installed.
char interrupt_bytes[64];
size_t interrupt_length = 0;
// Set once bytes have gone to the terminal: from then on an interrupted run
// has a terminal to put back in order.
volatile sig_atomic_t terminal_changed = 0;

// The terminal's settings from before echo was switched off, restored by
// restore_echo (also from the signal handler: tcsetattr is async-signal-safe).
termios saved_termios;
volatile sig_atomic_t echo_switched_off = 0;

// Switches echo off, but only for a process in the terminal's foreground: a
// background job that changed the settings would be stopped by SIGTTOU.
void switch_echo_off() {
  if (tcgetpgrp(STDOUT_FILENO) != getpgrp() || tcgetattr(STDOUT_FILENO, &saved_termios) != 0) {
    return;
  }
  termios quiet = saved_termios;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  if (tcsetattr(STDOUT_FILENO, TCSANOW, &quiet) == 0) {
    echo_switched_off = 1;
  }
}

// SIGTTOU is held back, so that a run moved to the background meanwhile
// still puts the settings back instead of being stopped.
void restore_echo() {
  if (!echo_switched_off) {
    return;
  }
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  sigprocmask(SIG_BLOCK, &block, &previous);
  tcsetattr(STDOUT_FILENO, TCSANOW, &saved_termios);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  echo_switched_off = 0;
}

// Writes all of bytes to standard output, retrying after signals and short
// writes. The console has nowhere to report a failure, so one that is not
// EINTR drops the rest of the batch.
void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

// Writes a batch of terminal output with the interrupt signals held back, so
// that a handler's restore sequence never lands inside an escape sequence or
// a UTF-8 character.
void block_interrupts(sigset_t* previous) {
  sigset_t block;
  sigemptyset(&block);
  for (int sig : SIGNALS) {
    sigaddset(&block, sig);
  }
  sigprocmask(SIG_BLOCK, &block, previous);
}

void emit(std::string_view bytes) {
  if (bytes.empty()) {
    return;
  }
  sigset_t previous;
  block_interrupts(&previous);
  terminal_changed = 1;
  write_all(bytes);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

// The charset the user's locale (LC_ALL, LC_CTYPE, LANG) asks for. The
// process's own locale is put back afterwards: nothing else in the installer
// should start to behave differently because the console looked.
term::Charset locale_charset() {
  std::string previous;
  if (const char* current = std::setlocale(LC_CTYPE, nullptr)) {
    previous = current;
  }
  term::Charset charset = term::Charset::ASCII;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    charset = term::charset_for_codeset(nl_langinfo(CODESET));
  }
  if (!previous.empty()) {
    std::setlocale(LC_CTYPE, previous.c_str());
  }
  return charset;
}

term::TerminalOptions detect() {
  term::TerminalOptions options;
  options.tty = isatty(STDOUT_FILENO) == 1;
  options.charset = locale_charset();
  winsize size{};
  if (options.tty && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
      size.ws_row > 0) {
    options.columns = size.ws_col;
    options.rows = size.ws_row;
  }
  return options;
}

struct Console {
  term::Terminal terminal{detect()};
  term::CursorShape shape;
};

// Made on first use, so that the console works (without signal handling)
// even for a caller that never ran posix_console_start.
Console& console() {
  static Console instance;
  return instance;
}

void render() {
  emit(console().terminal.render());
}

// Puts the terminal back in order (autowrap, a visible cursor, the prompt
// below the display, echo), then ends the process the way the signal would
// have ended it, so that a shell sees the usual status (130 for Ctrl-C).
// Async-signal-safe: write(2), tcsetattr, sigprocmask, sigaction and raise.
extern "C" void on_interrupt(int sig) {
  restore_echo();
  if (terminal_changed) {
    size_t done = 0;
    while (done < interrupt_length) {
      const ssize_t written =
          ::write(STDOUT_FILENO, interrupt_bytes + done, interrupt_length - done);
      if (written < 0 && errno == EINTR) {
        continue;
      }
      if (written <= 0) {
        break;
      }
      done += static_cast<size_t>(written);
    }
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  // The signal is blocked while its handler runs: it arrives, with its
  // default action, the moment the handler returns.
  raise(sig);
}

}  // namespace

// ---------------------------------------------------------------------------
// The hooks around the installer
// ---------------------------------------------------------------------------

void posix_console_start() {
  Console& c = console();
  const std::string bytes = c.terminal.interrupt_sequence();
  if (!isatty(STDOUT_FILENO) || bytes.size() > sizeof interrupt_bytes) {
    return;
  }
  std::memcpy(interrupt_bytes, bytes.data(), bytes.size());
  interrupt_length = bytes.size();
  for (int sig : SIGNALS) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
      // Ignored by whoever started us (nohup, a background job): stay so.
      continue;
    }
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (int other : SIGNALS) {
      sigaddset(&action.sa_mask, other);
    }
    sigaction(sig, &action, nullptr);
  }
  // After the handlers, so that no signal can end the run with echo off.
  switch_echo_off();
}

void posix_console_finish() {
  sigset_t previous;
  block_interrupts(&previous);
  write_all(console().terminal.finish());
  // The terminal is in order again: a signal from here on has nothing to
  // put back.
  terminal_changed = 0;
  restore_echo();
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// ---------------------------------------------------------------------------
// platform.h: console
// ---------------------------------------------------------------------------

void plat_console_clear() {
  console().terminal.clear();
  render();
}

void plat_console_goto(uint8_t column, uint8_t row) {
  console().terminal.move_to(column, row);
  render();
}

void plat_console_write(const char* text, uint16_t length) {
  console().terminal.write(std::string_view(text, length));
  render();
}

// ---------------------------------------------------------------------------
// platform.h: cursor shape
// ---------------------------------------------------------------------------

void read_cursor_shape(uint16_t* start_out, uint16_t* end_out) {
  console().shape.read(start_out, end_out);
}

void write_cursor_shape(uint16_t start, uint16_t end) {
  Console& c = console();
  c.shape.write(start, end);
  c.terminal.set_cursor_visible(c.shape.visible());
  render();
}
