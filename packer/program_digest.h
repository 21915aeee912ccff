// Knowing the kit's own installer programs by their content.
//
// A program in front of a payload carries the kit's product-text block when
// it was built from the kit's sources, but so can any program: the marker
// is 16 printable bytes that anyone can put into a file. What tells the
// kit's stubs apart is their content, measured as one SHA-256:
//
//   the program image (the bytes in front of the payload, as pack writes
//   them), with the bytes of every product-text block that pack rewrites
//   taken as zero: the title slot, the notice slot and payload_offset
//   (format/product_text.h; block offsets 16 to 154 and 156 to 159).
//
// Everything else counts: the code, the data, the executable headers, the
// block's marker and its pad byte. So one digest stands for a stub with any
// texts and any payload, and one changed byte anywhere else makes another
// digest. The markers themselves are counted, and zeroing never makes a
// marker (it holds no NUL), so the blocks left out are the same in every
// image that gives the same digest.
//
// For a dos+windows program the image is the composition pack makes of the
// two stubs (dual_stub.h), with both programs' blocks left out alike.

#ifndef PACKER_PROGRAM_DIGEST_H
#define PACKER_PROGRAM_DIGEST_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kit {

inline constexpr size_t PROGRAM_DIGEST_BYTES = 32;  // SHA-256
using ProgramDigest = std::array<uint8_t, PROGRAM_DIGEST_BYTES>;

// The digest of a program image as described above, or nothing when a
// product-text block is cut off by the end of the image or two blocks
// overlap (no program of the kit looks like that).
std::optional<ProgramDigest> program_digest(std::span<const uint8_t> image);

// The digest as 64 lower-case hex digits.
std::string digest_hex(const ProgramDigest& digest);

// One of the kit's installer programs, as a build knows it.
struct KnownProgram {
  const char* word;     // the --stub word that names it: "linux-x86_64", "dos+windows", ...
  const char* version;  // the kit's version that built it
  ProgramDigest digest;
};

// The row of `known` with `digest`, or nothing.
std::optional<KnownProgram> find_known_program(std::span<const KnownProgram> known,
                                               const ProgramDigest& digest);

}  // namespace kit

#endif  // PACKER_PROGRAM_DIGEST_H
