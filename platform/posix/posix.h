// Hooks of the POSIX console around the installer's main routine.

#ifndef PLATFORM_POSIX_POSIX_H
#define PLATFORM_POSIX_POSIX_H

// Before the main routine: learn what the terminal is, set up signal
// handling that leaves the terminal usable.
void posix_console_start();

// After it: leave the terminal as the installer left the screen, or, when
// standard output is not a terminal, print the final display as text.
void posix_console_finish();

#endif  // PLATFORM_POSIX_POSIX_H
