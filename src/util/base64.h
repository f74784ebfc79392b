// Base64 with the standard alphabet of RFC 4648 and '=' padding, without
// line breaks.
#pragma once

namespace korva {

extern "C" {

// Encodes `count` bytes of `data` into `out`, which must hold
// 4 * ceil(count / 3) characters; no terminator is written.
// Returns the number of characters written (0 for a count of 0 or less).
int base64_encode(const unsigned char* data, int count, char* out);

// Decodes exactly `count` characters of `text` (or fewer when a '=' comes
// first: it ends decoding wherever it stands) into `out`, which must hold
// 3 * ceil(count / 4) bytes. Characters outside the alphabet, such as line
// ends and blanks, are skipped. Trailing groups of 3 or 2 characters give 2
// or 1 bytes, a lone trailing character nothing. No terminator is written.
// Returns the number of bytes written (0 for a count of 0 or less).
int base64_decode(const char* text, int count, unsigned char* out);

}  // extern "C"

}  // namespace korva
