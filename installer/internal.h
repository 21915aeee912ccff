// The installer's parts as they call each other: the main routine's module
// state and decoder callbacks, the screen and progress bar, the cursor. The
// program entries see only installer/installer.h.

#ifndef INSTALLER_INTERNAL_H
#define INSTALLER_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

// True when a payload path (backslash-separated) cannot leave the
// installation directory: not empty, no ':' or '/', no empty or ".."
// component.
bool path_is_safe(const char* path);

// The decoder's callbacks (ExpandReadFn, ExpandWriteFn) and the module state
// they share with the main routine and the progress bar.
uint16_t read_compressed(uint8_t* buffer, uint16_t* count);
uint16_t write_expanded(const uint8_t* buffer, uint16_t* count);
extern PlatFile payload_fd;
extern PlatFile output_fd;
extern int32_t bytes_left;

// The installation screen.
void draw_install_screen();
void show_progress();
// The bar's cell count for a read position in a file of the given length:
// floor(77 * position / length), kept within 0 to 77.
uint16_t bar_cells(int32_t position, int32_t length);

// The text cursor.
void hide_cursor();
void show_cursor();
extern uint16_t saved_cursor_start;
extern uint16_t saved_cursor_end;

#endif  // INSTALLER_INTERNAL_H
