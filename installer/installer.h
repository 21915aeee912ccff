// The installer: its main routine, the decoder callbacks, the screen and the
// cursor. Everything here runs on one thread and talks to the operating
// system only through platform/platform.h.

#ifndef INSTALLER_INSTALLER_H
#define INSTALLER_INSTALLER_H

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

// Exit statuses of installer_main; the platform keeps the low 8 bits.
enum : int16_t {
  INSTALLER_DONE = 0,            // the whole payload was walked
  INSTALLER_NO_EXECUTABLE = -1,  // 255: the own executable cannot be opened;
                                 // nothing drawn, nothing created
  INSTALLER_NO_MEMORY = -2,      // 254: no memory for the decoder's work area;
                                 // nothing probed, drawn or created
};

// The main routine. argv0 is the first element of the program's argument
// vector, handed to plat_executable_path.
int16_t installer_main(const char* argv0);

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

#endif  // INSTALLER_INSTALLER_H
