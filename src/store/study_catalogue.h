// Records and summary functions of the study catalogue, the pair of files at
// the root of the UID tree kept in step entry by entry:
//   "STUDYINDEX.hash"  one 28-byte studyhash per study (seven unsigned 32-bit
//                      words, little-endian in the file),
//   "STUDYINDEX.dat"   one 512-byte studydata per study (fixed-width texts).
// Entry i of both files describes the same study. The catalogue operations
// themselves (load, record, mark deleted, compact, change probes) are
// members of LocalStore; the files are opened, locked, read and written only
// through StudyCatalogueFiles (study_catalogue_files.h).
#pragma once

#include <cstdint>

#include "store/index_records.h"

namespace korva {

constexpr unsigned kStudyHashSize = 28;
constexpr unsigned kStudyDataSize = 512;
// Bit 0 of pnBits marks a deleted entry; a text signature never sets it.
constexpr uint32_t kStudyDeletedFlag = 0x1;

// One catalogue filter entry, in this machine's byte order in memory.
struct studyhash {
  uint32_t pnBits;    // textSignature of PatientName, plus the deleted flag
  uint32_t descBits;  // textSignature of StudyDescription
  uint32_t rphyBits;  // textSignature of ReferringPhysicianName
  uint32_t birthDay;  // PatientBirthDate as a date number, 0 = none
  uint32_t studyDay;  // StudyDate as a date number, 0 = none
  uint32_t modBits;   // union of modalityBit of every recorded Modality
  uint32_t uidHash;   // CRC-32 of StudyInstanceUID
};
static_assert(sizeof(studyhash) == kStudyHashSize, "studyhash is seven 32-bit words");

struct studydata {
  char bytes[kStudyDataSize];
};

// The text fields of studydata, in the order studyDataMake fills them.
extern const RecordLayout kStudyDataLayout;
// Modality slots: eight slots of two bytes at offset 384, in the order the
// codes were first recorded; a slot whose first byte is zero is free.
constexpr unsigned kStudyModalitySlotsOffset = 384;
constexpr unsigned kStudyModalitySlotCount = 8;
constexpr unsigned kStudyModalitySlotWidth = 2;

// The catalogue's file image of an entry (little-endian words) and back.
void encodeStudyHash(const studyhash& entry, unsigned char bytes[kStudyHashSize]);
studyhash decodeStudyHash(const unsigned char bytes[kStudyHashSize]);

// Character-class signature of a text: A-Z/a-z set bit 1-26, each of
// ! ( ) , - . / : ; [ ] { } sets bit 29, a digit sets bit 30. Null gives 0.
uint32_t textSignature(const char* text);

// The bit of an exact, upper-case modality code: CT 0x1, MR 0x2, PT 0x4,
// ST 0x8, CR 0x10, NM 0x20, US 0x40, RG 0x80, XA 0x100, OT 0x10000000;
// 0 for anything else (also multi-valued text and null).
uint32_t modalityBit(const char* modality);

// Date number: a value of exactly 8 characters read as a base-10 number from
// its leading digits (20040615 gives 20040615); any other length gives 0.
uint32_t studyDateNumber(const char* date);

// CRC-32 of a study UID's characters (0 for null or empty). Needs the CRC
// table, which every LocalStore constructor fills.
uint32_t studyUidHash(const char* uid);

}  // namespace korva
