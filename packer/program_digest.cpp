// The digest of a program image (see program_digest.h).

#include "packer/program_digest.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include <fmt/core.h>
#include <openssl/evp.h>

#include "format/product_text.h"
#include "packer/error.h"
#include "packer/stub.h"

namespace kit {
namespace {

// The parts of a block that pack writes: [from, to) from the marker.
struct Slot {
  size_t from, to;
};
// program_digest walks these in order, so they must ascend without overlapping. The last must end
// at the end of the block, because the overlap test takes `done` as that end.
constexpr Slot WRITTEN_SLOTS[] = {
    {offsetof(ProductText, title), offsetof(ProductText, pad)},  // title and notice
    {offsetof(ProductText, payload_offset), sizeof(ProductText)},
};

class Sha256 {
 public:
  // The unique_ptr owns the context before the set-up is tried, so it is freed when the
  // constructor throws too.
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
      throw Error("SHA-256: cannot be set up (OpenSSL)");
  }
  void add(std::span<const uint8_t> bytes) {
    if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1)
      throw Error("SHA-256: cannot be computed (OpenSSL)");
  }
  void add_zeros(size_t n) {
    static constexpr uint8_t ZEROS[sizeof(ProductText)] = {};
    // ZEROS is as long as a whole block, so a slot takes one pass; the loop serves larger counts.
    for (; n > 0; n -= std::min(n, sizeof ZEROS)) add({ZEROS, std::min(n, sizeof ZEROS)});
  }
  ProgramDigest finish() {
    ProgramDigest out{};
    unsigned bytes = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), out.data(), &bytes) != 1 || bytes != out.size())
      throw Error("SHA-256: cannot be computed (OpenSSL)");
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

}  // namespace

std::optional<ProgramDigest> program_digest(std::span<const uint8_t> image) {
  Sha256 sha;
  size_t done = 0;  // the image up to here is in the digest
  for (size_t at : find_product_text_markers(image)) {
    // Markers come in ascending order. One exactly at `done` is a block directly after the last
    // and is accepted.
    if (at < done) return std::nullopt;  // inside the block before
    if (image.size() - at < sizeof(ProductText)) return std::nullopt;
    for (const Slot& slot : WRITTEN_SLOTS) {
      // For a first block at 1000, this adds bytes 0 to 1015, then 139 zeros; the second round
      // adds the pad byte at 1155, then 4 zeros, and leaves `done` at 1160.
      sha.add(image.subspan(done, at + slot.from - done));
      sha.add_zeros(slot.to - slot.from);
      done = at + slot.to;
    }
  }
  // Without any marker this is the whole image, so the result is its plain SHA-256.
  sha.add(image.subspan(done));
  return sha.finish();
}

std::string digest_hex(const ProgramDigest& digest) {
  std::string out;
  for (uint8_t b : digest) out += fmt::format("{:02x}", b);
  return out;
}

std::optional<KnownProgram> find_known_program(std::span<const KnownProgram> known,
                                               const ProgramDigest& digest) {
  for (const KnownProgram& k : known)
    if (k.digest == digest) return k;
  return std::nullopt;
}

}  // namespace kit
