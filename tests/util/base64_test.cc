/*
 * Checks base64_encode and base64_decode through two helpers that own the buffers and fill them
 * with a marker byte, so a write past the reported length fails the test. The RFC table feeds both
 * directions, the round trip chains the helpers, and the last test gives the decoder irregular
 * text with a separate count. Both functions return the number of bytes written, and the helpers
 * cut their result to it.
 */
#include "util/base64.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korva {

namespace {

std::string encode(const std::string& bytes) {
  // Room for four characters per started group plus eight marker bytes: "foob" gives 4 * ((4 + 2)
  // / 3) = 8, so 16 in total. The marker is outside the base64 alphabet and cannot pass for
  // output.
  std::string out(4 * ((bytes.size() + 2) / 3) + 8, '\x7f');
  int written = base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                              out.data());
  // Nothing may be written past the reported length, not even a terminator.
  EXPECT_EQ(out.find_first_not_of('\x7f', written), std::string::npos);
  out.resize(written);
  return out;
}

// The count is passed apart from the text, so that a case can stop early or give a negative
// length.
std::string decode(const std::string& text, int count) {
  std::vector<unsigned char> out(text.size() + 8, 0x7f);
  int written = base64_decode(text.data(), count, out.data());
  for (size_t i = written; i < out.size(); ++i) EXPECT_EQ(out[i], 0x7f) << "byte " << i << " written";
  return std::string(out.begin(), out.begin() + written);
}

struct Vector {
  const char* bytes;
  const char* text;
};

// RFC 4648, section 10.
const Vector kRfcVectors[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesRfcVectors) {
  for (const Vector& v : kRfcVectors) EXPECT_EQ(encode(v.bytes), v.text) << v.bytes;
}

TEST(Base64, DecodesRfcVectors) {
  for (const Vector& v : kRfcVectors) {
    std::string text = v.text;
    EXPECT_EQ(decode(text, static_cast<int>(text.size())), v.bytes) << v.text;
  }
}

TEST(Base64, EncodeCountsAreFourPerStartedGroup) {
  char out[8];
  EXPECT_EQ(base64_encode(reinterpret_cast<const unsigned char*>("abc"), 3, out), 4);
  EXPECT_EQ(base64_encode(reinterpret_cast<const unsigned char*>("ab"), 2, out), 4);
  EXPECT_EQ(base64_encode(reinterpret_cast<const unsigned char*>("a"), 1, out), 4);
  EXPECT_EQ(base64_encode(reinterpret_cast<const unsigned char*>("a"), 0, out), 0);
  EXPECT_EQ(base64_encode(reinterpret_cast<const unsigned char*>("a"), -3, out), 0);
}

// The lengths leave remainders 2, 0 and 1 when divided by three, so each padding form occurs.
TEST(Base64, RoundTripsEveryByteValue) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(255 - i));
  for (size_t length : {254u, 255u, 256u}) {
    std::string part = bytes.substr(0, length);
    std::string text = encode(part);
    EXPECT_EQ(text.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(decode(text, static_cast<int>(text.size())), part);
  }
}

struct DecodeCase {
  const char* name;
  std::string text;
  int count;
  std::string bytes;
};

// Leftover characters yield the whole bytes their bits fill: "YQ" has 12 bits and gives one byte,
// a single character has 6 and gives none. With three line feeds and a count of 5, just "YW" is
// read, hence "a".
TEST(Base64, DecodeSkipsAndStopsAsSpecified) {
  const DecodeCase cases[] = {
      {"whole group", "YWJj", 4, "abc"},
      {"line feed skipped but counted", "YW\nJj", 5, "abc"},
      {"blanks and CR LF skipped", " Zm9v\r\nYmFy ", 13, "foobar"},
      {"other bytes skipped", "Z*m-9.v", 7, "foo"},
      {"padding ends two-byte group", "YWI=", 4, "ab"},
      {"two leftover characters", "YQ", 2, "a"},
      {"three leftover characters", "YWI", 3, "ab"},
      {"single leftover character gives nothing", "YWJjZ", 5, "abc"},
      {"equals sign ends decoding mid-text", "YQ==YWJj", 8, "a"},
      {"equals sign inside a group", "YW=Jj", 5, "a"},
      {"count limits reading", "YWJjZGVm", 4, "abc"},
      {"skipped characters use up the count", "\n\n\nYWJj", 5, "a"},
      {"zero count", "YWJj", 0, ""},
      {"negative count", "YWJj", -1, ""},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(decode(c.text, c.count), c.bytes) << c.name;
}

}  // namespace

}  // namespace korva
