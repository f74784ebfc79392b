/*
 * Checks conversion between bytes and hex text, and an XOR checksum, with tables of inputs and
 * results. hex2bin overwrites its own input, so the tests compare the buffer afterwards as well as
 * the return value.
 */
#include "ident/hexbytes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korva {

namespace {

using Bytes = std::vector<unsigned char>;

TEST(Hex2binTest, DecodesInPlaceOrStopsAtTheFirstBadCharacter) {
  struct Case {
    std::string text;
    int n;
    int result;
    Bytes decoded;  // the first bytes of the buffer afterwards
  };
  const Case cases[] = {
      {"0aFf", 2, 0, {0x0A, 0xFF}},
      {"001a2b3c4d5e", 6, 0, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
      {"AbCdEf", 3, 0, {0xAB, 0xCD, 0xEF}},
      {"0g", 1, -1, {'0', 'g'}},
      {"g0", 1, -1, {'g', '0'}},
      {"12 4", 2, -1, {0x12, '2', ' ', '4'}},  // bytes before the bad one stay decoded
      {"12", 0, 0, {'1', '2'}},
      {"1234xx", 2, 0, {0x12, 0x34, '3', '4', 'x'}},  // only 2n characters are read
  };
  for (const Case& c : cases) {
    Bytes buffer(c.text.begin(), c.text.end());
    buffer.push_back('\0');
    EXPECT_EQ(c.result, hex2bin(buffer.data(), c.n)) << c.text;
    EXPECT_EQ(c.decoded, Bytes(buffer.begin(), buffer.begin() + c.decoded.size())) << c.text;
  }
}

TEST(Hex2binTest, StopsAtTheTerminatorOfAShortText) {
  unsigned char buffer[8] = "ab";
  // "ab" supplies one byte; the next character is the terminator, which is no hex digit, so
  // decoding ends with -1 before six bytes are reached.
  EXPECT_EQ(-1, hex2bin(buffer, 6));
}

TEST(Bin2hexTest, WritesTwoLowercaseDigitsPerByteWithoutTerminator) {
  struct Case {
    Bytes bytes;
    std::string text;
  };
  const Case cases[] = {
      {{0x00, 0xAB}, "00ab"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xCD, 0xEF}, "0123456789cdef"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    // One spare '#' follows the expected digits. It must survive, which shows that no terminator
    // is written.
    std::string out(c.text.size() + 1, '#');
    EXPECT_EQ(0, bin2hex(c.bytes.data(), static_cast<int>(c.bytes.size()), &out[0]));
    EXPECT_EQ(c.text + "#", out);
  }
}

TEST(XorsumTest, ReturnsTheSignedXorOfAllBytes) {
  struct Case {
    Bytes bytes;
    int sum;
  };
  // The XOR is read as a signed byte: 0xF0 ^ 0x0F ^ 0x0F is 0xF0, which is -16.
  const Case cases[] = {
      {{0x01, 0x02, 0x04}, 7},
      {{0x80}, -128},
      {{0xFF}, -1},
      {{0x7F}, 127},
      {{0xF0, 0x0F, 0x0F}, -16},
      {{0x5A, 0x5A}, 0},
      {{}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.sum, xorsum(c.bytes.data(), static_cast<int>(c.bytes.size())));
  }
}

}  // namespace

}  // namespace korva
