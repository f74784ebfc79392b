/*
 * Hashes salt and value as one joined text, a null part adding nothing, and cuts the digest into
 * the non-negative words from which pseudonyms are made.
 */
#include "anon/profile_digest.h"

#include <string>

namespace korva {

void profileDigest(const char* salt, const char* value, unsigned char digest[kShaDigestSize]) {
  std::string text;
  if (salt != nullptr) text += salt;
  if (value != nullptr) text += value;
  shaDigest(reinterpret_cast<const unsigned char*>(text.data()), text.size(), sha0Compress, sha1Compress, digest);
}

int32_t profileDigestWord(const unsigned char digest[kShaDigestSize], int n) {
  const unsigned char* bytes = digest + 4 * n;
  // Bytes are widened before shifting because 0x80 << 24 would overflow a signed int. Bytes 01 02
  // 00 80 give 0x80000201, and 513 once the top bit is cleared.
  uint32_t word = bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
  return static_cast<int32_t>(word & 0x7FFFFFFF);
}

}  // namespace korva
