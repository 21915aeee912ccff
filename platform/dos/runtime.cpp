// The runtime that every freestanding 16-bit program of the kit supplies
// itself (the installer stub and the DOS test helpers link it): the four
// memory routines the compiler may call, and the interrupt call wrappers of
// dos.h.

#include "platform/dos/dos.h"

// String instructions use 16-bit SI, DI and CX in real mode; the pointers'
// upper halves are 0 and no block in a 64 KiB segment is longer than 65535.
extern "C" void* memcpy(void* dest, const void* src, size_t n) {
  void* d = dest;
  asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  return dest;
}

extern "C" void* memmove(void* dest, const void* src, size_t n) {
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
  asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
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
