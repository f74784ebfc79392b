// Small byte-string helpers: hexadecimal encoding and decoding, XOR checksum.
#pragma once

namespace korva {

extern "C" {

// Decodes, in place, the 2n hexadecimal characters (0-9, A-F, a-f) at the
// start of `buffer` into n bytes at the start of the same buffer.
// Returns 0, or -1 at the first character that is not a hexadecimal digit;
// the bytes decoded before it stay written. n <= 0 returns 0.
int hex2bin(unsigned char* buffer, int n);

// Writes 2n lowercase hexadecimal digits for n bytes into `out`, high nibble
// first. `out` needs room for 2n characters; no terminator is written.
// Always returns 0 (n <= 0 writes nothing).
int bin2hex(const unsigned char* bytes, int n, char* out);

// XOR of n bytes, returned as that byte's signed value (-128 to 127).
int xorsum(const unsigned char* bytes, int n);

}  // extern "C"

}  // namespace korva
