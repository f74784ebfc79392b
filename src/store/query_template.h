// Study-level query templates and the matching rules that compare them with
// the study catalogue.
//
// A study query is turned once into a studyhash_template, compared with each
// in-memory studyhash entry to reject most studies without touching the disk,
// and a studydata_template, whose texts are compared with the studydata
// record of each study that passes (LocalStore::studyDataMakeTemplate,
// LocalStore::studyHashCompare). A key that is absent from the query or
// present with an empty value leaves its fields at their initial values,
// which match everything.
#pragma once

#include <cstdint>

#include "store/index_records.h"
#include "store/study_catalogue.h"

namespace korva {

// Upper bound of an open date range.
constexpr uint32_t kDateRangeEnd = 99991231;

// The filter side of a study query. Start from kEmptyStudyHashTemplate.
struct studyhash_template {
  uint32_t pnBits;     // textSignature of the PatientName key
  uint32_t descBits;   // textSignature of the StudyDescription key
  uint32_t rphyBits;   // textSignature of the ReferringPhysicianName key
  uint32_t birthFrom;  // PatientBirthDate range, inclusive date numbers
  uint32_t birthTo;
  uint32_t studyFrom;  // StudyDate range, inclusive date numbers
  uint32_t studyTo;
  uint32_t modBits;    // modalityBit of the Modality key
  uint32_t uidHash;    // CRC-32 of the StudyInstanceUID key; 0 = no UID key
};

// The initial values: every field matches everything.
constexpr studyhash_template kEmptyStudyHashTemplate = {
    0, 0, 0, 0, kDateRangeEnd, 0, kDateRangeEnd, 0, 0};

// The text side of a study query: fixed-width fields (field rule of the
// store's records) laid out by kStudyTemplateLayout. Start from all zero
// bytes. Dates, StudyTime and the modality slots are filled but never
// compared.
constexpr unsigned kStudyTemplateSize = 1106;
struct studydata_template {
  char bytes[kStudyTemplateSize];
};

// The text fields of studydata_template, in the order studyDataMakeTemplate
// fills them.
extern const RecordLayout kStudyTemplateLayout;
// The template's modality slots: eight slots of two bytes.
constexpr unsigned kStudyTemplateModalityOffset = 1088;

// Compares a stored text with a pattern, letters without regard to ASCII
// case; both are fixed-width fields (text up to the first zero byte or the
// width). Patterns: empty or "*" match anything; "*X*" matches a text that
// contains X; "*X" one that ends with X; "X*" one that begins with X; any
// other pattern matches the equal text only. '*' elsewhere, '?' and '\' are
// ordinary characters. 0 when they match, 1 when not.
int matchValue(const char* value, unsigned valueWidth, const char* pattern, unsigned patternWidth);

// True when the record is not empty and every text key of the template
// (StudyInstanceUID, PatientName, PatientID, StudyDescription,
// ReferringPhysicianName and -Address, StudyID, AccessionNumber, PatientSex,
// ClinicalTrialSponsorName, -ProtocolName and -SiteName) matches its field
// by matchValue. Dates and modalities are left to the filter.
bool studyDataMatches(const studydata* record, const studydata_template* query);

}  // namespace korva
