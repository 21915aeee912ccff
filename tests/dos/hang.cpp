// HANG: never ends (for the test of the DOSBox harness's time limit).

#include "platform/dos/dos.h"

extern "C" int16_t dos_main() {
  for (;;) asm volatile("" ::: "memory");
}
