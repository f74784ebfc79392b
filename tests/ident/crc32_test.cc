/*
 * Checks the CRC-32 code against published table entries and check values. crc32_init fills the
 * shared crc32_table for a polynomial and crc32_compute then reads it, so initialization must come
 * first.
 */
#include "ident/crc32.h"

#include <cstring>

#include <gtest/gtest.h>

namespace korva {

namespace {

class Crc32Test : public ::testing::Test {
 protected:
  // Rebuilds the table before each test, because the test with the other polynomial leaves its own
  // table behind.
  void SetUp() override { crc32_init(0xEDB88320u); }
};

TEST_F(Crc32Test, StandardPolynomialGivesTheKnownTable) {
  struct Entry {
    int index;
    uint32_t value;
  };
  const Entry entries[] = {
      {0, 0x00000000u}, {1, 0x77073096u}, {2, 0xEE0E612Cu}, {128, 0xEDB88320u}, {255, 0x2D02EF8Du},
  };
  for (const Entry& e : entries) {
    EXPECT_EQ(e.value, crc32_table[e.index]) << "entry " << e.index;
  }
}

TEST_F(Crc32Test, ComputesStandardCrcOfByteStrings) {
  struct Case {
    const char* text;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"123456789", 0xCBF43926u},
      {"a", 0xE8B7BE43u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.crc, crc32_compute(c.text, strlen(c.text))) << '"' << c.text << '"';
  }
}

TEST_F(Crc32Test, StoreExamplesHashUidsIntoTheirDirectories) {
  // The store names its directories after the lowest two bytes of the CRC.
  uint32_t crc = crc32_compute("1.2.3", 5);
  // Masking gives the lowest byte and a shift by 8 the next one: a CRC ending in E7E2 yields 0xE2,
  // then 0xE7.
  EXPECT_EQ(0xE2u, crc & 0xFF);
  EXPECT_EQ(0xE7u, (crc >> 8) & 0xFF);
  crc = crc32_compute("1.2.840.10008.1.2", 17);
  EXPECT_EQ(0xA3u, crc & 0xFF);
  EXPECT_EQ(0xB3u, (crc >> 8) & 0xFF);
}

TEST_F(Crc32Test, OtherPolynomialReplacesTheTable) {
  // Reflected CRC-32C (Castagnoli): entry 1 and the check value are known.
  crc32_init(0x82F63B78u);
  // The same text gave 0xCBF43926 with the standard polynomial, so the result follows the table.
  EXPECT_EQ(0xF26B8303u, crc32_table[1]);
  EXPECT_EQ(0xE3069283u, crc32_compute("123456789", 9));
}

}  // namespace

}  // namespace korva
