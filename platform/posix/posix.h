// Hooks of the POSIX console around the installer's main routine
// (platform/posix/console_posix.cpp).

#ifndef PLATFORM_POSIX_POSIX_H
#define PLATFORM_POSIX_POSIX_H

#include "platform/posix/terminal.h"

// Before the main routine of a run. When standard output is a terminal:
// learns its size and the locale's charset and switches off the echo of
// typed keys. Whatever the output: installs handlers for SIGINT, SIGTERM,
// SIGHUP and SIGQUIT, the first of which sets the flag plat_interrupted()
// reports and a second of which puts the terminal back in order (cursor
// visible, autowrap and echo on, prompt below the display) and ends the
// process by that signal; switches core dumps off. Signals that were
// ignored at start stay ignored.
void posix_console_start();

// After it: on a terminal, leaves the display as the installer left it, with
// the cursor visible below it (below the progress line on a small terminal)
// and autowrap and echo on again. When standard output is not a terminal,
// prints the final display once as 25 lines of text (nothing if the
// installer never drew).
void posix_console_finish();

// After posix_console_finish, for a run the user stopped: ends the process
// by the signal that stopped it, as the signal itself would have (the shell
// shows 128 + its number). Returns that status only if the signal does not
// end the process.
int posix_console_end_by_signal();

// The charset of the user's locale, for text the program prints itself
// (the product's lines are code page 437).
TermCharset posix_console_charset();

#endif  // PLATFORM_POSIX_POSIX_H
