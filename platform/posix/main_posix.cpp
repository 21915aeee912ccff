// The host installer's program entry.

#include "installer/installer.h"
#include "platform/posix/posix.h"

int main(int, char** argv) {
  posix_console_start();
  int16_t status = installer_main(argv[0]);
  posix_console_finish();
  return status & 0xFF;
}
