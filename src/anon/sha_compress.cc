/*
 * Hashes a byte buffer with SHA-1, SHA-0 or a mix of the two. shaDigest runs the complete blocks
 * through one caller-chosen function, then builds the padded end in a local buffer and runs that
 * through the other. Both functions lead to the same 80-round compress, which updates the
 * five-word state in place, so blocks must be fed in message order.
 */
#include "anon/sha_compress.h"

#include <cstring>

namespace korva {

namespace {

uint32_t rotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

uint32_t readBigEndian(const unsigned char* bytes) {
  // The bytes are widened before the shift: a plain byte promotes to int, where 0x80 or more
  // shifted by 24 would reach the sign bit.
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

void writeBigEndian(uint32_t value, unsigned char* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

// The two compression functions share everything but the schedule's rotation.
void compress(uint32_t state[5], const unsigned char block[kShaBlockSize], int scheduleRotation) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = readBigEndian(block + 4 * t);
  for (int t = 16; t < 80; ++t) {
    uint32_t mixed = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
    // Rotation 0 bypasses rotateLeft, which would then shift right by 32, undefined for a 32-bit
    // value.
    w[t] = scheduleRotation ? rotateLeft(mixed, scheduleRotation) : mixed;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    // Needs the old values of all five words, so it is computed before they move down one place.
    uint32_t temp = rotateLeft(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = rotateLeft(b, 30);
    b = a;
    a = temp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

}  // namespace

void sha1Compress(uint32_t state[5], const unsigned char block[kShaBlockSize]) { compress(state, block, 1); }

void sha0Compress(uint32_t state[5], const unsigned char block[kShaBlockSize]) { compress(state, block, 0); }

void shaDigest(const unsigned char* data, size_t length, ShaCompress* dataBlocks, ShaCompress* finalBlocks,
               unsigned char digest[kShaDigestSize]) {
  uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  size_t fullLength = length - length % kShaBlockSize;
  for (size_t offset = 0; offset < fullLength; offset += kShaBlockSize) dataBlocks(state, data + offset);

  // The rest, 0x80, zeros and the bit length fill one or two final blocks.
  unsigned char tail[2 * kShaBlockSize] = {};
  size_t restLength = length - fullLength;
  // With length 0 nothing is copied, so data may then be null.
  if (restLength > 0) memcpy(tail, data + fullLength, restLength);
  tail[restLength] = 0x80;
  // The 0x80 byte and 8 length bytes must fit behind the rest: 55 bytes left over make exactly 64,
  // one block; 56 make 65, so two.
  size_t tailLength = restLength + 1 + 8 <= kShaBlockSize ? kShaBlockSize : 2 * kShaBlockSize;
  uint64_t bitLength = static_cast<uint64_t>(length) * 8;
  for (int i = 0; i < 8; ++i) tail[tailLength - 1 - i] = static_cast<unsigned char>(bitLength >> (8 * i));
  for (size_t offset = 0; offset < tailLength; offset += kShaBlockSize) finalBlocks(state, tail + offset);

  for (int i = 0; i < 5; ++i) writeBigEndian(state[i], digest + 4 * i);
}

}  // namespace korva
