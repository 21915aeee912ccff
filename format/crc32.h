// CRC-32 of the integrity records (format/payload.h): the checksum of
// zlib, PNG and Ethernet. Reflected polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF; the CRC of "123456789" is 0xCBF43926.
//
// One implementation for the installers (freestanding, 16-bit included) and
// mkinstaller, so that the writer and the readers cannot disagree. The table
// is built on first use rather than stored, which keeps 1 KiB out of the
// MS-DOS program file.
//
// This header compiles freestanding (only <stdint.h> and <stddef.h>).

#ifndef FORMAT_CRC32_H
#define FORMAT_CRC32_H

#include <stddef.h>
#include <stdint.h>

// The CRC of everything passed so far, continued over `length` more bytes.
// Start with crc = 0: crc32_update(crc32_update(0, a, n), b, m) is the CRC
// of a followed by b.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, uint32_t length);

#endif  // FORMAT_CRC32_H
