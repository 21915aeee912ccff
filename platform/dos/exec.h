// Running another DOS program and waiting for it (int 21h 4B00h), for the
// programs that time or watch one (the benchmark's TIMER, the tests'
// RUNNER). The installer itself does not use it.

#ifndef PLATFORM_DOS_EXEC_H
#define PLATFORM_DOS_EXEC_H

#include <stdint.h>

// EXEC's parameter block: the environment segment (0: a copy of the
// caller's), then far pointers (offset, segment) to the command tail (a
// length byte, the text, CR) and to two FCBs.
struct __attribute__((packed)) DosExecBlock {
  uint16_t environment;
  uint16_t tail_offset, tail_segment;
  uint16_t fcb1_offset, fcb1_segment;
  uint16_t fcb2_offset, fcb2_segment;
};

// Runs the program `path` (platform/dos/exec.S). Returns 0 once it has
// ended, or the DOS error when it could not be started.
extern "C" uint16_t dos_exec(const char* path, DosExecBlock* block);

#endif  // PLATFORM_DOS_EXEC_H
