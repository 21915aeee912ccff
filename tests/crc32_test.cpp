// CRC-32: known answers, and the fast forms (four or eight bytes a step, 64
// by carry-less multiplication on x86-64) against the definition (one bit at
// a time) for every length and alignment up to a few of the longest steps,
// and for every split of a continued computation.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "format/crc32.h"

namespace {

// The definition: the reflected polynomial, one bit at a time.
uint32_t crc_by_bits(const uint8_t* data, size_t n) {
  uint32_t r = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    r ^= data[i];
    for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
  }
  return ~r;
}

uint32_t crc_of(const char* text) {
  return crc32_update(0, reinterpret_cast<const uint8_t*>(text), uint32_t(std::strlen(text)));
}

TEST(Crc32, KnownAnswers) {
  EXPECT_EQ(crc_of(""), 0x00000000u);
  EXPECT_EQ(crc_of("a"), 0xE8B7BE43u);
  EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc_of("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

TEST(Crc32, EveryLengthAndAlignmentMatchesTheDefinition) {
  std::vector<uint8_t> data(4 + 300);
  std::mt19937 rng(32);
  for (uint8_t& b : data) b = uint8_t(rng());
  for (size_t offset = 0; offset < 4; ++offset) {
    for (size_t n = 0; n <= 300 - offset; ++n) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << ", length " << n);
      EXPECT_EQ(crc32_update(0, data.data() + offset, uint32_t(n)),
                crc_by_bits(data.data() + offset, n));
    }
  }
}

TEST(Crc32, ContinuesAcrossEverySplit) {
  std::vector<uint8_t> data(37);
  std::mt19937 rng(33);
  for (uint8_t& b : data) b = uint8_t(rng());
  const uint32_t whole = crc_by_bits(data.data(), data.size());
  for (size_t split = 0; split <= data.size(); ++split) {
    SCOPED_TRACE(testing::Message() << "split at " << split);
    uint32_t crc = crc32_update(0, data.data(), uint32_t(split));
    EXPECT_EQ(crc32_update(crc, data.data() + split, uint32_t(data.size() - split)), whole);
  }
}

}  // namespace
