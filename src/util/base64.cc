/*
 * Converts between bytes and Base64 text through 24-bit groups: three bytes on one side, four
 * six-bit values on the other. Encoding pads a short last group with '=', while decoding collects
 * sextets until a group is full and lets emitGroup turn it into bytes. Both return the length
 * written, as the output gets no terminator.
 */
#include "util/base64.h"

namespace korva {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six-bit value of an alphabet character, -1 for any other byte.
int sextetOf(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Writes the bytes of `groupSize` (2 to 4) collected sextets.
int emitGroup(const int* sextets, int groupSize, unsigned char* out) {
  // "TWE=" gives the sextets 19, 22 and 4: 19 << 2 | 22 >> 4 is 77 ('M'), then 6 << 4 | 4 >> 2 is
  // 97 ('a'), and a group of 3 ends there with 2 bytes.
  out[0] = static_cast<unsigned char>(sextets[0] << 2 | sextets[1] >> 4);
  if (groupSize == 2) return 1;
  out[1] = static_cast<unsigned char>((sextets[1] & 0x0F) << 4 | sextets[2] >> 2);
  if (groupSize == 3) return 2;
  out[2] = static_cast<unsigned char>((sextets[2] & 0x03) << 6 | sextets[3]);
  return 3;
}

}  // namespace

extern "C" int base64_encode(const unsigned char* data, int count, char* out) {
  if (!data || count <= 0) return 0;
  int written = 0;
  for (int i = 0; i < count; i += 3) {
    int left = count - i;
    // Missing bytes of the last group count as zero and are never read from data.
    unsigned int group = data[i] << 16 | (left > 1 ? data[i + 1] << 8 : 0) | (left > 2 ? data[i + 2] : 0);
    out[written++] = kAlphabet[group >> 18 & 0x3F];
    out[written++] = kAlphabet[group >> 12 & 0x3F];
    out[written++] = left > 1 ? kAlphabet[group >> 6 & 0x3F] : '=';
    out[written++] = left > 2 ? kAlphabet[group & 0x3F] : '=';
  }
  return written;
}

extern "C" int base64_decode(const char* text, int count, unsigned char* out) {
  if (!text || count <= 0) return 0;
  int sextets[4];
  int collected = 0;
  int written = 0;
  for (int i = 0; i < count && text[i] != '='; ++i) {
    int sextet = sextetOf(static_cast<unsigned char>(text[i]));
    // A skipped character leaves the collected sextets alone, so a group may span a line break.
    if (sextet < 0) continue;
    sextets[collected++] = sextet;
    if (collected == 4) {
      written += emitGroup(sextets, 4, out + written);
      collected = 0;
    }
  }
  // A single leftover sextet holds only six bits, too few for a byte, and is dropped.
  if (collected >= 2) written += emitGroup(sextets, collected, out + written);
  return written;
}

}  // namespace korva
