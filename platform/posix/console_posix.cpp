// The console and cursor-shape half of platform.h on a Unix terminal.
//
// A thin layer over the Terminal of terminal.h, which holds the 80x25 grid
// and turns it into output bytes. This file adds what touches the process:
// standard output and whether it is a terminal, the locale's charset, the
// terminal's size, and the signals that can end the run while the cursor is
// hidden and autowrap is off.
//
// Signals. SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl-C, kill, a closed
// terminal, Ctrl-\) ask the run to stop: the first only sets the flag that
// plat_interrupted() reports, and the installer takes back what it staged
// and returns; the program entry then puts the terminal back and ends the
// process by that signal (posix_console_end_by_signal), so that the shell
// sees its usual status. A second one while that is under way ends the run
// at once, the terminal put back by the handler itself; whatever the run
// staged is then the next run's to take back or complete. Core dumps are
// switched off (SIGQUIT would otherwise leave a core file in the
// installation directory).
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
// Output that cannot be written (a pipe whose reader has gone: SIGPIPE is
// ignored by the program entry, so the write fails with EPIPE) is dropped
// from then on; the display is the installer's report, not its work.
//
// Written in the core's dialect (C headers only, no heap, no C++ runtime):
// the static host installer is built from it.

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix.h"
#include "platform/posix/terminal.h"

namespace {

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The first of SIGNALS that arrived, 0 before.
volatile sig_atomic_t stop_signal = 0;

// What the signal handler writes: fixed when the console starts, so that the
// handler only calls write(2). Set before the handlers are installed.
char interrupt_bytes[64];
uint16_t interrupt_length = 0;
// Set once bytes have gone to the terminal: from then on an interrupted run
// has a terminal to put back in order.
volatile sig_atomic_t terminal_changed = 0;
// Set when a write to standard output failed for good (EPIPE, EIO): nothing
// more is sent.
bool output_gone = false;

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
  quiet.c_lflag &= ~(tcflag_t)(ECHO | ECHONL);
  if (tcsetattr(STDOUT_FILENO, TCSANOW, &quiet) == 0) echo_switched_off = 1;
}

// SIGTTOU is held back, so that a run moved to the background meanwhile
// still puts the settings back instead of being stopped.
void restore_echo() {
  if (!echo_switched_off) return;
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  sigprocmask(SIG_BLOCK, &block, &previous);
  tcsetattr(STDOUT_FILENO, TCSANOW, &saved_termios);
  sigprocmask(SIG_SETMASK, &previous, 0);
  echo_switched_off = 0;
}

// Writes all of bytes to standard output, retrying after signals and short
// writes. The console has nowhere to report a failure, so one that is not
// EINTR drops this and all later output.
void write_all(const char* bytes, size_t length) {
  while (length > 0 && !output_gone) {
    const ssize_t written = write(STDOUT_FILENO, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      output_gone = true;
      return;
    }
    bytes += written;
    length -= (size_t)written;
  }
}

// Batches of terminal output are written with the interrupt signals held
// back, so that a handler's restore sequence never lands inside an escape
// sequence or a UTF-8 character.
void block_interrupts(sigset_t* previous) {
  sigset_t block;
  sigemptyset(&block);
  for (int sig : SIGNALS) sigaddset(&block, sig);
  sigaddset(&block, SIGTSTP);
  sigprocmask(SIG_BLOCK, &block, previous);
}

// A render holds the interrupt signals back from its first byte of output
// to its end (see render); one that has nothing to send, as most of an
// installation's bar redraws on a screen that already shows the bar, makes
// no system call at all.
bool rendering = false;
bool render_blocked = false;
sigset_t render_previous;

void sink_write(void*, const char* bytes, uint16_t length) {
  if (rendering && !render_blocked) {
    block_interrupts(&render_previous);
    render_blocked = true;
  }
  terminal_changed = 1;
  write_all(bytes, length);
}

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------

// The locale that decides the charset, as the C library looks it up for
// LC_CTYPE: the first of LC_ALL, LC_CTYPE and LANG that is set and not empty.
const char* ctype_locale() {
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* name : names) {
    const char* value = getenv(name);
    if (value != 0 && value[0] != '\0') return value;
  }
  return 0;
}

// A terminal that takes the escape sequences of the display: TERM names
// one. Without TERM, or with "dumb" or "unknown", plain lines only.
bool term_speaks_ansi() {
  const char* term = getenv("TERM");
  if (term == 0 || term[0] == '\0') return false;
  const char* plain[] = {"dumb", "unknown"};
  for (const char* name : plain) {
    const char* a = term;
    const char* b = name;
    while (*a != '\0' && *a == *b) ++a, ++b;
    if (*a == *b) return false;
  }
  return true;
}

TermOptions detect() {
  TermOptions options = {};
  options.tty = isatty(STDOUT_FILENO) == 1 && term_speaks_ansi();
  options.charset = term_charset_for_locale(ctype_locale());
  winsize size = {};
  if (options.tty && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
    options.columns = size.ws_col;
    options.rows = size.ws_row;
  }
  return options;
}

Terminal terminal;
CursorShape shape = CURSOR_SHAPE_INITIAL;
bool started = false;

// Set up on first use, so that the console works (without signal handling)
// even for a caller that never ran posix_console_start.
Terminal* console() {
  if (!started) {
    const TermOptions options = detect();
    term_init(&terminal, &options, TermSink{sink_write, 0});
    started = true;
  }
  return &terminal;
}

// Set by the stop handler when the run goes on after a stop: the terminal
// shows whatever others wrote meanwhile.
volatile sig_atomic_t redraw_pending = 0;

void render() {
  rendering = true;
  if (redraw_pending) {
    redraw_pending = 0;
    term_invalidate(console());
  }
  term_render(console());
  rendering = false;
  if (render_blocked) {
    sigprocmask(SIG_SETMASK, &render_previous, 0);
    render_blocked = false;
  }
}

// Ends the process the way the signal would have ended it, so that a
// shell sees the usual status (130 for Ctrl-C): the default action, then
// the signal again, which arrives at once, or, in its own handler, the
// moment the handler returns. Async-signal-safe: sigaction and raise.
void die_by(int sig) {
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigaction(sig, &fallback, 0);
  raise(sig);
}

// Writes the interrupt sequence (autowrap on, the cursor visible, a fresh
// line below the display) if the terminal was changed. Async-signal-safe.
void hand_terminal_back() {
  restore_echo();
  if (!terminal_changed) return;
  uint16_t done = 0;
  while (done < interrupt_length) {
    const ssize_t written = write(STDOUT_FILENO, interrupt_bytes + done, interrupt_length - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    done = (uint16_t)(done + written);
  }
}

// The first signal asks the run to stop. A second one ends it at once: the
// terminal is put back in order (autowrap, a visible cursor, the prompt
// below the display, echo) and the process ends by that signal.
// Async-signal-safe: write(2), tcsetattr and the calls of die_by.
extern "C" void on_interrupt(int sig) {
  if (stop_signal == 0) {
    stop_signal = sig;
    return;
  }
  hand_terminal_back();
  die_by(sig);
}

extern "C" void on_stop(int);

void install_stop_handler() {
  struct sigaction action = {};
  action.sa_handler = on_stop;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int other : SIGNALS) sigaddset(&action.sa_mask, other);
  sigaction(SIGTSTP, &action, 0);
}

// Ctrl-Z: the terminal is handed back as for an interrupt (the user's shell
// gets a visible cursor, autowrap and echo), then the process stops as the
// signal would stop it. When it is continued, echo goes off again and the
// next render draws the display afresh over whatever the shell wrote.
// Async-signal-safe: tcsetattr, write, sigaction, sigprocmask and raise.
extern "C" void on_stop(int) {
  const int saved_errno = errno;
  hand_terminal_back();
  struct sigaction stop = {};
  stop.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &stop, 0);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &unblock, 0);
  raise(SIGTSTP);  // stops here until SIGCONT
  install_stop_handler();
  if (terminal_changed) {
    switch_echo_off();
    redraw_pending = 1;
  }
  errno = saved_errno;
}

}  // namespace

// ---------------------------------------------------------------------------
// The hooks around the installer
// ---------------------------------------------------------------------------

void posix_console_start() {
  Terminal* t = console();
  if (t->layout != TERM_TEXT)
    interrupt_length = term_interrupt_sequence(t, interrupt_bytes, sizeof interrupt_bytes);
  // prlimit, not setrlimit: the C library's setrlimit brings in its code
  // for processes of several threads, some 3 KB of every stub.
  struct rlimit no_core = {0, 0};
  prlimit(0, RLIMIT_CORE, &no_core, 0);
  for (int sig : SIGNALS) {
    struct sigaction old = {};
    if (sigaction(sig, 0, &old) != 0 || old.sa_handler == SIG_IGN) {
      // Ignored by whoever started us (nohup, a background job): stay so.
      continue;
    }
    struct sigaction action = {};
    action.sa_handler = on_interrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int other : SIGNALS) sigaddset(&action.sa_mask, other);
    sigaction(sig, &action, 0);
  }
  // A stop by Ctrl-Z hands the terminal back while stopped; one that was
  // ignored at start (a job-control-less shell) stays ignored.
  struct sigaction old_stop = {};
  if (t->layout != TERM_TEXT && sigaction(SIGTSTP, 0, &old_stop) == 0 &&
      old_stop.sa_handler != SIG_IGN)
    install_stop_handler();
  // After the handlers, so that no signal can end the run with echo off.
  if (t->layout != TERM_TEXT) switch_echo_off();
}

void posix_console_finish() {
  sigset_t previous;
  block_interrupts(&previous);
  term_finish(console());
  // The terminal is in order again: a signal from here on has nothing to
  // put back.
  terminal_changed = 0;
  restore_echo();
  sigprocmask(SIG_SETMASK, &previous, 0);
}

int posix_console_end_by_signal() {
  const int sig = stop_signal;
  if (sig != 0) die_by(sig);
  return 128 + sig;
}

TermCharset posix_console_charset() {
  return console()->options.charset;
}

// ---------------------------------------------------------------------------
// platform.h: the user's request to stop
// ---------------------------------------------------------------------------

bool plat_interrupted() {
  return stop_signal != 0;
}

// ---------------------------------------------------------------------------
// platform.h: console
// ---------------------------------------------------------------------------

void plat_console_clear() {
  term_clear(console());
  render();
}

void plat_console_goto(uint8_t column, uint8_t row) {
  term_move_to(console(), column, row);
  render();
}

void plat_console_write(const char* text, uint16_t length) {
  term_write(console(), text, length);
  render();
}

void plat_progress(uint8_t cells) {
  term_progress(console(), cells);
  render();
}

// ---------------------------------------------------------------------------
// platform.h: cursor shape
// ---------------------------------------------------------------------------

void read_cursor_shape(uint16_t* start_out, uint16_t* end_out) {
  *start_out = shape.start;
  *end_out = shape.end;
}

void write_cursor_shape(uint16_t start, uint16_t end) {
  cursor_shape_write(&shape, start, end);
  term_set_cursor_visible(console(), cursor_shape_visible(&shape));
  render();
}
