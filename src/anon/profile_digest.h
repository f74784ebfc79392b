// The salted digest behind pseudonyms and per-patient date offsets. Its
// values must stay the same across versions: they are what makes
// pseudonyms repeatable between runs.
#pragma once

#include <cstdint>

#include "anon/sha_compress.h"

namespace korva {

// The digest of salt followed by value (either may be null or empty): the
// SHA-1 frame with SHA-0 compression for every complete 64-byte block of the
// text and SHA-1 compression for the padded final block(s). Below 64 bytes
// of text this is plain SHA-1.
void profileDigest(const char* salt, const char* value, unsigned char digest[kShaDigestSize]);

// Word n (0, 1 or 2) of a digest: bytes 4n to 4n+3 read little-endian with
// the top bit cleared, 0 to 2147483647.
int32_t profileDigestWord(const unsigned char digest[kShaDigestSize], int n);

}  // namespace korva
