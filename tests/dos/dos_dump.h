// Files that the DOS test helpers write for the host tests to read.
//
// Screen dump (PREFIX.SCR), written by RUNNER after its child ended and by
// DUMP: the text screen as DOS shows it, then an info block.
//
//   0     4000 bytes  video memory of page 0: 80 x 25 cells, char then attribute
//   4000  32 bytes    info, DUMP_* offsets below
//
// Call log (PREFIX.LOG), written by RUNNER: one record per int 21h call of
// the child to a file or disk function (0Dh, 36h, 39h, 3Ah, 3Ch, 3Dh, 3Eh,
// 40h, 41h, 43h, 45h, 56h, 57h, 5Bh, 68h, 6Ch), and one of function 23h with
// all fields 0 where RUNNER raised a Ctrl-C, in call order, each
//
//   12 bytes  AX, BX, CX, DX on entry; AX and FLAGS on return (little-endian)
//   name      the path the call named (DS:DX, or DS:SI for 6Ch; for a rename,
//             56h, the old name, ">" and the new one from ES:DI), NUL-ended;
//             just the NUL for calls without a path (cut at 79 characters)
//
// This header compiles freestanding and on the host.

#ifndef TESTS_DOS_DOS_DUMP_H
#define TESTS_DOS_DOS_DUMP_H

enum {
  DUMP_SCREEN_BYTES = 80 * 25 * 2,
  DUMP_INFO_BYTES = 32,
  DUMP_FILE_BYTES = DUMP_SCREEN_BYTES + DUMP_INFO_BYTES,

  // Offsets in the info block.
  DUMP_EXIT_CODE = 0,      // AL of int 21h 4Dh: the child's exit status
  DUMP_EXIT_TYPE = 1,      // AH of 4Dh: 0 normal, 1 Ctrl-C, 2 critical error, 3 resident
  DUMP_CURSOR_START = 2,   // CH of int 10h 03h
  DUMP_CURSOR_END = 3,     // CL of int 10h 03h
  DUMP_CURSOR_ROW = 4,     // DH of int 10h 03h, 0-based
  DUMP_CURSOR_COLUMN = 5,  // DL of int 10h 03h, 0-based
  DUMP_VIDEO_MODE = 6,     // BIOS data area 0040:0049
  DUMP_COLUMNS = 7,        // BIOS data area 0040:004A (low byte)
  DUMP_ROWS_LESS_1 = 8,    // BIOS data area 0040:0084
  DUMP_CRTC_START = 9,     // CRT controller register 0Ah (cursor start, as programmed)
  DUMP_CRTC_END = 10,      // CRT controller register 0Bh
  DUMP_RUN_STATUS = 11,    // RUN_* below
  DUMP_RUN_ERROR = 12,     // the DOS error of RUN_EXEC_FAILED (low byte)
  DUMP_LOG_FULL = 13,      // 1 when RUNNER's call log ran out of room
  DUMP_MAGIC = 28,         // "DUMP": the block was written completely
};

enum {
  RUN_RAN = 1,          // RUNNER: the child ran and ended
  RUN_EXEC_FAILED = 2,  // RUNNER: DOS could not start the child (DUMP_RUN_ERROR)
  RUN_BAD_ARGS = 3,     // RUNNER: its command line made no sense
  RUN_DUMP_ONLY = 4,    // DUMP: the exit code is DOSBox's left-over 4Dh value
};

enum {
  LOG_HEADER_BYTES = 12,
  LOG_NAME_MAX = 79,
};

#endif  // TESTS_DOS_DOS_DUMP_H
