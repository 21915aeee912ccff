// The kit's own installer programs by content: the digest that stands for
// a stub whatever texts and payload pack gives it, and the table this build
// generated from its stubs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "format/product_text.h"
#include "kit_version.h"
#include "packer/dual_stub.h"
#include "packer/program_digest.h"
#include "packer/stub.h"
#include "tests/support/product_tree.h"
#include "tools/mkinstaller/known_programs.h"

namespace kit::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t BLOCK_AT = 100;

// 400 bytes of a program with its product text block at BLOCK_AT.
Bytes program_with_block() {
  Bytes b(400);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7 + 3);
  std::fill_n(b.begin() + BLOCK_AT, sizeof(ProductText), 0);
  std::copy_n(PRODUCT_MARKER, PRODUCT_MARKER_BYTES, b.begin() + BLOCK_AT);
  set_product_text(b, "Title", "Notice", "test");
  return b;
}

TEST(ProgramDigest, IsSha256OfTheImage) {
  // FIPS 180-2's example: an image without a block is hashed as it is.
  const Bytes abc = {'a', 'b', 'c'};
  EXPECT_EQ(digest_hex(*program_digest(abc)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ProgramDigest, LeavesOutExactlyWhatPackWrites) {
  const Bytes base = program_with_block();
  const ProgramDigest digest = *program_digest(base);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
    bool same;
  } cases[] = {
      {"another title", [](Bytes& b) { set_product_text(b, "Another", std::nullopt, "t"); }, true},
      {"another notice", [](Bytes& b) { set_product_text(b, std::nullopt, "Another", "t"); }, true},
      {"a payload offset", [](Bytes& b) { ASSERT_TRUE(set_payload_offset(b, 0x12345678)); }, true},
      {"any bytes in the title and notice slots",
       [](Bytes& b) {
         std::fill(b.begin() + BLOCK_AT + offsetof(ProductText, title),
                   b.begin() + BLOCK_AT + offsetof(ProductText, pad), 0xFF);
       },
       true},
      {"a byte in front of the block", [](Bytes& b) { b[BLOCK_AT - 1] ^= 1; }, false},
      {"the block's pad byte", [](Bytes& b) { b[BLOCK_AT + offsetof(ProductText, pad)] ^= 1; },
       false},
      {"the byte behind the block", [](Bytes& b) { b[BLOCK_AT + sizeof(ProductText)] ^= 1; },
       false},
      {"the last byte", [](Bytes& b) { b.back() ^= 1; }, false},
      {"a byte more", [](Bytes& b) { b.push_back(0); }, false},
      {"the block one byte later",
       [](Bytes& b) { std::rotate(b.begin() + BLOCK_AT - 1, b.begin() + BLOCK_AT, b.end() - 1); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = base;
    c.change(b);
    ASSERT_NE(b, base);
    const std::optional<ProgramDigest> d = program_digest(b);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d == digest, c.same);
  }
}

TEST(ProgramDigest, TwoBlocksAreEachLeftOutAndNoneMayBeCutOrOverlap) {
  // Two blocks, as the two programs of dos+windows have: each one's texts
  // are left out.
  Bytes two = program_with_block();
  const size_t second_at = 300;
  two.resize(second_at + sizeof(ProductText) + 10, 0x55);
  std::copy_n(PRODUCT_MARKER, PRODUCT_MARKER_BYTES, two.begin() + second_at);
  const ProgramDigest digest = *program_digest(two);
  for (size_t at : {BLOCK_AT, second_at}) {
    Bytes b = two;
    b[at + offsetof(ProductText, title)] = 'X';
    b[at + offsetof(ProductText, payload_offset)] = 9;
    EXPECT_EQ(program_digest(b), digest) << at;
  }
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
  } cases[] = {
      {"a block cut off by the end",
       [](Bytes& b) { b.resize(BLOCK_AT + sizeof(ProductText) - 1); }},
      {"a marker in the block's title",
       [](Bytes& b) {
         std::copy_n(PRODUCT_MARKER, PRODUCT_MARKER_BYTES,
                     b.begin() + BLOCK_AT + offsetof(ProductText, title));
       }},
      {"a marker over the block's last bytes",
       [](Bytes& b) {
         std::copy_n(PRODUCT_MARKER, PRODUCT_MARKER_BYTES,
                     b.begin() + BLOCK_AT + sizeof(ProductText) - 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = program_with_block();
    c.change(b);
    EXPECT_EQ(program_digest(b), std::nullopt);
  }
}

// The generated table: a row of this version for every stub the build made
// (those next to mkinstaller), with the stub's own digest, and one for
// dos+windows where both of its stubs were made.
TEST(KnownPrograms, HasEveryStubOfTheBuild) {
  std::vector<std::string> words;
  for (const char* word : STUB_WORDS) {
    const auto name = stub_file_name(word);
    if (std::strcmp(word, "host") == 0 || !name || !fs::exists(fs::path(KIT_STUB_DIR) / *name))
      continue;
    SCOPED_TRACE(word);
    words.push_back(word);
    const auto row = find_known_program(
        known_programs(), *program_digest(load_stub(fs::path(KIT_STUB_DIR) / *name).image));
    ASSERT_TRUE(row.has_value());
    EXPECT_STREQ(row->word, word);
    EXPECT_STREQ(row->version, KIT_VERSION);
  }
  ASSERT_FALSE(words.empty()) << "no stub in " << KIT_STUB_DIR;
  const bool dual = std::count(words.begin(), words.end(), "dos") &&
                    std::count(words.begin(), words.end(), "windows");
  if (dual) words.push_back(DUAL_STUB_WORD);
  std::vector<std::string> rows;
  for (const KnownProgram& k : known_programs()) rows.push_back(k.word);
  EXPECT_EQ(rows, words);
}

}  // namespace
}  // namespace kit::test
