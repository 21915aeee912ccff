// The runtime that every freestanding 16-bit program of the kit supplies
// itself (the installer stub and the DOS test helpers link it): the four
// memory routines the compiler may call, and the interrupt call wrappers of
// dos.h.

#include "platform/dos/dos.h"

// String instructions use 16-bit SI, DI and CX in real mode; the pointers'
// upper halves are 0 and no block in a 64 KiB segment is longer than 65535.
// Blocks move four bytes per step, then the 0 to 3 bytes left: a 386 does
// a string step in the same time whatever its width, so wide steps cut the
// decoder's window moves and clears to a quarter.
extern "C" void* memcpy(void* dest, const void* src, size_t n) {
  void* d = dest;
  size_t words = n >> 2;
  size_t rest = n & 3;
  asm volatile("rep movsl\n\tmov %3, %%ecx\n\trep movsb"
               : "+D"(d), "+S"(src), "+c"(words)
               : "r"(rest)
               : "memory");
  return dest;
}

extern "C" void* memmove(void* dest, const void* src, size_t n) {
  // Forward four-byte steps are right for every dest at or below src: each
  // step reads above everything written before it.
  if ((uintptr_t)dest <= (uintptr_t)src || (uintptr_t)dest >= (uintptr_t)src + n)
    return memcpy(dest, src, n);
  // Overlapping with dest above src: copy from the last byte down.
  uint8_t* d = (uint8_t*)dest + n - 1;
  const uint8_t* s = (const uint8_t*)src + n - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return dest;
}

extern "C" void* memset(void* dest, int value, size_t n) {
  void* d = dest;
  uint32_t v = (uint8_t)value * 0x01010101u;
  size_t words = n >> 2;
  size_t rest = n & 3;
  asm volatile("rep stosl\n\tmov %3, %%ecx\n\trep stosb"
               : "+D"(d), "+c"(words)
               : "a"(v), "r"(rest)
               : "memory");
  return dest;
}

extern "C" int memcmp(const void* a, const void* b, size_t n) {
  const uint8_t* p = (const uint8_t*)a;
  const uint8_t* q = (const uint8_t*)b;
  for (; n != 0; --n, ++p, ++q)
    if (*p != *q) return *p < *q ? -1 : 1;
  return 0;
}

bool dos_int21(DosRegs* r) {
  uint32_t ax = r->ax, bx = r->bx, cx = r->cx, dx = r->dx, si = r->si, di = r->di;
  bool carry;
  // The carry flag is set going in: a DOS that does not know the function
  // returns the caller's flags, and the call then reads as failed.
  asm volatile("stc\n\tint $0x21"
               : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+S"(si), "+D"(di), "=@ccc"(carry)
               :
               : "memory");
  r->ax = (uint16_t)ax;
  r->bx = (uint16_t)bx;
  r->cx = (uint16_t)cx;
  r->dx = (uint16_t)dx;
  r->si = (uint16_t)si;
  r->di = (uint16_t)di;
  return carry;
}

void dos_int10(DosRegs* r) {
  uint32_t ax = r->ax, bx = r->bx, cx = r->cx, dx = r->dx, si = r->si, di = r->di;
  asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
               : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+S"(si), "+D"(di)
               :
               : "memory", "cc");
  r->ax = (uint16_t)ax;
  r->bx = (uint16_t)bx;
  r->cx = (uint16_t)cx;
  r->dx = (uint16_t)dx;
  r->si = (uint16_t)si;
  r->di = (uint16_t)di;
}
