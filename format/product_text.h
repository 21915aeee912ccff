// The two product lines of the installation screen, kept in one fixed-size
// block of the installer program so that a vendor can set them without
// rebuilding: mkinstaller finds the block by its marker (which occurs exactly
// once in a stub) and overwrites the two texts. The same block tells the
// installer where mkinstaller put its payload.
//
//   offset   0  marker          the 16 bytes "KIT:PRODUCT:TEXT", no NUL
//   offset  16  title           PRODUCT_TITLE_MAX + 1 bytes, NUL-terminated, code page 437
//   offset  83  notice          PRODUCT_NOTICE_MAX + 1 bytes, NUL-terminated, code page 437
//   offset 155  (1 byte, 0)
//   offset 156  payload_offset  uint32 little-endian: the offset of the payload's
//                               first record (its ENTRY_PAYLOAD_INFO), or 0 when
//                               the payload carries no integrity records. With it
//                               the installer finds its payload even when the
//                               trailer is cut off or damaged.
//
// The title is drawn after 13 spaces and the notice after 8, each followed by
// CR LF; a text that filled its row to column 80 would wrap and push the
// display down a row, so each is at most one cell shorter than its row.

#ifndef FORMAT_PRODUCT_TEXT_H
#define FORMAT_PRODUCT_TEXT_H

#include <stdint.h>

enum {
  PRODUCT_MARKER_BYTES = 16,
  PRODUCT_TITLE_INDENT = 13,
  PRODUCT_NOTICE_INDENT = 8,
  PRODUCT_TITLE_MAX = 80 - PRODUCT_TITLE_INDENT - 1,    // 66
  PRODUCT_NOTICE_MAX = 80 - PRODUCT_NOTICE_INDENT - 1,  // 71
};

// The marker's 16 characters (the string literal adds a NUL the block does
// not have; use PRODUCT_MARKER_BYTES as its length).
#define PRODUCT_MARKER "KIT:PRODUCT:TEXT"

struct ProductText {
  char marker[PRODUCT_MARKER_BYTES];
  char title[PRODUCT_TITLE_MAX + 1];
  char notice[PRODUCT_NOTICE_MAX + 1];
  char pad;
  uint8_t payload_offset[4];  // little-endian; bytes, so the block has no padding anywhere
};

static_assert(sizeof(ProductText) == 16 + 67 + 72 + 1 + 4,
              "the block layout is read by mkinstaller");
static_assert(__builtin_offsetof(ProductText, payload_offset) == 156,
              "the block layout is read by mkinstaller");

// Not const: the compiler must read the texts from this block at run time,
// never fold the defaults into the code.
extern ProductText product_text;

#endif  // FORMAT_PRODUCT_TEXT_H
