/*
 * Converts between bytes and hexadecimal digits and folds bytes into an XOR checksum, all in
 * buffers the caller supplies.
 */
#include "ident/hexbytes.h"

namespace korva {

namespace {

// Value of one hexadecimal digit, or -1.
int hexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int hex2bin(unsigned char* buffer, int n) {
  for (int i = 0; i < n; ++i) {
    int high = hexDigitValue(buffer[2 * i]);
    if (high < 0) return -1;
    int low = hexDigitValue(buffer[2 * i + 1]);
    if (low < 0) return -1;
    // Byte i never lands beyond the pair just read, so no unread digit is overwritten. "4a" gives
    // 4 * 16 + 10 = 74.
    buffer[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return 0;
}

int bin2hex(const unsigned char* bytes, int n, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return 0;
}

int xorsum(const unsigned char* bytes, int n) {
  unsigned sum = 0;
  for (int i = 0; i < n; ++i) sum ^= bytes[i];
  // Maps 0x80 to -128 and 0xFF to -1.
  return sum >= 0x80 ? static_cast<int>(sum) - 0x100 : static_cast<int>(sum);
}

}  // namespace korva
