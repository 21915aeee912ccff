// The MS-DOS side of the platform layer: what crt0.S, the platform
// implementation and each DOS program (the installer entry, the test helpers)
// share. Real mode, one 64 KiB segment with CS = DS = ES = SS (crt0.S), so a
// near pointer's value is its offset in that segment.
//
// Everything outside the segment (the PSP, the environment, the BIOS data
// area, video memory) is reached through the FS register with the helpers
// below; the compiler never uses FS itself.
//
// This header compiles freestanding (only <stdint.h> and <stddef.h>).

#ifndef PLATFORM_DOS_DOS_H
#define PLATFORM_DOS_DOS_H

#include <stddef.h>
#include <stdint.h>

extern "C" {

// Set by crt0 before anything else runs.
extern uint16_t dos_psp_segment;

// Set (to 1) by crt0's int 23h handler at the first Ctrl-C or Ctrl-Break;
// the program stops at a point of its choosing (plat_interrupted). A second
// one ends the program at once, through dos_on_break.
extern volatile uint8_t dos_break_requested;

// Called by crt0 after the static constructors and before dos_main: takes
// the screen state the program found (attribute under the cursor, cursor
// position, video segment).
void dos_platform_init();

// The program. Its result's low 8 bits become the exit status.
int16_t dos_main();

// Optional: called at a second Ctrl-C / Ctrl-Break (int 23h) and before a
// critical error aborts the program, on a stack of its own, just before the
// program ends (status 4 after a break). A program that does not define it
// ends without any clean-up. Only BIOS services may be used in it.
void dos_on_break();
}

// ---------------------------------------------------------------------------
// Interrupt calls
// ---------------------------------------------------------------------------

// Registers in and out of a DOS or BIOS call. Pointers go in as their 16-bit
// offsets (DS = ES = the program's segment).
struct DosRegs {
  uint16_t ax, bx, cx, dx, si, di;
};

// int 21h; returns the carry flag (set: failure, AX holds the DOS error).
// The flag is set before the call, so a DOS that does not know the function
// (and returns the caller's flags) reports a failure; for the functions
// that never report through the flag the result means nothing.
bool dos_int21(DosRegs* regs);

// int 10h, the BIOS video service; keeps BP, which some BIOSes do not.
void dos_int10(DosRegs* regs);

inline uint16_t dos_offset(const void* p) {
  return (uint16_t)(uintptr_t)p;
}

// ---------------------------------------------------------------------------
// Far memory
// ---------------------------------------------------------------------------

inline uint8_t dos_peek8(uint16_t segment, uint16_t offset) {
  uint8_t value;
  asm volatile("mov %1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(value)
               : "r"(segment), "r"((uint32_t)offset)
               : "memory");
  return value;
}

inline uint16_t dos_peek16(uint16_t segment, uint16_t offset) {
  uint16_t value;
  asm volatile("mov %1, %%fs\n\tmovw %%fs:(%2), %0"
               : "=r"(value)
               : "r"(segment), "r"((uint32_t)offset)
               : "memory");
  return value;
}

inline void dos_poke8(uint16_t segment, uint16_t offset, uint8_t value) {
  asm volatile("mov %0, %%fs\n\tmovb %2, %%fs:(%1)"
               :
               : "r"(segment), "r"((uint32_t)offset), "q"(value)
               : "memory");
}

inline void dos_poke16(uint16_t segment, uint16_t offset, uint16_t value) {
  asm volatile("mov %0, %%fs\n\tmovw %2, %%fs:(%1)"
               :
               : "r"(segment), "r"((uint32_t)offset), "r"(value)
               : "memory");
}

// The segment of the program's own 64 KiB block (CS = DS = SS).
inline uint16_t dos_data_segment() {
  uint16_t ds;
  asm("mov %%ds, %0" : "=r"(ds));
  return ds;
}

#endif  // PLATFORM_DOS_DOS_H
