/*
 * Fills a table with the CRC step for each byte value, then uses it to process a buffer one byte
 * at a time.
 */
#include "ident/crc32.h"

namespace korva {

uint32_t crc32_table[256];

void crc32_init(uint32_t polynomial) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) {
      // Bits leave at the low end, as the reflected polynomial requires.
      c = (c & 1) ? (c >> 1) ^ polynomial : c >> 1;
    }
    crc32_table[i] = c;
  }
}

uint32_t crc32_compute(const void* bytes, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc = (crc >> 8) ^ crc32_table[(crc ^ p[i]) & 0xFF];
  }
  return ~crc;
}

}  // namespace korva
