// Placeholder console: keeps the cursor shape so the cursor rules hold, and
// draws nothing. The terminal console replaces it.

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {
uint16_t shape_start = 6, shape_end = 7;
}

void posix_console_start() {}
void posix_console_finish() {}
void plat_console_clear() {}
void plat_console_goto(uint8_t, uint8_t) {}
void plat_console_write(const char*, uint16_t) {}
void read_cursor_shape(uint16_t* start_out, uint16_t* end_out) {
  *start_out = shape_start;
  *end_out = shape_end;
}
void write_cursor_shape(uint16_t start, uint16_t end) {
  shape_start = start & 0xFF;
  shape_end = end & 0xFF;
}
