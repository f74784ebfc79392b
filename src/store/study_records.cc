/*
 * Defines how a study is laid out in both catalogue records and how its texts shrink to the
 * numbers of a filter entry. The signature, modality and date functions each reduce one text to a
 * 32-bit word, losing detail on the way, so equal words do not prove equal texts. The encode and
 * decode pair carries those words to and from the file bytes and must agree on their order.
 */
#include "store/study_catalogue.h"

#include <cstdlib>
#include <cstring>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "ident/crc32.h"

namespace korva {

namespace {

// Each row gives tag, offset and width. Together the ranges fill the 512 bytes without overlap,
// except 384 to 399, which hold the modality slots; a changed offset or width would misread
// existing files.
const RecordField kStudyDataFields[] = {
    {DCM_StudyInstanceUID, 0, 64},
    {DCM_PatientName, 64, 64},
    {DCM_PatientID, 128, 64},
    {DCM_PatientBirthDate, 400, 8},
    {DCM_PatientSex, 422, 2},
    {DCM_StudyDate, 408, 8},
    {DCM_StudyTime, 416, 6},
    {DCM_StudyDescription, 192, 64},
    {DCM_StudyID, 496, 16},
    {DCM_AccessionNumber, 480, 16},
    {DCM_ReferringPhysicianName, 256, 64},
    {DCM_ReferringPhysicianAddress, 320, 64},
    {DCM_ClinicalTrialSponsorName, 448, 16},
    {DCM_ClinicalTrialProtocolName, 464, 16},
    {DCM_ClinicalTrialSiteName, 424, 24},
};

struct ModalityCode {
  const char* code;
  uint32_t bit;
};

const ModalityCode kModalityBits[] = {
    {"CT", 0x1},  {"MR", 0x2},  {"PT", 0x4},  {"ST", 0x8},   {"CR", 0x10},
    {"NM", 0x20}, {"US", 0x40}, {"RG", 0x80}, {"XA", 0x100}, {"OT", 0x10000000},
};

// Letters use bits 1 to 26, so these two bits collide neither with them nor with the deleted flag.
constexpr uint32_t kPunctuationBit = 0x20000000;
constexpr uint32_t kDigitBit = 0x40000000;

}  // namespace

const RecordLayout kStudyDataLayout = {
    kStudyDataFields, sizeof kStudyDataFields / sizeof kStudyDataFields[0], kStudyDataSize};

void encodeStudyHash(const studyhash& entry, unsigned char bytes[kStudyHashSize]) {
  const uint32_t words[] = {entry.pnBits,   entry.descBits, entry.rphyBits, entry.birthDay,
                            entry.studyDay, entry.modBits,  entry.uidHash};
  for (unsigned w = 0; w < 7; ++w) {
    // Shifting makes the file bytes independent of the machine's byte order: 0x01020304 is stored
    // as 04 03 02 01.
    for (unsigned b = 0; b < 4; ++b) bytes[4 * w + b] = static_cast<unsigned char>(words[w] >> (8 * b));
  }
}

studyhash decodeStudyHash(const unsigned char bytes[kStudyHashSize]) {
  uint32_t words[7];
  for (unsigned w = 0; w < 7; ++w) {
    words[w] = 0;
    for (unsigned b = 0; b < 4; ++b) words[w] |= static_cast<uint32_t>(bytes[4 * w + b]) << (8 * b);
  }
  return studyhash{words[0], words[1], words[2], words[3], words[4], words[5], words[6]};
}

// Case, order and repetition are lost: "Ab-1" and "1-BA" both give 0x60000006. Characters outside
// the listed classes, such as a space, '^' or '*', add no bit.
uint32_t textSignature(const char* text) {
  uint32_t bits = 0;
  if (!text) return 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p >= 'A' && *p <= 'Z') {
      // The added 1 keeps 'A' off bit 0, which is the deleted flag in pnBits.
      bits |= 1u << (*p - 'A' + 1);
    } else if (*p >= 'a' && *p <= 'z') {
      bits |= 1u << (*p - 'a' + 1);
    } else if (*p >= '0' && *p <= '9') {
      bits |= kDigitBit;
    } else if (strchr("!(),-./:;[]{}", *p)) {
      bits |= kPunctuationBit;
    }
  }
  return bits;
}

uint32_t modalityBit(const char* modality) {
  if (!modality) return 0;
  for (const ModalityCode& entry : kModalityBits) {
    if (strcmp(modality, entry.code) == 0) return entry.bit;
  }
  return 0;
}

uint32_t studyDateNumber(const char* date) {
  if (!date || strlen(date) != 8) return 0;
  // Parsing stops at the first non-digit, so "2004-6-5", also 8 characters, gives 2004. No check
  // is made that the number is a real calendar date.
  return static_cast<uint32_t>(strtol(date, nullptr, 10));
}

uint32_t studyUidHash(const char* uid) {
  if (!uid) return 0;
  return crc32_compute(uid, strlen(uid));
}

}  // namespace korva
