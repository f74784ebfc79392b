// The SHA-1 and SHA-0 compression functions and the profile digest.
#include "anon/profile_digest.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>

namespace korva {

namespace {

// Checks the hashing layer from the bottom up by turning digests into hex and comparing them with
// known vectors or with OpenSSL. digestHex() lets a test choose one compression function for the
// complete 64-byte blocks and another for the padded tail. Once that framing is proven with the
// same function in both places, the mixed form serves as the reference for profileDigest(), which
// hashes the salt followed by the value.
std::string hex(const unsigned char* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string digestHex(const std::string& message, ShaCompress* dataBlocks, ShaCompress* finalBlocks) {
  unsigned char digest[kShaDigestSize];
  shaDigest(reinterpret_cast<const unsigned char*>(message.data()), message.size(), dataBlocks, finalBlocks, digest);
  return hex(digest, sizeof digest);
}

std::string profileDigestHex(const char* salt, const char* value) {
  unsigned char digest[kShaDigestSize];
  profileDigest(salt, value, digest);
  return hex(digest, sizeof digest);
}

std::string openSslSha1Hex(const std::string& message) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
  return hex(digest, sizeof digest);
}

// The 56-byte message leaves no room for the 9 bytes of padding and length, so it needs a second
// block. A million bytes are exactly 15625 blocks, and the empty message has none; in both cases
// the final block holds padding alone.
TEST(ShaCompress, Sha1MatchesFips180Vectors) {
  const struct {
    std::string message;
    const char* digest;
  } vectors[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(v.digest, digestHex(v.message, sha1Compress, sha1Compress)) << v.message.size();
  }
}

TEST(ShaCompress, Sha0OfAbc) {
  EXPECT_EQ("0164b8a914cd2a5e74c4f7ff082c4d97f1edf880", digestHex("abc", sha0Compress, sha0Compress));
}

// Every length around the block and padding boundaries, against OpenSSL.
TEST(ShaCompress, Sha1FrameAtEveryBoundary) {
  // A tail of 55 bytes still fits one final block (55 + 1 + 8 = 64), one of 56 needs two; the
  // range passes this edge in the first and second block, and full blocks at 64 and 128.
  for (size_t length = 0; length <= 130; ++length) {
    const std::string message(length, static_cast<char>('a' + length % 26));
    EXPECT_EQ(openSslSha1Hex(message), digestHex(message, sha1Compress, sha1Compress)) << length;
  }
}

TEST(ProfileDigest, IsSha1BelowOneBlock) {
  EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", profileDigestHex("", "abc"));
  EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", profileDigestHex(nullptr, "abc"));
  EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", profileDigestHex("ab", "c"));
  EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", profileDigestHex(nullptr, nullptr));
  // 40 + 23 = 63 bytes is the longest input without a complete block, so SHA-0 is not yet
  // involved.
  const std::string salt(40, 's'), value(23, 'v');
  EXPECT_EQ(openSslSha1Hex(salt + value), profileDigestHex(salt.c_str(), value.c_str()));
}

TEST(ProfileDigest, UsesSha0ForCompleteBlocks) {
  // 119 leaves a tail of 55 bytes and 120 one of 56, so the final part takes one block and then
  // two. The last two checks show that neither plain SHA-1 nor plain SHA-0 would pass.
  for (size_t length : {64, 65, 100, 119, 120, 128, 200}) {
    const std::string salt(30, 'k'), value(length - 30, 'x');
    const std::string expected = digestHex(salt + value, sha0Compress, sha1Compress);
    EXPECT_EQ(expected, profileDigestHex(salt.c_str(), value.c_str())) << length;
    EXPECT_NE(openSslSha1Hex(salt + value), expected) << length;
    EXPECT_NE(digestHex(salt + value, sha0Compress, sha0Compress), expected) << length;
  }
}

TEST(ProfileDigest, WordsAreLittleEndianWithoutTopBit) {
  // Bytes 01 02 03 FF read as 0xFF030201, and without the top bit as 0x7F030201. Dropping that bit
  // keeps the int from being negative, so a modulo by a list length gives a valid index.
  const unsigned char digest[kShaDigestSize] = {0x01, 0x02, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,
                                                0x00, 0x00, 0x00, 0x80};
  EXPECT_EQ(0x7F030201, profileDigestWord(digest, 0));
  EXPECT_EQ(0x7FFFFFFF, profileDigestWord(digest, 1));
  EXPECT_EQ(0, profileDigestWord(digest, 2));
}

}  // namespace

}  // namespace korva
