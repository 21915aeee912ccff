// The token loop of the 16-bit installer: 386 real mode, hand-written.
//
// On the machines it runs on, time goes by instructions,
// and the reference decoder spends dozens of them per token moving its bit
// buffer through the work area one byte at a time. This loop keeps a 32-bit
// bit buffer in EDX and resolves every token with one or two table lookups:
//
//   literal           14 instructions (binary, or an ASCII code of up to 8 bits)
//   match, length<24  about 30 instructions and one string step per byte
//   match, longer     about 45, and one string step per 4 bytes
//
// It plays the part the fast path (expand_fast64.cpp) plays on 64-bit
// hosts: the main loop calls it while in_buf holds enough unread bytes that
// no token can need a read call. It takes the reference reader's state over
// into the loop state of expand_internal.h, decodes whole tokens, writes a
// block through the one flush whenever the window fills, and hands the
// state back when input runs low or the next token is the end code. The
// reference path then decodes the next token, so every read call, the end
// of the stream and every damaged or cut stream stay the reference
// decoder's alone, and the callbacks see exactly its calls.
//
// Built only where the build says the code runs in 16-bit real mode on a 386
// or later (KIT_CPU_I386_16): one 64 KiB segment with DS = ES = SS, near
// pointers whose upper 16 bits are 0.

#include "decompress/expand.h"
#include "decompress/expand_internal.h"
#include "format/stream.h"

#if defined(EXPAND_I386_16)

namespace {

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------
//
// All are indexed by stream bits right after a token's flag bit. The loop
// forms the index as (bits & 0x1FE), which is twice the 8 bits after the
// flag, so the word tables need no further scaling.
//
// literal[p] (p: the 8 bits after a 0 flag), one word:
//   low byte   the literal byte                    | the prefix's width + 1
//   high byte  bits of flag and code, 5 to 9       | 0: a code of 9+ bits
// In binary mode every p is its own literal, 9 bits with the flag. In ASCII
// mode a code of 9 or more bits begins with 4, 6 or 8 zero bits (lookup.cpp);
// its entry gives the width of flag and prefix (5, 7 or 9), and the work
// area's second-level lookups resolve the rest.
//
// length[p] (p: the 8 bits after a 1 flag), one word:
//   low byte   the match length, 2 to 23           | 0: a longer length code
//   high byte  bits of flag, code and extra bits   | the length code's index
// Codes 0-10 and their extra bits fit in those 8 bits. Codes 11-15 take the
// long path, with the work area's code tables.
//
// dist_high[p], dist_high_2[p] (p: the next 8 bits at a distance): the
// distance code's high part already shifted, plus one, for the stream's
// dictionary bits and for a length-2 match (2 low bits); dist_code_bits[p]:
// the code's width.
uint16_t literal[256];
uint16_t length[256];
uint16_t dist_high[256];
uint16_t dist_high_2[256];
uint8_t dist_code_bits[256];

// Which literal and distance tables are built (255: none yet).
uint8_t literal_mode_built = 255;
uint8_t dict_bits_built = 255;
bool fixed_built;

// The literal mode and dictionary of each stream select two tables; the
// rest are the same for every stream. They are built from the work area's
// reference tables, which expand_stream has set up by now. A change of mode
// or dictionary between streams costs one table (256 entries).
void prepare_tables(const ExpandWork* w) {
  if (!fixed_built) {
    for (uint16_t p = 0; p < 256; ++p) {
      uint16_t i = w->len_lookup[p];
      uint16_t code_bits = w->len_bits[i];
      uint16_t extra = w->len_extra[i];
      uint16_t entry = (uint16_t)(i << 8);
      if (code_bits + extra <= 8) {
        uint16_t value = (uint16_t)(w->len_base[i] + ((p >> code_bits) & ((1u << extra) - 1)));
        entry = (uint16_t)((value + MATCH_LEN_MIN) | (1u + code_bits + extra) << 8);
      }
      length[p] = entry;
      uint16_t h = w->dist_lookup[p];
      dist_code_bits[p] = w->dist_bits[h];
      dist_high_2[p] = (uint16_t)(h * 4 + 1);
    }
    fixed_built = true;
  }
  if (literal_mode_built != w->literal_mode) {
    for (uint16_t p = 0; p < 256; ++p) {
      uint16_t entry = (uint16_t)(p | 9u << 8);
      if (w->literal_mode == LITERAL_MODE_ASCII) {
        uint16_t c = w->ascii_lookup[p];
        entry = (uint16_t)(c | (1u + w->ascii_bits[c]) << 8);
        if (p == 0)
          entry = 9;
        else if (c == 255)
          entry = (p & 0x3F) != 0 ? 5 : 7;
      }
      literal[p] = entry;
    }
    literal_mode_built = (uint8_t)w->literal_mode;
  }
  if (dict_bits_built != w->dict_bits) {
    for (uint16_t p = 0; p < 256; ++p)
      dist_high[p] = (uint16_t)((w->dist_lookup[p] << w->dict_bits) + 1);
    dict_bits_built = (uint8_t)w->dict_bits;
  }
}

static_assert(LEN_CODE_LENGTHS[10] + LEN_EXTRA_BITS[10] <= 8 &&
                  LEN_CODE_LENGTHS[11] + LEN_EXTRA_BITS[11] > 8 &&
                  LEN_BASES[10] + (1 << LEN_EXTRA_BITS[10]) - 1 + MATCH_LEN_MIN == 23 &&
                  LEN_BASES[0] == 0,
              "length codes 0-10 with their extra bits fit in 8 bits, their lengths in a byte, "
              "and only code 0 gives length 2");

// ---------------------------------------------------------------------------
// The loop's state in memory
// ---------------------------------------------------------------------------
//
// A memory operand adds no instruction (on a real 386, a few clocks), so
// the values the loop touches once per refill or per match live here, at
// fixed addresses, and leave SI, CX and BP free for the string instructions:
// the input part of the loop state (ExpandLoopState's `in`, its end, and
// bit_count less 16, whose sign is the refill test), the output limit, and
// copies of the stream's dictionary fields. The bit buffer and the output
// position are EDX and EDI.
struct LoopState {
  uint16_t in_next;    // next unread byte of in_buf
  uint16_t in_stop;    // the loop stops at a refill that starts at or past this
  uint16_t out_limit;  // window + 8192; 0 once the input ran low mid-token
  uint16_t dist_mask;  // (1 << dict_bits) - 1
  uint16_t work;       // the work area, for the tables of rare tokens
  uint8_t dict_bits;
  int8_t bits_less_16;  // valid bits in EDX less 16: -16 to 16
};
LoopState state;

// A token reads at most 16 bits before its distance and 14 in it, each
// part after a refill that leaves at least 16 bits, and each refill takes
// two bytes. The loop checks in_next against in_stop at every refill at the
// start of a token; one that fails ends the loop there. A refill inside a
// match checks too, and when it fails it still refills (two bytes) and
// stops the loop after that token. A check that passed left in_next at
// most one past in_stop, so the loop reads no byte past in_stop + 2, and
// handing the state back reads at most the one after: in_stop lies
// EXPAND_I386_16_INPUT_MARGIN (6) bytes before the end of the input, which
// leaves room to spare.
constexpr uint16_t INPUT_MARGIN = EXPAND_I386_16_INPUT_MARGIN;

// ---------------------------------------------------------------------------
// The loop
// ---------------------------------------------------------------------------
//
// Entry: EDX the bit buffer (bit 0 the next stream bit) and bits_less_16
// its count, EDI the output position in the window (below window + 8192),
// the tables built. The loop starts as after a match: it refills first if
// the buffer holds fewer than 16 bits. Registers in the loop:
//   EDX  bit buffer; bits above the valid ones are 0
//   EDI  output position, below out_limit at the start of every token
//   CL   shift counts;  AX, BX scratch;  BP the match length
//   SI, CX  the match copy (rep movsb/movsl/stosl)
// Every token starts with at least 16 valid bits, which covers a whole
// literal (at most 1 + 13 bits) and a match's flag, length code and extra
// bits (at most 1 + 7 + 8). Before a distance (at most 8 + 6 bits) the
// buffer is refilled to 16 bits again.
//
// Exit at a token boundary, with EDX and EDI as on entry: result 1 when the
// window reached 8192 (or the input ran low inside the last token, which
// sets out_limit to 0), 0 when a refill found the input low or the next
// token is the end code (not decoded: the reference decodes it).

// Refill inside a match: 16 more bits, and a low input stops the loop after
// this token.
#define REFILL_MID                 \
  "movw %[in_next], %%bx\n\t"      \
  "cmpw %[in_stop], %%bx\n\t"      \
  "jb 8f\n\t"                      \
  "movw $0, %[out_limit]\n"        \
  "8:\n\t"                         \
  "movzwl (%%bx), %%eax\n\t"       \
  "addw $2, %[in_next]\n\t"        \
  "movb %[bits_less_16], %%cl\n\t" \
  "addb $16, %%cl\n\t"             \
  "shll %%cl, %%eax\n\t"           \
  "orl %%eax, %%edx\n\t"           \
  "addb $16, %[bits_less_16]\n\t"

// Distance with the stream's low bits: AX = distance, then on to the copy.
#define DISTANCE                            \
  "movzbl %%dl, %%ebx\n\t"                  \
  "movw %c[dist_high](,%%ebx,2), %%ax\n\t"  \
  "movb %c[dist_code_bits](%%bx), %%cl\n\t" \
  "movw %%dx, %%bx\n\t"                     \
  "shrw %%cl, %%bx\n\t"                     \
  "andw %[dist_mask], %%bx\n\t"             \
  "addw %%bx, %%ax\n\t"                     \
  "addb %[dict_bits], %%cl\n\t"             \
  "shrl %%cl, %%edx\n\t"                    \
  "subb %%cl, %[bits_less_16]\n\t"

uint8_t run_loop(uint32_t* bits, uint8_t** out) {
  uint32_t edx = *bits;
  uint8_t* edi = *out;
  uint32_t result;
  asm volatile(
      "pushl %%ebp\n\t"
      "jmp 26f\n"

      // ---- token start: flag bit
      "1:\n\t"
      "testb $1, %%dl\n\t"
      "jnz 20f\n\t"
      // literal
      "movw %%dx, %%bx\n\t"
      "andw $0x1FE, %%bx\n\t"
      "movw %c[literal](%%bx), %%ax\n\t"
      "testb %%ah, %%ah\n\t"
      "jz 15f\n\t"
      "movb %%ah, %%cl\n\t"
      "shrl %%cl, %%edx\n\t"
      "stosb\n"
      "2:\n\t"
      "subb %%cl, %[bits_less_16]\n\t"
      "js 10f\n"
      "3:\n\t"
      "cmpw %[out_limit], %%di\n\t"
      "jb 1b\n\t"
      "jmp 90f\n"

      // ---- refill at a token start: 16 more bits, or stop on low input
      "10:\n\t"
      "movw %[in_next], %%bx\n\t"
      "cmpw %[in_stop], %%bx\n\t"
      "jae 91f\n\t"
      "movzwl (%%bx), %%eax\n\t"
      "addw $2, %[in_next]\n\t"
      "movb %[bits_less_16], %%cl\n\t"
      "addb $16, %%cl\n\t"
      "shll %%cl, %%eax\n\t"
      "orl %%eax, %%edx\n\t"
      "addb $16, %[bits_less_16]\n\t"
      "jmp 3b\n"

      // ---- ASCII code of 9+ bits: AL = flag and prefix bits (5, 7, 9);
      // the work area's lookup after that prefix, then the code's rest
      "15:\n\t"
      "movb %%al, %%cl\n\t"
      "shrl %%cl, %%edx\n\t"
      "subb %%cl, %[bits_less_16]\n\t"
      "movw %[work], %%si\n\t"
      "movzbw %%dl, %%bx\n\t"
      "cmpb $7, %%al\n\t"
      "ja 17f\n\t"
      "je 16f\n\t"
      "movb %c[lookup_4](%%bx,%%si), %%al\n\t"
      "jmp 18f\n"
      "16:\n\t"
      "andb $0x7F, %%bl\n\t"
      "movb %c[lookup_6](%%bx,%%si), %%al\n\t"
      "jmp 18f\n"
      "17:\n\t"
      "movb %c[lookup_8](%%bx,%%si), %%al\n"
      "18:\n\t"
      "movb %%al, %%bl\n\t"
      "movb %c[ascii_bits](%%bx,%%si), %%cl\n\t"
      "shrl %%cl, %%edx\n\t"
      "stosb\n\t"
      "jmp 2b\n"

      // ---- match: length
      "20:\n\t"
      "movw %%dx, %%bx\n\t"
      "andw $0x1FE, %%bx\n\t"
      "movw %c[length](%%bx), %%ax\n\t"
      "cmpb $2, %%al\n\t"
      "jbe 30f\n\t"
      "movb %%ah, %%cl\n\t"
      "shrl %%cl, %%edx\n\t"
      "movzbw %%al, %%bp\n\t"
      "subb %%cl, %[bits_less_16]\n\t"
      "jns 22f\n\t" REFILL_MID "22:\n\t" DISTANCE
      // copy: AX = distance, BP = length (2 to 23); forward, a byte at a
      // time, so that a distance below the length repeats the last bytes
      "25:\n\t"
      "movw %%di, %%si\n\t"
      "subw %%ax, %%si\n\t"
      "movw %%bp, %%cx\n\t"
      "rep movsb\n"
      // after a match: the window, then the bit count
      "26:\n\t"
      "cmpw %[out_limit], %%di\n\t"
      "jae 90f\n\t"
      "cmpb $0, %[bits_less_16]\n\t"
      "jge 1b\n\t"
      "jmp 10b\n"

      // ---- length 2 (2 low distance bits) or a long length code
      "30:\n\t"
      "jb 40f\n\t"
      "movb %%ah, %%cl\n\t"
      "shrl %%cl, %%edx\n\t"
      "movw $2, %%bp\n\t"
      "subb %%cl, %[bits_less_16]\n\t"
      "jns 32f\n\t" REFILL_MID
      "32:\n\t"
      "movzbl %%dl, %%ebx\n\t"
      "movw %c[dist_high_2](,%%ebx,2), %%ax\n\t"
      "movb %c[dist_code_bits](%%bx), %%cl\n\t"
      "movw %%dx, %%bx\n\t"
      "shrw %%cl, %%bx\n\t"
      "andw $3, %%bx\n\t"
      "addw %%bx, %%ax\n\t"
      "addb $2, %%cl\n\t"
      "shrl %%cl, %%edx\n\t"
      "subb %%cl, %[bits_less_16]\n\t"
      "jmp 25b\n"

      // ---- length codes 11-15 (AH = index): lengths 24 to 518, or the end
      // code (flag, seven 0 bits, eight 1 bits), which the reference decodes
      "40:\n\t"
      "cmpw $0xFF01, %%dx\n\t"
      "je 91f\n\t"
      "movzbw %%ah, %%bx\n\t"
      "movw %[work], %%si\n\t"
      "movb %c[len_bits](%%bx,%%si), %%cl\n\t"
      "incb %%cl\n\t"
      "shrl %%cl, %%edx\n\t"
      "subb %%cl, %[bits_less_16]\n\t"
      "movb %c[len_extra](%%bx,%%si), %%cl\n\t"
      "movw $1, %%bp\n\t"
      "shlw %%cl, %%bp\n\t"
      "decw %%bp\n\t"
      "andw %%dx, %%bp\n\t"
      "addw %%bx, %%bx\n\t"
      "addw %c[len_base](%%bx,%%si), %%bp\n\t"
      "addw $2, %%bp\n\t"
      "shrl %%cl, %%edx\n\t"
      "subb %%cl, %[bits_less_16]\n\t"
      "jns 42f\n\t" REFILL_MID "42:\n\t" DISTANCE
      // copy of 24 or more bytes: four at a time where the distance allows,
      // a fill for distance 1, bytes for 2 and 3
      "movw %%di, %%si\n\t"
      "subw %%ax, %%si\n\t"
      "movw %%bp, %%cx\n\t"
      "cmpw $4, %%ax\n\t"
      "jb 45f\n\t"
      "shrw $2, %%cx\n\t"
      "rep movsl\n\t"
      "movw %%bp, %%cx\n\t"
      "andw $3, %%cx\n\t"
      "rep movsb\n\t"
      "jmp 26b\n"
      "45:\n\t"
      "cmpw $1, %%ax\n\t"
      "jne 47f\n\t"
      "movb -1(%%di), %%al\n\t"
      "movb %%al, %%ah\n\t"
      "movw %%ax, %%bx\n\t"
      "shll $16, %%eax\n\t"
      "movw %%bx, %%ax\n\t"
      "shrw $2, %%cx\n\t"
      "rep stosl\n\t"
      "movw %%bp, %%cx\n\t"
      "andw $3, %%cx\n\t"
      "rep stosb\n\t"
      "jmp 26b\n"
      "47:\n\t"
      "rep movsb\n\t"
      "jmp 26b\n"

      "90:\n\t"
      "movl $1, %%eax\n\t"
      "jmp 99f\n"
      "91:\n\t"
      "xorl %%eax, %%eax\n"
      "99:\n\t"
      "popl %%ebp"
      : "+d"(edx), "+D"(edi), "=&a"(result), [in_next] "+m"(state.in_next),
        [out_limit] "+m"(state.out_limit), [bits_less_16] "+m"(state.bits_less_16)
      : [in_stop] "m"(state.in_stop), [dist_mask] "m"(state.dist_mask),
        [dict_bits] "m"(state.dict_bits), [work] "m"(state.work), [literal] "i"(literal),
        [length] "i"(length), [dist_high] "i"(dist_high), [dist_high_2] "i"(dist_high_2),
        [dist_code_bits] "i"(dist_code_bits), [len_bits] "i"(offsetof(ExpandWork, len_bits)),
        [len_extra] "i"(offsetof(ExpandWork, len_extra)),
        [len_base] "i"(offsetof(ExpandWork, len_base)),
        [lookup_4] "i"(offsetof(ExpandWork, ascii_lookup_4)),
        [lookup_6] "i"(offsetof(ExpandWork, ascii_lookup_6)),
        [lookup_8] "i"(offsetof(ExpandWork, ascii_lookup_8)),
        [ascii_bits] "i"(offsetof(ExpandWork, ascii_bits))
      : "ebx", "ecx", "esi", "cc", "memory");
  *bits = edx;
  *out = edi;
  return (uint8_t)result;
}

#undef REFILL_MID
#undef DISTANCE

}  // namespace

uint16_t expand_loop_tokens(ExpandWork* w) {
  prepare_tables(w);
  ExpandLoopState s;
  expand_loop_take_over(w, &s);
  state.dist_mask = w->dist_mask;
  state.dict_bits = (uint8_t)w->dict_bits;
  state.work = (uint16_t)(uintptr_t)w;
  state.in_stop = (uint16_t)(uintptr_t)(s.in_end - INPUT_MARGIN);
  state.in_next = (uint16_t)(uintptr_t)s.in;
  // The reference reader holds 8 to 15 bits: below 16, so the loop starts
  // with a refill and its input check. After a block is written it goes on
  // with the bits it holds.
  state.bits_less_16 = (int8_t)(s.bit_count - 16);
  uint8_t* const flush_at = w->window + EXPAND_FLUSH_POS;
  for (;;) {
    // Result 1 with out_limit still set: the window is full, and the loop
    // goes on after the flush.
    state.out_limit = (uint16_t)(uintptr_t)flush_at;
    uint8_t more = run_loop(&s.bits, &s.out) & (state.out_limit != 0);
    if (s.out >= flush_at) s.out = expand_flush_at(w, s.out);
    if (!more) break;
  }
  // It may stop with fewer than 8 valid bits; the hand-back takes in the
  // next bytes, at most one past in_next (see INPUT_MARGIN).
  s.bit_count = (uint16_t)(state.bits_less_16 + 16);
  s.in = (const uint8_t*)(uintptr_t)state.in_next;
  expand_loop_hand_back(w, &s);
  return 0;
}

#endif  // EXPAND_I386_16
