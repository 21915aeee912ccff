// Hooks of the POSIX console around the installer's main routine
// (platform/posix/console_posix.cpp).

#ifndef PLATFORM_POSIX_POSIX_H
#define PLATFORM_POSIX_POSIX_H

#include "platform/posix/terminal.h"

// Before the main routine. When standard output is a terminal: learns its
// size and the locale's charset, switches off the echo of typed keys, and
// installs handlers for SIGINT, SIGTERM and SIGHUP that put the terminal back
// in order (cursor visible, autowrap and echo on, prompt below the display)
// before the signal ends the process as usual. Signals that were ignored at
// start stay ignored.
void posix_console_start();

// After it: on a terminal, leaves the display as the installer left it, with
// the cursor visible below it (below the progress line on a small terminal)
// and autowrap and echo on again. When standard output is not a terminal,
// prints the final display once as 25 lines of text (nothing if the
// installer never drew).
void posix_console_finish();

// The charset of the user's locale, for text the program prints itself
// (the product's lines are code page 437).
TermCharset posix_console_charset();

#endif  // PLATFORM_POSIX_POSIX_H
