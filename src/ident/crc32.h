// The standard reflected CRC-32 (ISO 3309, IEEE 802.3, zlib) by table lookup.
// The local store hashes study UIDs with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korva {

extern "C" {

// The lookup table; all zero until crc32_init fills it. Process-wide and
// not guarded: fill it once before the first CRC is computed.
extern uint32_t crc32_table[256];

// Fills crc32_table for the given polynomial in reflected form
// (0xEDB88320 for the standard CRC-32).
void crc32_init(uint32_t polynomial);

// CRC-32 of `length` bytes with crc32_table: register starting as all ones,
// result inverted. Zero bytes give 0. The table must have been filled.
uint32_t crc32_compute(const void* bytes, size_t length);

}  // extern "C"

}  // namespace korva
