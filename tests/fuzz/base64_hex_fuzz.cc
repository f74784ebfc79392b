// Base64 and hexadecimal: decoding arbitrary text within the promised output
// size, and encode-then-decode giving the bytes back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ident/hexbytes.h"
#include "util/base64.h"

using namespace korva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // nothing to encode, and no buffer to compare
  const int count = static_cast<int>(size);
  const char* text = reinterpret_cast<const char*>(data);

  // Exactly the promised room, so that any overrun is caught.
  std::vector<unsigned char> decoded(3 * ((size + 3) / 4));
  const int decodedCount = base64_decode(text, count, decoded.data());
  if (decodedCount < 0 || static_cast<size_t>(decodedCount) > decoded.size()) abort();

  std::vector<char> encoded(4 * ((size + 2) / 3));
  if (base64_encode(data, count, encoded.data()) != static_cast<int>(encoded.size())) abort();
  std::vector<unsigned char> back(3 * ((encoded.size() + 3) / 4));
  const int backCount = base64_decode(encoded.data(), static_cast<int>(encoded.size()), back.data());
  if (backCount != count || std::memcmp(back.data(), data, size) != 0) abort();

  std::vector<unsigned char> hex(data, data + size);
  hex2bin(hex.data(), count / 2);
  std::vector<char> hexText(2 * size);
  bin2hex(data, count, hexText.data());
  std::vector<unsigned char> bytes(hexText.begin(), hexText.end());
  if (hex2bin(bytes.data(), count) != 0 || std::memcmp(bytes.data(), data, size) != 0) abort();
  xorsum(data, count);
  return 0;
}
