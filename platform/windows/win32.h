// The Windows side of the platform layer: what its files share (the
// console hooks of the program entry, text conversions, the error words,
// the system headers as this build takes them).
//
// The Windows installer is a console program for 32-bit x86 that runs on
// every Windows from 7 on, 32- or 64-bit, and on Windows on ARM through its
// x86 emulation. It imports kernel32 alone and no C runtime: the program
// entry is main_windows.cpp's own, and the few routines that the compiler
// may call on its own (memcpy, memset, memmove, memcmp) are runtime.cpp's.
// Functions that came with Vista or 7 (GetFileInformationByHandleEx,
// SetFileInformationByHandle, GetTimeZoneInformationForYear) are imported
// by name, so an older system refuses to start the program at all rather
// than failing halfway.
//
// Text is UTF-16 at the system's edge and 8-bit inside: the core's paths
// are the payload's 8.3 names in ASCII, and the program entry's words
// (installer/entry_text.cpp) are UTF-8, the command line included.

#ifndef PLATFORM_WINDOWS_WIN32_H
#define PLATFORM_WINDOWS_WIN32_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

// Code page 437 bytes (the display's glyphs, the product's lines) as
// Unicode, by byte: the system's own table of that code page with the PC's
// pictures for the control bytes (MB_USEGLYPHCHARS: 0x01 is U+263A, 0x7F is
// U+2302), read once by windows_console_init. That table gives the same
// characters as the Linux installer's (platform/posix/terminal.cpp), but for
// 0x00, which the PC shows as an empty cell and which is a blank here as
// there.
extern WCHAR win_cp437[256];

// The PlatError for a system error code (files_windows.cpp).
PlatError windows_file_error(DWORD code);

// Lets go of the installation directory's lock (plat_lock_target) once the
// run is over, before the program waits for a key.
void windows_unlock_target();

// ---------------------------------------------------------------------------
// The console around the installer (console_windows.cpp)
// ---------------------------------------------------------------------------

// At program start, before anything else: the handler of Ctrl-C,
// Ctrl-Break, closing the window, logging off and shutting down, and the
// table win_cp437. Outside a run (the command line, --list, --check) each
// of those events ends the program at once with INSTALL_INTERRUPTED (4),
// nothing having been written.
void windows_console_init();

// Before the installer's main routine in a run: learns whether standard
// output is a console, its window's size and its colours. From here on the
// first Ctrl-C or Ctrl-Break asks the run to stop (plat_interrupted): it
// takes back what it staged and returns INSTALL_INTERRUPTED. A second one
// ends the program at once, with the same status, after the console has
// been put back in order (the cursor visible, below the display); the next
// run takes back or completes what this one left. Closing the window,
// logging off or shutting down ask the run to stop too, and the handler
// holds the system off (which ends the program as soon as the handler
// returns) for as long as the system allows, so that the run can take
// itself back first.
void windows_console_start();

// After it, with the status it returned: the display stays as the
// installer left it, the cursor visible on row 25 below it (below the
// progress line in a small window). Without a console nothing was drawn
// and nothing is. From here on a Ctrl-C or a closed window ends the
// program with that status.
void windows_console_finish(int16_t status);

// When the program has its console to itself (started from Explorer, or
// from a shortcut: the window closes the moment the program ends), asks
// for a key before it does so that the user can read the result; returns
// at once from a command prompt, a batch file or with no console, and after
// a run the user stopped (who wants it to end, not to read). `status` is the
// exit status the program ends with, also when the window
// is closed or Ctrl-C is pressed while it waits.
void windows_console_wait_if_alone(int16_t status);

#endif  // PLATFORM_WINDOWS_WIN32_H
