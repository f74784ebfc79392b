// The SHA-1 and SHA-0 compression functions (FIPS 180-1 and FIPS 180 of
// 1993) and the Merkle-Damgard frame around them. SHA-0 differs from SHA-1
// only in its message schedule, which lacks the one-bit left rotation;
// current libraries no longer offer it, and the profile digest needs it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korva {

constexpr size_t kShaBlockSize = 64;
constexpr size_t kShaDigestSize = 20;

// Compresses one 64-byte block into the five-word state.
typedef void ShaCompress(uint32_t state[5], const unsigned char block[kShaBlockSize]);
ShaCompress sha1Compress;
ShaCompress sha0Compress;

// The SHA-1 frame over data: SHA-1's initial state, padding (0x80, zeros,
// 64-bit big-endian bit length) and big-endian output. Every complete
// 64-byte block of data goes through dataBlocks, the padded final block or
// blocks through finalBlocks. (sha1Compress, sha1Compress) is SHA-1 and
// (sha0Compress, sha0Compress) is SHA-0.
void shaDigest(const unsigned char* data, size_t length, ShaCompress* dataBlocks, ShaCompress* finalBlocks,
               unsigned char digest[kShaDigestSize]);

}  // namespace korva
